#pragma once
// Finds a command's last piece of work on the wire and cuts the device's replies from it
// on. Found by its bytes, not by a request count: how often the session asks again (and
// so how many requests come before the work) depends on the replies' timing.
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "link/Protocol.h"

namespace zantor::testing {

class LastWork {
 public:
  explicit LastWork(std::uint8_t command) : command_(command) {}

  // First run: remembers the last write request of the command that carries data.
  void Note(std::span<const std::uint8_t> request) {
    if (!IsWork(request)) return;
    std::lock_guard lock(mutex_);
    last_.assign(request.begin(), request.end());
  }
  bool Found() {
    std::lock_guard lock(mutex_);
    return !last_.empty();
  }
  // Second run: true once a request with the same bytes (its sequence aside) arrived; every
  // reply from then on is to be lost.
  bool Reached(std::span<const std::uint8_t> request) {
    std::lock_guard lock(mutex_);
    if (!reached_ && IsWork(request) && request.size() == last_.size())
      reached_ = request[wire::kHeaderCommand] == last_[wire::kHeaderCommand] &&
                 std::equal(request.begin() + wire::kHeaderLength, request.end(), last_.begin() + wire::kHeaderLength);
    return reached_;
  }

 private:
  // A write that carries data: an address write ahead of a read-back is no work.
  bool IsWork(std::span<const std::uint8_t> request) const {
    return request.size() > wire::kHeaderSize + wire::kAddressBlockSize && request[wire::kHeaderCommand] == command_ &&
           (request[wire::kHeaderControl] & wire::kControlWrite) != 0;
  }

  std::uint8_t command_;
  std::mutex mutex_;
  std::vector<std::uint8_t> last_;
  bool reached_ = false;
};

}  // namespace zantor::testing
