#pragma once
// Monotonic time and short pauses. Pauses of 0.1 to 10 ms between device requests must
// last what they say, so they sleep precisely instead of spinning on a tick count.
#include <chrono>
#include <cstdint>

namespace zantor::platform {

using SteadyClock = std::chrono::steady_clock;

// Milliseconds since an arbitrary fixed point (the platform's tick count).
std::int64_t TickCountMs();

// Sleeps for the given time, at least that long and not much longer (sub-millisecond
// precision for the short pauses of the device protocol): sleeps most of it, polls the
// clock for the last 80 us. Lowers the calling thread's timer slack to 1 us.
void PreciseSleep(std::chrono::microseconds duration);

// Elapsed time since Restart (or construction).
class StopWatch {
 public:
  StopWatch() : start_(SteadyClock::now()) {}
  void Restart() { start_ = SteadyClock::now(); }
  std::int64_t ElapsedMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start_).count();
  }
  SteadyClock::duration Elapsed() const { return SteadyClock::now() - start_; }

 private:
  SteadyClock::time_point start_;
};

}  // namespace zantor::platform
