#include "platform/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/Paths.h"

namespace zantor::platform {
namespace {

// The name is a file name in the runtime folder: no folder separators, never empty.
std::string LockFileName(std::string_view name) {
  std::string file(name);
  for (char& c : file)
    if (c == '/' || c == '\0') c = '_';
  if (file.empty() || file == "." || file == "..") file = std::string(kInstanceLockName);
  return file;
}

// Opens (or creates) the lock file. /tmp is shared by all users, so links are never
// followed, an existing file is opened before any O_CREAT (the kernel refuses O_CREAT on
// another user's file in a sticky folder), and a read-only open is enough for flock.
int OpenLockFile(const std::string& path) {
  constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW;
  for (int attempt = 0; attempt < 5; ++attempt) {
    int fd = ::open(path.c_str(), O_RDWR | kFlags);
    if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_RDONLY | kFlags);
    if (fd >= 0 || errno != ENOENT) return fd;
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | kFlags, 0644);
    if (fd >= 0 || errno != EEXIST) return fd;
    // Someone else created it in between: open theirs.
  }
  return -1;
}

}  // namespace

std::unique_ptr<SingleInstanceLock> SingleInstanceLock::Acquire(std::string_view name) {
  const std::string path = (RuntimeDir() / LockFileName(name)).string();
  const int fd = OpenLockFile(path);
  if (fd < 0) return std::make_unique<SingleInstanceLock>(Key{}, -1);
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return std::make_unique<SingleInstanceLock>(Key{}, fd);
  const bool heldElsewhere = errno == EWOULDBLOCK;
  ::close(fd);
  if (heldElsewhere) return nullptr;
  return std::make_unique<SingleInstanceLock>(Key{}, -1);
}

SingleInstanceLock::~SingleInstanceLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the only descriptor releases the flock
}

}  // namespace zantor::platform
