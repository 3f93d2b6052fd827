/*
 * Creates a uniquely named folder that lives as long as its object, and redirects two environment
 * variables into such a folder until the scope ends.
 */
#include "support/TempDir.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

namespace zantor::testing {
namespace {

std::optional<std::string> GetEnv(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

void RestoreEnv(const char* name, const std::optional<std::string>& value) {
  // An empty value is set again as empty; only a variable that was absent before is removed.
  if (value)
    ::setenv(name, value->c_str(), 1);
  else
    ::unsetenv(name);
}

}  // namespace

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zantor-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X characters, so path_ is taken afterwards.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

ScopedSettingsHome::ScopedSettingsHome()
    : oldConfig_(GetEnv("XDG_CONFIG_HOME")), oldData_(GetEnv("XDG_DATA_HOME")) {
  ::setenv("XDG_CONFIG_HOME", (dir_.Path() / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (dir_.Path() / "data").c_str(), 1);
}

ScopedSettingsHome::~ScopedSettingsHome() {
  // The variables are restored before dir_, a member, is destroyed and its folder deleted.
  RestoreEnv("XDG_CONFIG_HOME", oldConfig_);
  RestoreEnv("XDG_DATA_HOME", oldData_);
}

}  // namespace zantor::testing
