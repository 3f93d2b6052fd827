// One device tool at a time: the lock excludes a second holder in this process and in
// other processes, and is freed when its holder goes, even by a kill.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ScopedEnv.h"
#include "platform/SingleInstance.h"
#include "support/TempDir.h"

namespace zantor::platform {
namespace {

namespace fs = std::filesystem;

// Exit codes of the forked children.
constexpr int kChildGotLock = 10;
constexpr int kChildRefused = 11;

class SingleInstanceTest : public ::testing::Test {
 protected:
  // Forks a child that tries the lock and exits with kChildGotLock or kChildRefused.
  static int TryInChild(std::string_view name = kInstanceLockName) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      const auto lock = SingleInstanceLock::Acquire(name);
      ::_exit(lock && lock->Exclusive() ? kChildGotLock : kChildRefused);
    }
    return WaitExitCode(pid);
  }

  static int WaitExitCode(pid_t pid) {
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  testing::TempDir runtime_;
  testing::ScopedEnv env_{"XDG_RUNTIME_DIR", runtime_.Path().string()};
};

TEST_F(SingleInstanceTest, SecondAcquireFailsUntilTheFirstIsGone) {
  auto first = SingleInstanceLock::Acquire();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->Exclusive());
  EXPECT_TRUE(fs::exists(runtime_.Path() / "Quillon.MUTEX"));

  EXPECT_EQ(SingleInstanceLock::Acquire(), nullptr);
  // Both programs use the one name, so each keeps the other out.
  EXPECT_EQ(SingleInstanceLock::Acquire("Quillon.MUTEX"), nullptr);

  first.reset();
  auto again = SingleInstanceLock::Acquire();
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(again->Exclusive());
}

TEST_F(SingleInstanceTest, DifferentNamesDoNotExclude) {
  auto one = SingleInstanceLock::Acquire("one");
  auto two = SingleInstanceLock::Acquire("two");
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  EXPECT_TRUE(one->Exclusive() && two->Exclusive());
}

TEST_F(SingleInstanceTest, NameStaysInsideTheRuntimeFolder) {
  auto lock = SingleInstanceLock::Acquire("../escape/lock");
  ASSERT_NE(lock, nullptr);
  EXPECT_TRUE(lock->Exclusive());
  EXPECT_TRUE(fs::exists(runtime_.Path() / ".._escape_lock"));
}

TEST_F(SingleInstanceTest, AnotherProcessIsKeptOutWhileHeld) {
  {
    auto lock = SingleInstanceLock::Acquire();
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(TryInChild(), kChildRefused);
  }
  EXPECT_EQ(TryInChild(), kChildGotLock);
}

TEST_F(SingleInstanceTest, KilledHolderReleasesTheLock) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    const auto lock = SingleInstanceLock::Acquire();
    const char report = lock && lock->Exclusive() ? 'y' : 'n';
    (void)!::write(ready[1], &report, 1);
    for (;;) ::pause();  // held until killed
  }
  ASSERT_GT(pid, 0);
  ::close(ready[1]);
  pollfd wait{ready[0], POLLIN, 0};
  char report = 0;
  const bool reported = ::poll(&wait, 1, 10'000) == 1 && ::read(ready[0], &report, 1) == 1;
  ::close(ready[0]);

  EXPECT_TRUE(reported);
  EXPECT_EQ(report, 'y');
  EXPECT_EQ(SingleInstanceLock::Acquire(), nullptr);

  ::kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  auto lock = SingleInstanceLock::Acquire();
  ASSERT_NE(lock, nullptr);
  EXPECT_TRUE(lock->Exclusive());
}

TEST_F(SingleInstanceTest, UnopenableLockFileDoesNotStopThePrograms) {
  // Something that is not a lock file sits under the name.
  fs::create_directory(runtime_.Path() / "Quillon.MUTEX");
  auto lock = SingleInstanceLock::Acquire();
  ASSERT_NE(lock, nullptr);
  EXPECT_FALSE(lock->Exclusive());
}

}  // namespace
}  // namespace zantor::platform
