// How the soak judges one run of a program: the verdict of every case rests on telling an
// exit code from a crash and from a hang, and on killing a run at the moment it chooses.
#include <gtest/gtest.h>
#include <signal.h>

#include "soak/ChildProcess.h"
#include "support/TempDir.h"

namespace zantor::soak {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(SoakChildProcess, TellsExitsFromCrashesAndHangs) {
  struct Case {
    const char* name;
    std::string script;
    std::chrono::milliseconds limit;
    RunResult::End end;
    int exitCode;
    int signal;
  };
  const std::vector<Case> cases = {
      {"exit 0 with output", "echo done; echo why >&2", 10s, RunResult::End::Exited, 0, 0},
      {"exit 5", "exit 5", 10s, RunResult::End::Exited, 5, 0},
      {"crash", "kill -SEGV $$", 10s, RunResult::End::Signalled, -1, SIGSEGV},
      {"hang", "exec sleep 30", 300ms, RunResult::End::TimedOut, -1, 0},
  };
  zantor::testing::TempDir dir;
  for (const Case& c : cases) {
    const RunResult result = RunProgram({"sh", "-c", c.script}, {}, dir.Path() / "run", c.limit);
    EXPECT_EQ(result.end, c.end) << c.name << ": " << result.Describe();
    EXPECT_EQ(result.exitCode, c.exitCode) << c.name;
    if (c.end == RunResult::End::Signalled) {
      EXPECT_EQ(result.signal, c.signal) << c.name;
    }
  }
  const RunResult talk = RunProgram({"sh", "-c", "echo done; echo why >&2"}, {}, dir.Path() / "talk", 10s);
  EXPECT_EQ(talk.out, "done\n");
  EXPECT_EQ(talk.err, "why\n");
  EXPECT_NE(RunProgram({"/nonexistent/zantor"}, {}, dir.Path() / "missing", 1s).end, RunResult::End::Exited)
      << "a program that cannot start is never taken for one that ran";
}

TEST(SoakChildProcess, GetsItsOwnEnvironmentAndCanBeKilledFromThePoll) {
  zantor::testing::TempDir dir;
  const fs::path out = dir.Path() / "env.out", err = dir.Path() / "env.err";
  ChildProcess child({"sh", "-c", "echo \"$SOAK_PROBE\"; exec sleep 30"}, {{"SOAK_PROBE", "private"}}, out, err);
  ASSERT_TRUE(child.Started());
  int polls = 0;
  const RunResult result = child.Wait(20s, [&] {
    if (++polls == 20) child.Signal(SIGKILL);
  });
  EXPECT_EQ(result.end, RunResult::End::Signalled);
  EXPECT_EQ(result.signal, SIGKILL);
  EXPECT_EQ(result.out, "private\n");
}

// The peak is the child's own: a child started by vfork shares this process's memory
// until it execs, which the kernel's maximum of the reaped child would still count.
TEST(SoakChildProcess, PeakMemoryIsTheChildsOwn) {
  std::vector<char> ballast(200u << 20);
  for (std::size_t i = 0; i < ballast.size(); i += 4096) ballast[i] = 1;
  zantor::testing::TempDir dir;
  const RunResult small = RunProgram({"sh", "-c", "sleep 0.2"}, {}, dir.Path() / "small", 10s);
  ASSERT_TRUE(small.Exited(0));
  EXPECT_GT(small.peakRssKb, 0);
  EXPECT_LT(small.peakRssKb, 100 << 10) << "kB; this process holds 200 MB";
  EXPECT_EQ(ballast[4096], 1);
}

}  // namespace
}  // namespace zantor::soak
