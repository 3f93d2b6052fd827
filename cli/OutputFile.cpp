#include "cli/OutputFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "platform/Paths.h"

namespace zantor::cli {
namespace {

namespace fs = std::filesystem;

fs::path FolderOf(const fs::path& target) {
  const fs::path parent = target.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

}  // namespace

bool CheckOutputTarget(const fs::path& target, bool force, std::string& error) {
  const fs::path folder = FolderOf(target);
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    error = folder.string() + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    error = folder.string() + ": " + std::strerror(ENOTDIR);
    return false;
  }
  // The file is made in this folder and renamed there.
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    error = folder.string() + ": " + std::strerror(errno);
    return false;
  }
  if (::lstat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      error = target.string() + ": " + std::strerror(EISDIR);
      return false;
    }
    if (!force) {
      error = target.string() + ": the file exists";
      return false;
    }
  }
  return true;
}

bool CheckExportTarget(const fs::path& target, bool force, std::string& error) {
  if (CheckOutputTarget(target, force, error)) return true;
  if (error.ends_with("the file exists")) error += " (give --force to write over it)";
  return false;
}

int CheckOutputWritten(int exitCode) {
  errno = 0;
  std::cout.flush();
  const bool flushed = std::fflush(stdout) == 0;
  const int cause = errno;
  if (flushed && std::cout && !std::ferror(stdout)) return exitCode;
  std::cerr << "zantor: the output could not be written: "
            << (cause != 0 ? std::strerror(cause) : std::strerror(EIO)) << '\n' << std::flush;
  return exitCode == 0 ? 1 : exitCode;
}

TemporaryOutput::TemporaryOutput(const fs::path& target) : target_(target) {
  std::string pattern = (FolderOf(target) / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) {
    error_ = FolderOf(target).string() + ": " + std::strerror(errno);
    return;
  }
  // mkstemp makes it private; the finished file is a new file like any other.
  ::fchmod(fd, static_cast<mode_t>(platform::NewFileMode()));
  ::close(fd);
  path_ = pattern;
}

TemporaryOutput::~TemporaryOutput() {
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove(path_, ignored);
}

bool TemporaryOutput::Commit() {
  if (path_.empty()) return false;
  if (::rename(path_.c_str(), target_.c_str()) != 0) {
    error_ = target_.string() + ": " + std::strerror(errno);
    return false;
  }
  path_.clear();
  return true;
}

}  // namespace zantor::cli
