#pragma once
// A temporary folder removed at the end of the test, and a scope that points the
// settings and data folders ($XDG_CONFIG_HOME, $XDG_DATA_HOME) into it.
#include <filesystem>
#include <optional>
#include <string>

namespace zantor::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// For its lifetime the programs' settings and data live in a fresh temporary folder.
class ScopedSettingsHome {
 public:
  ScopedSettingsHome();
  ~ScopedSettingsHome();
  std::filesystem::path SettingsDir() const { return dir_.Path() / "config" / "zantor"; }
  std::filesystem::path DataDir() const { return dir_.Path() / "data" / "zantor"; }
  const std::filesystem::path& Root() const { return dir_.Path(); }

 private:
  TempDir dir_;
  std::optional<std::string> oldConfig_, oldData_;
};

}  // namespace zantor::testing
