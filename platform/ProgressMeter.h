#pragma once
// What a window shows of a running command from its progress events: steps done of all,
// percent, the speed over the last few seconds and the time left for the whole command.
// A new command begins when an event's kind or slot changes or its count goes back.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

#include "platform/Outcome.h"

namespace zantor::platform {

class ProgressMeter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // The speed is measured over this much of the most recent progress...
  static constexpr std::chrono::milliseconds kWindow{3000};
  // ...and shown once at least this much was measured.
  static constexpr std::chrono::milliseconds kMeasured{1000};

  explicit ProgressMeter(Clock clock = {});

  void Add(const ProgressEvent& event);
  void Reset();

  bool Running() const { return running_; }
  const ProgressEvent& Last() const { return last_; }
  int Percent() const;
  // Steps per second and megabytes per second over the window; nothing until measured.
  std::optional<double> StepsPerSecond() const;
  std::optional<double> MegabytesPerSecond() const;
  std::optional<double> SecondsLeft() const;

 private:
  struct Sample {
    std::chrono::steady_clock::time_point at;
    std::int64_t done;
  };

  Clock clock_;
  bool running_ = false;
  ProgressEvent last_;
  std::deque<Sample> samples_;
};

}  // namespace zantor::platform
