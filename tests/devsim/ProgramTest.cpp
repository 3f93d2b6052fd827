// zantor-devsim as a program: its command line, and one real run answering a status
// request and saving its state on SIGTERM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "devsim/CommandLine.h"
#include "devsim/DeviceSimulator.h"
#include "devsim/TestHost.h"
#include "support/Loopback.h"
#include "support/TempDir.h"

// POSIX leaves it to the program to declare this variable. Passing it to posix_spawn gives the
// child the environment of the test.
extern char** environ;

namespace zantor::devsim::testing {
namespace {

namespace fs = std::filesystem;

// A child process that is killed and reaped if the test leaves early.
class Child {
 public:
  // Starts args[0] with its standard output tied to a pipe that FirstLine reads. A failure does
  // not throw: it leaves pid_ at -1, which Started() reports, so tests check that first.
  explicit Child(const std::vector<std::string>& args) {
    int fds[2];
    // O_CLOEXEC keeps both original descriptors out of the started program. The copy that dup2
    // makes on standard output does not inherit the flag and stays open there.
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::vector<char*> argv;
    // The pointers lead into the strings of `args`, which outlive the spawn call. The cast is
    // needed because posix_spawn takes non-const pointers.
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // argv[0] is taken as a path and not looked up in PATH. After a failed spawn the content of
    // pid_ is unspecified, so it is put back to -1.
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // With the parent's copy of the write end closed, the child's output is what holds the pipe
    // open, and reading reaches end of file once the child is gone.
    out_ = fds[0];
  }
  ~Child() {
    // After Wait has collected the child, pid_ is -1 and there is nothing left to kill or reap.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  bool Started() const { return pid_ > 0; }
  // Call this with a child that was started and not yet collected by Wait. Otherwise pid_ is -1,
  // which kill() takes to mean every process the caller may signal.
  void Signal(int signal) { ::kill(pid_, signal); }

  // The first line the program prints, waiting at most `timeoutMs`.
  std::string FirstLine(int timeoutMs) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // A line can arrive in several pieces, so reading goes on until a newline shows up, the time
    // is over or the pipe ends.
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd fds{out_, POLLIN, 0};
      // Waiting in slices of 50 ms brings the loop back to check the deadline, even when the
      // program prints nothing.
      if (::poll(&fds, 1, 50) <= 0) continue;
      char buffer[512];
      const ssize_t n = ::read(out_, buffer, sizeof buffer);
      // Zero means end of file, for example because the program exited early. The text received so
      // far is still returned, which helps in a failure message.
      if (n <= 0) break;
      line.append(buffer, static_cast<std::size_t>(n));
    }
    // Without a newline, find gives npos and the whole text is returned. Bytes read after the
    // newline are discarded, so a second call would not see them.
    return line.substr(0, line.find('\n'));
  }

