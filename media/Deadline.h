#pragma once
// The time budget of one reader operation. FFmpeg's blocking calls poll it through an
// AVIOInterruptCB, and the decode loops test it, so no frame request waits past its budget.
#include <chrono>

#include "platform/Clock.h"

namespace zantor::media {

class Deadline {
 public:
  void Arm(std::chrono::milliseconds budget) { end_ = platform::SteadyClock::now() + budget; }
  void Disarm() { end_ = platform::SteadyClock::time_point::max(); }
  bool Expired() const { return platform::SteadyClock::now() >= end_; }

  // AVIOInterruptCB callback; `opaque` is the Deadline. Non-zero stops the blocking call.
  static int Interrupt(void* opaque) { return static_cast<const Deadline*>(opaque)->Expired() ? 1 : 0; }

 private:
  platform::SteadyClock::time_point end_ = platform::SteadyClock::time_point::max();
};

}  // namespace zantor::media
