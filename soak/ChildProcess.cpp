/*
 * Starts a program with its output going to two files, then follows it by polling until it ends or
 * overruns its limit. The constructor spawns the child, Wait reaps it and turns its status into a
 * RunResult, and the destructor kills and reaps a child nobody waited for. They share pid_, which
 * is positive only while a child is still to be reaped; that keeps signals away from a process id
 * the system may have given out again. RunProgram chains the steps for callers that need nothing
 * in between.
 */
#include "soak/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace zantor::soak {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(3);

// Inherited entries with an overridden name are left out before the new ones are appended, so the
// child does not get two values for that name.
std::vector<std::string> MergedEnvironment(const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    if (!overrides.contains(name)) env.push_back(entry);
  }
  for (const auto& [name, value] : overrides) env.push_back(name + "=" + value);
  return env;
}

// The child's resident high-water mark so far (VmHWM), 0 when it cannot be read. The
// kernel's rusage of a reaped child is no use here: a child spawned by vfork shares this
// process's memory until exec, and its maximum keeps that size.
long HighWaterKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

// The result points into `strings`, which must stay alive and unchanged while it is used; the
// closing null marks the end of the list for exec.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

std::string RunResult::Describe() const {
  switch (end) {
    case End::Exited:
      return "exit " + std::to_string(exitCode);
    case End::Signalled:
      return "signal " + std::to_string(signal);
    case End::TimedOut:
      return "no end within the limit";
    case End::NotStarted:
      break;
  }
  return "not started";
}

std::string ReadText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

ChildProcess::ChildProcess(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                           const std::filesystem::path& outFile, const std::filesystem::path& errFile)
    : outFile_(outFile), errFile_(errFile) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> argStrings = args;
  std::vector<std::string> envStrings = MergedEnvironment(env);
  auto argv = Pointers(argStrings);
  auto envp = Pointers(envStrings);
  started_ = std::chrono::steady_clock::now();
  // After a failed spawn the value of pid_ is not defined, so it is set to -1: Started is then
  // false and Wait returns NotStarted at once.
  if (::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

void ChildProcess::Signal(int signal) const {
  if (pid_ > 0) ::kill(pid_, signal);
}

// The limit counts from the spawn in the constructor, not from this call. A second call finds pid_
// at -1 and returns NotStarted.
RunResult ChildProcess::Wait(std::chrono::milliseconds limit, const std::function<void()>& poll) {
  RunResult result;
  if (pid_ <= 0) return result;
  bool timedOut = false;
  for (;;) {
    // Sampled before waitpid, because reaping removes the /proc entry. A child that has ended but
    // is not reaped reads as 0, and the maximum keeps the earlier value.
    result.peakRssKb = std::max(result.peakRssKb, HighWaterKb(pid_));
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    const auto now = std::chrono::steady_clock::now();
    if (done == pid_) {
      pid_ = -1;
      result.seconds = std::chrono::duration<double>(now - started_).count();
      // Checked before the status, so a child killed for its limit counts as TimedOut and not as
      // Signalled.
      if (timedOut) {
        result.end = RunResult::End::TimedOut;
      } else if (WIFEXITED(status)) {
        result.end = RunResult::End::Exited;
        result.exitCode = WEXITSTATUS(status);
      } else {
        result.end = RunResult::End::Signalled;
        result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
      }
      break;
    }
    if (done < 0) {
      pid_ = -1;
      break;
    }
    if (!timedOut && now - started_ > limit) {
      timedOut = true;
      ::kill(pid_, SIGKILL);
      // Goes round again to reap the killed child; `timedOut` prevents a second kill and stops
      // further polls.
      continue;
    }
    if (poll && !timedOut) poll();
    std::this_thread::sleep_for(kPollInterval);
  }
  result.out = ReadText(outFile_);
  result.err = ReadText(errFile_);
  return result;
}

RunResult RunProgram(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                     const std::filesystem::path& logStem, std::chrono::milliseconds limit) {
  // The endings are appended, not swapped in: a stem "v1.2" gives "v1.2.out". The stem's folder
  // must exist already.
  std::filesystem::path out = logStem, err = logStem;
  out += ".out";
  err += ".err";
  ChildProcess child(args, env, out, err);
  return child.Wait(limit);
}

}  // namespace zantor::soak
