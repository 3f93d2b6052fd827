#include "platform/Paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zantor::platform {
namespace {

constexpr const char* kAppFolder = "zantor";

// Only absolute values count; a relative or empty one is treated as unset, as the
// XDG base directory rules ask.
std::optional<std::filesystem::path> AbsoluteEnv(const char* name) {
  const char* value = std::getenv(name);
  if (!value || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace

std::filesystem::path HomeDir() {
  if (auto home = AbsoluteEnv("HOME")) return *home;
  // getpwuid_r with a growing buffer: the entry may be larger than any fixed guess.
  std::vector<char> buffer(1024);
  for (int attempt = 0; attempt < 6; ++attempt) {
    passwd entry{};
    passwd* found = nullptr;
    const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE) {
      buffer.resize(buffer.size() * 4);
      continue;
    }
    if (rc == 0 && found && found->pw_dir && found->pw_dir[0] == '/') return found->pw_dir;
    break;
  }
  return "/tmp";
}

std::filesystem::path SettingsDir() {
  const auto base = AbsoluteEnv("XDG_CONFIG_HOME").value_or(HomeDir() / ".config");
  return base / kAppFolder;
}

std::filesystem::path DataDir() {
  const auto base = AbsoluteEnv("XDG_DATA_HOME").value_or(HomeDir() / ".local" / "share");
  return base / kAppFolder;
}

std::filesystem::path RuntimeDir() {
  if (auto runtime = AbsoluteEnv("XDG_RUNTIME_DIR")) {
    std::error_code ec;
    if (std::filesystem::is_directory(*runtime, ec)) return *runtime;
  }
  return "/tmp";
}

bool EnsureDir(const std::filesystem::path& dir) {
  if (dir.empty()) return false;
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return true;
  // Parents first; every new level is made with mkdir so that it gets 0700.
  std::filesystem::path current;
  for (const auto& part : dir.lexically_normal()) {
    current /= part;
    if (part.empty() || current == current.root_path()) continue;
    if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return std::filesystem::is_directory(dir, ec);
}

unsigned NewFileMode() {
  // The umask can only be read by setting it; the two calls restore it at once.
  static std::mutex lock;
  const std::lock_guard guard(lock);
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return 0666u & ~static_cast<unsigned>(mask);
}

}  // namespace zantor::platform
