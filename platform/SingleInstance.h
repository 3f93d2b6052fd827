#pragma once
// One device tool at a time: Zantor_HD and Zantor_Plus take the same lock, so each
// also keeps the other out. The lock is an exclusive flock on a file in RuntimeDir();
// the kernel drops it whenever the process ends, however it ends.
#include <memory>
#include <string_view>

namespace zantor::platform {

inline constexpr std::string_view kInstanceLockName = "Quillon.MUTEX";

class SingleInstanceLock {
 public:
  // Takes the lock without waiting. Nothing when another holder (another process, or an
  // earlier Acquire in this one) has it. When the lock file cannot be opened or locked
  // for any other reason the program is not kept from running: the result then holds
  // no lock and Exclusive() says so.
  static std::unique_ptr<SingleInstanceLock> Acquire(std::string_view name = kInstanceLockName);

  ~SingleInstanceLock();
  SingleInstanceLock(const SingleInstanceLock&) = delete;
  SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

  // True while this object holds the lock.
  bool Exclusive() const { return fd_ >= 0; }

 private:
  struct Key {
    explicit Key() = default;
  };

 public:
  // Only for Acquire (the key type is private).
  SingleInstanceLock(Key, int fd) : fd_(fd) {}

 private:
  int fd_;  // owned; -1 when nothing is held
};

}  // namespace zantor::platform
