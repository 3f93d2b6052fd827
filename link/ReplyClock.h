#pragma once
// A running estimate of how long the device takes to answer, kept per session the way TCP
// keeps its retransmission timer (RFC 6298): a smoothed round trip and its variation from
// the exchanges seen, and a reply wait of smoothed + 4 x variation. The wait starts at the
// fixed wait the device was sized for, which also stays its ceiling; it never drops below
// a floor that covers the host's and the device's own scheduling. A wait that ends without
// the reply lengthens it (doubles it, unless told otherwise; up to the ceiling) until the
// next round trip is measured. Only
// replies to a request sent once are measured: a reply to a request sent again could
// answer either send.
#include <algorithm>
#include <chrono>

namespace zantor {

class ReplyClock {
 public:
  using Duration = std::chrono::microseconds;

  // `backoff`: the factor in tenths a wait that ended silent lengthens the next one by.
  ReplyClock(Duration floor, Duration ceiling, int backoff = 20)
      : floor_(floor), ceiling_(ceiling), wait_(ceiling), backoff_(backoff) {}

  void Sample(Duration roundTrip) {
    roundTrip = std::max(roundTrip, Duration(0));
    if (!measured_) {
      smoothed_ = roundTrip;
      variation_ = roundTrip / 2;
      measured_ = true;
    } else {
      const Duration error = smoothed_ > roundTrip ? smoothed_ - roundTrip : roundTrip - smoothed_;
      variation_ = (3 * variation_ + error) / 4;
      smoothed_ = (7 * smoothed_ + roundTrip) / 8;
    }
    wait_ = std::clamp(smoothed_ + 4 * variation_, floor_, ceiling_);
  }
  void TimedOut() { wait_ = std::min(wait_ * backoff_ / 10, ceiling_); }

  Duration Wait() const { return wait_; }
  // The wait in whole milliseconds, rounded up.
  int WaitMs() const { return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait_).count()); }
  Duration Smoothed() const { return smoothed_; }
  Duration Variation() const { return variation_; }
  bool Measured() const { return measured_; }
  Duration Floor() const { return floor_; }
  Duration Ceiling() const { return ceiling_; }

 private:
  Duration floor_;
  Duration ceiling_;
  Duration wait_;
  int backoff_;
  Duration smoothed_{0};
  Duration variation_{0};
  bool measured_ = false;
};

}  // namespace zantor