  // The exit code, or nothing when the program did not end in time or died of a signal.
  std::optional<int> Wait(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      // WNOHANG makes waitpid return 0 at once while the child still runs, which leaves the timing
      // to this loop.
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        // The system may give a collected process number to another process, so the destructor
        // must not send a signal to it.
        pid_ = -1;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // On a timeout pid_ stays set, and the destructor then kills and reaps the child.
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// The device the program kept in `state`, switched on again in this process.
DeviceConfig SameDevice(wire::Generation generation, const fs::path& state,
                        const zantor::testing::LoopbackEndpoint& endpoint) {
  // Fields not set here keep their defaults. The generation has to match the saved one, because a
  // folder saved by the other generation is refused at start.
  DeviceConfig config;
  config.generation = generation;
  config.stateFolder = state;
  config.bindAddress = endpoint.deviceAddress;
  config.port = endpoint.port;
  return config;
}

TEST(DevsimProgram, AnswersAndSavesItsStateOnSigterm) {
  zantor::testing::ScopedSettingsHome home;
  const auto endpoint = zantor::testing::NextLoopbackEndpoint();
  const fs::path state = home.Root() / "state";
  Child child({ZANTOR_DEVSIM_EXE, "--generation", "plus", "--addr", endpoint.deviceAddress, "--port",
               std::to_string(endpoint.port), "--state", state.string(), "--claimed"});
  ASSERT_TRUE(child.Started());
  // The line also serves as the sign that the program is up. The host is created after it has
  // arrived.
  const std::string line = child.FirstLine(5000);
  EXPECT_NE(line.find(endpoint.deviceAddress + ":" + std::to_string(endpoint.port)), std::string::npos) << line;
  EXPECT_NE(line.find("Addr=" + endpoint.deviceAddress), std::string::npos) << line;
  EXPECT_NE(line.find((home.SettingsDir() / "itf_ip.ini").string()), std::string::npos) << line;

  TestHost host(wire::Generation::Plus, endpoint);
  ASSERT_TRUE(host.Usable());
  // Status reports the sequence of the last accepted write. It is asked before the host has
  // written anything, so it is 0.
  EXPECT_EQ(host.Status(), 0);
  EXPECT_EQ(host.ReadRegisters(0, 1), Bytes{1}) << "--claimed";
  EXPECT_EQ(host.ProgramPage(6, 99, Bytes(kPageSize, 0x5A)), kStatusReady);

  child.Signal(SIGTERM);
  // Exit code 0 shows that SIGTERM was handled. Death by the signal's default action would make
  // Wait return nothing.
  EXPECT_EQ(child.Wait(10000), 0);
  EXPECT_TRUE(fs::exists(state / "device.zds"));
  // The second device uses the same address and port, so it has to start after Wait has confirmed
  // that the program is gone.
  DeviceSimulator again(SameDevice(wire::Generation::Plus, state, endpoint));
  ASSERT_TRUE(again.Start()) << again.LastError();
  EXPECT_EQ(again.ReadPage(6, 99), Bytes(kPageSize, 0x5A));
}

TEST(DevsimProgram, APowerCutEndsTheProgramWithTheFlashAsItWasAtTheCut) {
  zantor::testing::ScopedSettingsHome home;
  const auto endpoint = zantor::testing::NextLoopbackEndpoint();
  const fs::path state = home.Root() / "state";
  Child child({ZANTOR_DEVSIM_EXE, "--generation", "hd", "--addr", endpoint.deviceAddress, "--port",
               std::to_string(endpoint.port), "--state", state.string(), "--power-cut-after", "3"});
  ASSERT_TRUE(child.Started());
  ASSERT_FALSE(child.FirstLine(5000).empty());
  TestHost host(wire::Generation::HD, endpoint);
  ASSERT_TRUE(host.Usable());
  // Three register writes, of 1, 2 and 3 to addresses 100 to 102, use up the configured limit of
  // three requests. The third one is still expected to be acknowledged.
  for (std::uint8_t i = 0; i < 3; ++i) EXPECT_TRUE(host.WriteRegisters(100 + i, Bytes{static_cast<std::uint8_t>(i + 1)}));
  // No signal is sent in this test.
  EXPECT_EQ(child.Wait(10000), 0) << "the program ends by itself after the cut";
  EXPECT_FALSE(host.WriteRegisters(103, Bytes{4})) << "nobody answers any more";

  DeviceSimulator again(SameDevice(wire::Generation::HD, state, endpoint));
  ASSERT_TRUE(again.Start()) << again.LastError();
  EXPECT_EQ(again.Register(100), 1);
  EXPECT_EQ(again.Register(102), 3) << "the request that the power failed after was carried out";
  // The write sent after the cut reached nobody, so the register still has its initial 0.
  EXPECT_EQ(again.Register(103), 0);
}

TEST(DevsimProgram, ExitCodes) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
  };
  // A command line that is refused ends with code 2, and asking for help ends with 0. Neither
  // should get as far as serving requests, so the child ends without a signal.
  const std::vector<Case> cases = {
      {"help", {"--help"}, 0},
      {"non-loopback address", {"--generation", "hd", "--state", "/tmp/unused", "--addr", "203.0.113.201"}, 2},
      {"no generation", {"--state", "/tmp/unused"}, 2},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{ZANTOR_DEVSIM_EXE};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Child child(args);
    ASSERT_TRUE(child.Started()) << c.name;
    EXPECT_EQ(child.Wait(10000), c.exitCode) << c.name;
  }
}

// Calls the parser in this process, without starting the program. The arguments go in without a
// program name in front.
TEST(DevsimCommandLine, Table) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool ok;
    // Looks at the parsed configuration. It is left empty in the cases that must fail.
    std::function<void(const DeviceConfig&)> check;
  };
  // The first case pins the defaults. In the second, a repeated --bad-block adds to the list. The
  // refused values lie close to the limits: block 4095 is accepted and 4096 is not. Which chips
  // exist depends on the generation, so on Plus chip 10 passes and chip 11 fails.
  const std::vector<Case> cases = {
      {"minimal",
       {"--generation", "hd", "--state", "d"},
       true,
       [](const DeviceConfig& c) {
         EXPECT_EQ(c.generation, wire::Generation::HD);
         EXPECT_EQ(c.bindAddress, "127.0.0.2");
         EXPECT_EQ(c.port, 21248);
         EXPECT_FALSE(c.claimed);
       }},
      {"everything",
       {"--generation", "plus", "--addr", "127.3.4.5", "--port", "30000", "--state", "d", "--claimed",
        "--reply-format", "2", "--drop-in", "0.1", "--drop-out", "0.2", "--duplicate", "0.3", "--delay-ms", "15",
        "--bad-block", "3:17", "--bad-block", "10:4095", "--bit-flips", "0.001", "--seed", "99", "--busy-polls", "3",
        "--delay-rate", "0.25", "--ignore-status", "--drop-status", "0.5"},
       true,
       [](const DeviceConfig& c) {
         EXPECT_EQ(c.generation, wire::Generation::Plus);
         EXPECT_EQ(c.bindAddress, "127.3.4.5");
         EXPECT_EQ(c.port, 30000);
         EXPECT_TRUE(c.claimed);
         EXPECT_EQ(c.replyFormat, 2);
         EXPECT_DOUBLE_EQ(c.faults.dropIncomingRate, 0.1);
         EXPECT_DOUBLE_EQ(c.faults.dropOutgoingRate, 0.2);
         EXPECT_DOUBLE_EQ(c.faults.duplicateRate, 0.3);
         EXPECT_EQ(c.faults.delayOutgoingMs, 15u);
         EXPECT_EQ(c.faults.badBlocks, (std::vector<BadBlock>{{3, 17}, {10, 4095}}));
         EXPECT_DOUBLE_EQ(c.faults.bitFlipRate, 0.001);
         EXPECT_EQ(c.faults.seed, 99u);
         EXPECT_EQ(c.busyPolls, 3);
         EXPECT_DOUBLE_EQ(c.faults.delayOutgoingRate, 0.25);
         EXPECT_TRUE(c.faults.ignoreStatusRequests);
         EXPECT_DOUBLE_EQ(c.faults.statusDropRate, 0.5);
       }},
      {"address outside loopback", {"--generation", "hd", "--state", "d", "--addr", "198.51.100.1"}, false, {}},
      {"address that is no address", {"--generation", "hd", "--state", "d", "--addr", "localhost"}, false, {}},
      {"missing state", {"--generation", "hd"}, false, {}},
      {"unknown generation", {"--generation", "sd", "--state", "d"}, false, {}},
      {"rate above 1", {"--generation", "hd", "--state", "d", "--drop-in", "1.5"}, false, {}},
      {"negative rate", {"--generation", "hd", "--state", "d", "--duplicate", "-0.1"}, false, {}},
      {"port 0", {"--generation", "hd", "--state", "d", "--port", "0"}, false, {}},
      {"port too large", {"--generation", "hd", "--state", "d", "--port", "65536"}, false, {}},
      {"reply format 4", {"--generation", "hd", "--state", "d", "--reply-format", "4"}, false, {}},
      {"bad block past the chip", {"--generation", "hd", "--state", "d", "--bad-block", "0:4096"}, false, {}},
      {"bad block on chip 11 of the newer device", {"--generation", "plus", "--state", "d", "--bad-block", "11:0"},
       false, {}},
      {"bad block without colon", {"--generation", "hd", "--state", "d", "--bad-block", "5"}, false, {}},
      {"missing value", {"--generation", "hd", "--state"}, false, {}},
      {"unknown option", {"--generation", "hd", "--state", "d", "--turbo", "1"}, false, {}},
      {"power cut after 0 requests", {"--generation", "hd", "--state", "d", "--power-cut-after", "0"}, false, {}},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto line = ParseCommandLine(c.args, error);
    EXPECT_EQ(line.has_value(), c.ok) << c.name << ": " << error;
    // An empty std::function tests as false. Calling one would throw.
    if (line && c.check) c.check(line->config);
    if (!c.ok) {
      // A refusal has to come with a message.
      EXPECT_FALSE(error.empty()) << c.name;
    }
  }
}

}  // namespace
}  // namespace zantor::devsim::testing
