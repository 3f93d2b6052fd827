/*
 * Turns a stream of progress events into percent, speed and time left. Add stamps each event's
 * count with the clock and trims old samples; the getters work from the last event and the span
 * between the oldest and newest samples kept.
 */
#include "platform/ProgressMeter.h"

namespace zantor::platform {

ProgressMeter::ProgressMeter(Clock clock) : clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

void ProgressMeter::Reset() {
  running_ = false;
  last_ = {};
  samples_.clear();
}

void ProgressMeter::Add(const ProgressEvent& event) {
  // A changed total, or the first event after a finished one, also starts afresh, so speeds of two
  // commands never mix.
  const bool another = !running_ || event.kind != last_.kind || event.slot != last_.slot || event.done < last_.done ||
                       event.total != last_.total;
  if (another) samples_.clear();
  running_ = !event.finished;
  last_ = event;
  const auto now = clock_();
  // The front goes only once the second sample is 3 s old: from 0, 1, 2 and 4 s, 1, 2 and 4
  // remain.
  samples_.push_back({now, event.done});
  while (samples_.size() > 2 && now - samples_[1].at >= kWindow) samples_.pop_front();
}

int ProgressMeter::Percent() const {
  if (last_.total <= 0) return 0;
  // Multiplying first keeps the integer division useful; 199 of 200 gives 99.
  return static_cast<int>(100 * last_.done / last_.total);
}

std::optional<double> ProgressMeter::StepsPerSecond() const {
  if (samples_.size() < 2) return std::nullopt;
  const auto span = samples_.back().at - samples_.front().at;
  if (span < kMeasured) return std::nullopt;
  const double seconds = std::chrono::duration<double>(span).count();
  return static_cast<double>(samples_.back().done - samples_.front().done) / seconds;
}

std::optional<double> ProgressMeter::MegabytesPerSecond() const {
  const auto steps = StepsPerSecond();
  if (!steps || last_.bytesPerStep <= 0) return std::nullopt;
  return *steps * static_cast<double>(last_.bytesPerStep) / 1e6;
}

std::optional<double> ProgressMeter::SecondsLeft() const {
  const auto steps = StepsPerSecond();
  if (!steps || *steps <= 0) return std::nullopt;
  return static_cast<double>(last_.total - last_.done) / *steps;
}

}  // namespace zantor::platform
