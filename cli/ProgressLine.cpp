#include "cli/ProgressLine.h"

#include <algorithm>
#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>
#include <ostream>
#include <vector>

namespace zantor::cli {

int ErrorTerminalColumns() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

ProgressLine::ProgressLine(std::ostream& out, bool terminal, Clock clock, Width width)
    : out_(out), terminal_(terminal), clock_(std::move(clock)), width_(std::move(width)) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
  if (!width_) width_ = [] { return 0; };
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
  resumeAt_ = pendingResume_;
  pendingResume_ = -1;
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
  // Measured from the first step seen, so a line that starts late shows the pace of this
  // run; the steps a continued write passes by count from where it resumed.
  if (firstDone_ < 0 || done <= resumeAt_) {
    firstDone_ = done;
    start_ = now;
  }
  if (!terminal_ && !force && lastPrinted_ != std::chrono::steady_clock::time_point{} &&
      now - lastPrinted_ < std::chrono::seconds(1))
    return;
  lastPrinted_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const int steps = done - firstDone_;
  std::optional<double> rate;
  if (bytesPerStep_ > 0) rate = -1;
  double left = -1;
  // A rate taken over a few milliseconds (the first frames of a write arrive together)
  // says nothing; rate and time left wait for a span worth measuring.
  if (seconds >= kMeasuredSpan.count() && steps > 0) {
    if (rate) rate = static_cast<double>(steps) * static_cast<double>(bytesPerStep_) / seconds / 1e6;
    left = seconds / steps * (total_ - done);
  }
  if (terminal_) {
    // One column is left free: a line that fills the last column wraps on some terminals.
    const int columns = width_();
    // The rate, then the unit's name give way before the label does.
    const std::vector<std::string> figures{Format("", done, total_, unit_, rate, left),
                                           Format("", done, total_, unit_, std::nullopt, left),
                                           Format("", done, total_, "", std::nullopt, left)};
    out_ << '\r' << Fit(label_, figures, columns > 1 ? columns - 1 : 0) << "\x1b[K" << std::flush;
    return;
  }
  out_ << Format(label_, done, total_, unit_, rate, left) << '\n' << std::flush;
}

std::string ProgressLine::Fit(const std::string& label, const std::vector<std::string>& figures, int columns) {
  if (figures.empty()) return label;
  const auto fits = [columns](const std::string& text) { return columns <= 0 || static_cast<int>(text.size()) <= columns; };
  // The whole label with the most figures that fit beside it...
  for (const std::string& f : figures)
    if (fits(label + f)) return label + f;
  // ...else the fewest figures with the label cut...
  const std::string& least = figures.back();
  const int room = columns - static_cast<int>(least.size());
  if (room >= 4) return label.substr(0, static_cast<std::size_t>(room - 1)) + "~" + least;
  // ...else the figures alone, without their leading blanks, cut.
  std::string text = least.substr(std::min(least.find_first_not_of(' '), least.size()));
  return text.substr(0, static_cast<std::size_t>(columns));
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
