#pragma once
// `zantor` as a process against a simulated device of its own: a loopback endpoint, a
// fresh settings, data and runtime home (the program's environment), small sources made
// with ffmpeg, and the program's exit code, output lines and JSON results.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devsim/DeviceSimulator.h"
#include "support/Loopback.h"
#include "support/TempDir.h"

namespace zantor::clitest {

struct RunResult {
  int exit = -1;
  std::string out;
  std::string err;
  // The output's lines that are JSON objects.
  std::vector<nlohmann::json> Results() const;
  // The last JSON result (an empty object when none).
  nlohmann::json Last() const;
};

// A started program; Interrupt sends SIGINT, Kill SIGKILL (the host dies where it stands).
class Child {
 public:
  // `home`: the program's settings, data and runtime folders live under it (as ProgramHome
  // makes them), whatever this process's environment says. `withoutRuntimeDir`: the
  // program runs with XDG_RUNTIME_DIR unset, as under tmux as root or from cron.
  Child(const std::vector<std::string>& args, const std::filesystem::path& home, bool withoutRuntimeDir = false);
  // The same with the standard output going to `stdoutPath` (a file or /dev/full). Give
  // an fs::path: a bare string literal would pick the constructor above (as a bool).
  Child(const std::vector<std::string>& args, const std::filesystem::path& home, const std::filesystem::path& stdoutPath);
  ~Child();
  void Interrupt();
  void Kill();
  // Waits (at most `limit`, then kills: the exit is then 128 + SIGKILL) and collects the
  // output.
  RunResult Wait(std::chrono::seconds limit = std::chrono::minutes(2));

 private:
  void Spawn(const std::vector<std::string>& args, const std::filesystem::path& home, bool withoutRuntimeDir,
             const std::filesystem::path& stdoutPath);
  int pid_ = -1;
  std::filesystem::path out_, err_;
};

// The program's settings, data and runtime folders (the single-instance lock) in a fresh
// temporary home, for as long as this lives.
class ProgramHome {
 public:
  ProgramHome();
  ~ProgramHome();
  const std::filesystem::path& Root() const { return home_.Root(); }

 private:
  testing::ScopedSettingsHome home_;
  std::optional<std::string> oldRuntime_;
};

class CliRig {
 public:
  explicit CliRig(wire::Generation generation, const std::function<void(devsim::DeviceConfig&)>& tweak = {});
  ~CliRig();

  devsim::DeviceSimulator& Sim() { return *sim_; }
  const std::filesystem::path& Folder() const { return home_.Root(); }
  std::string Device() const;  // ADDR:PORT of the simulator
  std::string Generation() const { return generation_ == wire::Generation::HD ? "hd" : "plus"; }

  // zantor --device ADDR:PORT --json <generation> args...
  RunResult Zantor(const std::vector<std::string>& args);
  std::unique_ptr<Child> Start(const std::vector<std::string>& args);
  // The arguments of Zantor(), for a Child.
  std::vector<std::string> Args(const std::vector<std::string>& args) const;

  // An AVI of `frames` frames of 320 x 240 with 48 kHz stereo sound (made once per rig).
  std::filesystem::path Source(int frames, bool sound = true);

  // Every programmed page of the chips: (chip, row) -> bytes.
  std::map<std::pair<int, std::uint32_t>, std::vector<std::uint8_t>> Flash(const std::vector<int>& chips) const;

 private:
  wire::Generation generation_;
  ProgramHome home_;
  testing::LoopbackEndpoint endpoint_;
  std::unique_ptr<devsim::DeviceSimulator> sim_;
  std::map<std::pair<int, bool>, std::filesystem::path> sources_;
};

// Runs a plain command line (ffmpeg, ffprobe); its output.
std::string Capture(const std::string& command);
// ffprobe: the number of video frames and whether there is an audio stream.
struct Probe {
  int videoFrames = -1;
  bool audio = false;
};
Probe ProbeFile(const std::filesystem::path& file);

}  // namespace zantor::clitest
