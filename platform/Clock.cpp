#include "platform/Clock.h"

#include <sys/prctl.h>
#include <time.h>

#include <algorithm>
#include <cerrno>

namespace zantor::platform {
namespace {

// The kernel may wake a sleeper this much late (timer slack plus scheduling), so the
// last stretch is spent polling the clock instead.
constexpr std::chrono::microseconds kSpinWindow{80};

timespec ToTimespec(std::chrono::nanoseconds t) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(t.count() / 1'000'000'000);
  ts.tv_nsec = static_cast<long>(t.count() % 1'000'000'000);
  return ts;
}

std::chrono::nanoseconds MonotonicNow() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// The default 50 us timer slack of a thread would eat most of the spin window; the
// threads that pause between device requests ask for 1 us.
void TightenTimerSlack() {
  thread_local bool done = false;
  if (done) return;
  done = true;
  ::prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
}

}  // namespace

std::int64_t TickCountMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now().time_since_epoch()).count();
}

void PreciseSleep(std::chrono::microseconds duration) {
  if (duration <= std::chrono::microseconds::zero()) return;
  // Keeps the nanosecond arithmetic below far from overflow.
  duration = std::min<std::chrono::microseconds>(duration, std::chrono::hours(24));
  const auto deadline = SteadyClock::now() + duration;
  if (duration > kSpinWindow) {
    TightenTimerSlack();
    // Absolute wake-up time, so an interrupted sleep resumes without drifting.
    const timespec wake = ToTimespec(MonotonicNow() + (duration - kSpinWindow));
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) == EINTR) {
    }
  }
  while (SteadyClock::now() < deadline) {
  }
}

}  // namespace zantor::platform
