#pragma once
// The progress of a long operation, one line per medium, chip or channel: frames done of
// the total, percent, MB/s and time left. On a terminal the line is rewritten in place
// ("\r", then erase to the end of the line) and kept within the terminal's width;
// elsewhere plain lines are written, at most one a second and always the last, so a log
// stays readable.
#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace zantor::cli {

// The columns of the terminal on the error stream (TIOCGWINSZ); 0 when it is none.
int ErrorTerminalColumns();

class ProgressLine {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // Columns of the terminal (0: unknown, no cut).
  using Width = std::function<int()>;
  // Rate and time left are shown once the line has measured this long.
  static constexpr std::chrono::duration<double> kMeasuredSpan{1.0};

  // On a terminal the line is cut to `width` columns (ErrorTerminalColumns for the error
  // stream's terminal, asked on every line drawn, so a resized pane is followed; none: not
  // cut): a line that wraps cannot be rewritten in place.
  ProgressLine(std::ostream& out, bool terminal, Clock clock = {}, Width width = {});

  // A new line: what is being done ("Clip 1 chip 0"), steps in all, what a step is, bytes a
  // step moves (0: no rate is shown).
  void Begin(std::string label, int total, std::int64_t bytesPerStep, std::string unit = "frames");
  // `done` frames of the current line are through.
  void Update(int done);
  // The next line continues an interrupted write: its steps up to `done` were done
  // before (they pass by quickly, without work), so rate and time left count from there.
  void ResumeAt(int done) { pendingResume_ = done; }
  // Ends the current line (a newline on a terminal); nothing when none is open.
  void Finish();
  bool Open() const { return open_; }
  const std::string& Label() const { return label_; }
  int Total() const { return total_; }

  // "Clip 1 chip 0  12/60 frames   20%  3.45 MB/s  0:14 left"; a negative rate or time
  // prints "--", no rate leaves it out.
  static std::string Format(const std::string& label, int done, int total, const std::string& unit,
                            std::optional<double> megabytesPerSecond, double secondsLeft);
  // The line within `columns` (0: not cut): the label with the first of `figures` (most
  // to fewest) that fits beside it; else the last with the label cut; else that cut.
  static std::string Fit(const std::string& label, const std::vector<std::string>& figures, int columns);

 private:
  void Print(int done, bool force);

  std::ostream& out_;
  bool terminal_;
  Clock clock_;
  Width width_;
  bool open_ = false;
  int resumeAt_ = -1;
  int pendingResume_ = -1;
  std::string label_;
  int total_ = 0;
  int lastDone_ = -1;
  int firstDone_ = -1;
  std::int64_t bytesPerStep_ = 0;
  std::string unit_;
  std::chrono::steady_clock::time_point start_{};
  std::chrono::steady_clock::time_point lastPrinted_{};
};

}  // namespace zantor::cli
