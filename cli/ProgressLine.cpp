/*
 * Turns step counts into progress text on a stream, with a rate and a time left measured from the
 * steps seen so far. Begin closes an open line and resets the state, Update clamps the count and
 * drops repeats, and Print decides whether to write and hands the figures to Format. Updates that
 * come without an open line are ignored.
 */
#include "cli/ProgressLine.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

namespace zantor::cli {

ProgressLine::ProgressLine(std::ostream& out, bool terminal, Clock clock)
    : out_(out), terminal_(terminal), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

void ProgressLine::Begin(std::string label, int total, std::int64_t bytesPerStep, std::string unit) {
  Finish();
  label_ = std::move(label);
  total_ = std::max(total, 1);
  bytesPerStep_ = bytesPerStep;
  unit_ = std::move(unit);
  lastPrinted_ = {};
  firstDone_ = -1;
  lastDone_ = -1;
  open_ = true;
}

void ProgressLine::Update(int done) {
  if (!open_) return;
  done = std::clamp(done, 0, total_);
  if (done == lastDone_) return;
  lastDone_ = done;
  Print(done, done == total_);
}

void ProgressLine::Finish() {
  if (!open_) return;
  if (terminal_) out_ << '\n' << std::flush;
  open_ = false;
}

void ProgressLine::Print(int done, bool force) {
  const auto now = clock_();
  // The epoch value left by Begin means nothing is printed yet, so the first update of a line goes
  // out at once, even in a log.
  if (!terminal_ && !force && lastPrinted_ != std::chrono::steady_clock::time_point{} &&
      now - lastPrinted_ < std::chrono::seconds(1))
    return;
  lastPrinted_ = now;
  // Measured from the first step seen, so a line that starts late (a continued write)
  // shows the pace of this run.
  if (firstDone_ < 0) {
    firstDone_ = done;
    start_ = now;
  }
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const int steps = done - firstDone_;
  std::optional<double> rate;
  if (bytesPerStep_ > 0) rate = -1;
  double left = -1;
  // A rate taken over a few milliseconds (the first frames of a write arrive together)
  // says nothing; rate and time left wait for a span worth measuring.
  if (seconds >= kMeasuredSpan.count() && steps > 0) {
    // A write continued at 40 of 60 that reaches 50 after 2 s has made 10 steps; at 1,000,000
    // bytes each that is 5 MB/s, and the 10 left take 2 s.
    if (rate) rate = static_cast<double>(steps) * static_cast<double>(bytesPerStep_) / seconds / 1e6;
    left = seconds / steps * (total_ - done);
  }
  const std::string text = Format(label_, done, total_, unit_, rate, left);
  if (terminal_)
    out_ << '\r' << text << "\x1b[K" << std::flush;
  else
    out_ << text << '\n' << std::flush;
}

std::string ProgressLine::Format(const std::string& label, int done, int total, const std::string& unit,
                                 std::optional<double> megabytesPerSecond, double secondsLeft) {
  char buffer[160];
  // Rounds down, so 59 of 60 is 98% and 100% waits for the last step; the product is taken in long
  // long against overflow.
  const int percent = total > 0 ? static_cast<int>(static_cast<long long>(done) * 100 / total) : 0;
  std::string rate;
  if (megabytesPerSecond) {
    rate = "-- MB/s  ";
    if (*megabytesPerSecond >= 0) {
      std::snprintf(buffer, sizeof buffer, "%.2f MB/s  ", *megabytesPerSecond);
      rate = buffer;
    }
  }
  std::string left = "--:-- left";
  if (secondsLeft >= 0) {
    // Rounded to whole seconds before the split, so 59.6 prints as 1:00 and not 0:60.
    const long long s = static_cast<long long>(secondsLeft + 0.5);
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld left", s / 60, s % 60);
    left = buffer;
  }
  std::snprintf(buffer, sizeof buffer, "  %d/%d %s  %3d%%  ", done, total, unit.c_str(), percent);
  return label + buffer + rate + left;
}

}  // namespace zantor::cli
