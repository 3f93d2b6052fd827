/*
 * Makes output files that appear under their name only when complete, and reports output lost on a
 * descriptor. For a file, the target is checked first, then TemporaryOutput makes a hidden
 * neighbour, the caller fills it through Path(), and Commit renames it. For a stream,
 * DescriptorBuffer keeps the first write error and CheckOutputWritten turns it into a message and
 * exit code at the end.
 */
#include "cli/OutputFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Paths.h"

namespace zantor::cli {
namespace {

namespace fs = std::filesystem;

// A bare name such as out.avi has an empty parent, and stat on an empty path fails.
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
  // lstat sees a link itself, so even a dangling one counts as an existing file; rename would
  // replace the link, not what it points to.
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
  // Depends on the exact ending of CheckOutputTarget's message; change the two together.
  if (error.ends_with("the file exists")) error += " (give --force to write over it)";
  return false;
}

bool DescriptorBuffer::Drain() {
  const char* at = pbase();
  while (at < pptr()) {
    const ssize_t n = ::write(fd_, at, static_cast<std::size_t>(pptr() - at));
    if (n < 0 && errno == EINTR) continue;
    // The unsent bytes are dropped so that the buffer has room again, and a later failure does not
    // replace the first cause.
    if (n <= 0) {
      if (error_ == 0) error_ = n < 0 ? errno : EIO;
      setp(buffer_.data(), buffer_.data() + buffer_.size());
      return false;
    }
    // write may take only part: if 1000 of 4096 bytes go out, the loop goes on with the other
    // 3096.
    at += n;
  }
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  return true;
}

int DescriptorBuffer::overflow(int c) {
  if (!Drain()) return traits_type::eof();
  if (c != traits_type::eof()) {
    *pptr() = static_cast<char>(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

int DescriptorBuffer::sync() { return Drain() ? 0 : -1; }

int CheckOutputWritten(int exitCode, std::ostream& out, const DescriptorBuffer& buffer, std::ostream& err) {
  // The flush must come before Error() is read, since the last bytes may still be waiting in the
  // buffer.
  out.flush();
  if (buffer.Error() == 0 && out) return exitCode;
  err << "zantor: the output could not be written: " << std::strerror(buffer.Error() != 0 ? buffer.Error() : EIO)
      << '\n' << std::flush;
  return exitCode == 0 ? 1 : exitCode;
}

TemporaryOutput::TemporaryOutput(const fs::path& target) : target_(target) {
  // The same folder keeps the rename within one file system. mkstemp replaces the X's in place, so
  // `pattern` then holds the real name.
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
  // Clearing the path stops the destructor from removing anything; after a failed rename it stays
  // set and the temporary file is removed.
  path_.clear();
  return true;
}

}  // namespace zantor::cli
