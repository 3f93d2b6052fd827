#pragma once
// One run of a program the soak drives (the `zantor` tool, ffmpeg): started with its own
// environment, its output kept in files, waited for with a limit, and judged by how it
// ended, with its peak resident memory.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zantor::soak {

struct RunResult {
  enum class End { Exited, Signalled, TimedOut, NotStarted };
  End end = End::NotStarted;
  int exitCode = -1;  // Exited
  int signal = 0;     // Signalled (TimedOut runs are killed with SIGKILL)
  double seconds = 0;
  long peakRssKb = 0;  // resident high-water mark, sampled while it runs
  std::string out, err;

  bool Exited(int code) const { return end == End::Exited && exitCode == code; }
  // "exit 3", "signal 9", "no end within the limit", "not started".
  std::string Describe() const;
};

class ChildProcess {
 public:
  // `env` entries replace or add to this process's environment.
  ChildProcess(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
               const std::filesystem::path& outFile, const std::filesystem::path& errFile);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  void Signal(int signal) const;
  // Waits until the child ends or `limit` passes (then kills it); `poll` runs every few
  // milliseconds meanwhile (it may Signal the child).
  RunResult Wait(std::chrono::milliseconds limit, const std::function<void()>& poll = {});

 private:
  pid_t pid_ = -1;
  std::chrono::steady_clock::time_point started_;
  std::filesystem::path outFile_, errFile_;
};

// Runs a program to its end (at most `limit`) and returns how it went.
RunResult RunProgram(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                     const std::filesystem::path& logStem, std::chrono::milliseconds limit);

std::string ReadText(const std::filesystem::path& file);

}  // namespace zantor::soak
