/*
 * Runs the command-line program as a child process against a device simulated inside the test's
 * own process. CliRig starts the simulator on a loopback endpoint and puts its address and the
 * generation in front of the test's arguments; Child spawns the program with its XDG folders below
 * the given home and its output streams sent to files. Wait collects the process and reads its
 * output files into a RunResult, from which Results and Last pick the JSON objects.
 */
#include "CliRig.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace zantor::clitest {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::vector<nlohmann::json> RunResult::Results() const {
  std::vector<nlohmann::json> results;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // With exceptions off, a line that is not JSON comes back as discarded, so plain messages
    // between the results are passed over.
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_discarded() && j.is_object()) results.push_back(std::move(j));
  }
  return results;
}

nlohmann::json RunResult::Last() const {
  const auto results = Results();
  return results.empty() ? nlohmann::json::object() : results.back();
}

Child::Child(const std::vector<std::string>& args, const fs::path& home, bool withoutRuntimeDir) {
  Spawn(args, home, withoutRuntimeDir, {});
}

Child::Child(const std::vector<std::string>& args, const fs::path& home, const fs::path& stdoutPath) {
  Spawn(args, home, false, stdoutPath);
}

void Child::Spawn(const std::vector<std::string>& args, const fs::path& home, bool withoutRuntimeDir,
                  const fs::path& stdoutPath) {
  // Shared by all children, so runs with the same home do not overwrite each other's output.
  static int counter = 0;
  const std::string stem = "run" + std::to_string(++counter);
  out_ = home / (stem + ".out");
  err_ = home / (stem + ".err");
  std::vector<std::string> environment{"XDG_CONFIG_HOME=" + (home / "config").string(),
                                        "XDG_DATA_HOME=" + (home / "data").string(),
                                        "XDG_RUNTIME_DIR=" + (home / "runtime").string()};
  // Takes off the runtime entry, which must therefore stay last in the list; the loop below leaves
  // out the inherited one as well.
  if (withoutRuntimeDir) environment.pop_back();
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    // rfind from 0 returns 0 only if the entry starts with that name, so an entry is copied when
    // all three results are non-zero.
    if (entry.rfind("XDG_CONFIG_HOME=", 0) && entry.rfind("XDG_DATA_HOME=", 0) && entry.rfind("XDG_RUNTIME_DIR=", 0))
      environment.push_back(entry);
  }
  std::vector<char*> envp;
  // The pointers are taken once environment is complete, since a later push_back could move the
  // strings.
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const fs::path& stdoutFile = stdoutPath.empty() ? out_ : stdoutPath;
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  static std::string exe = ZANTOR_EXE;
  argv.push_back(exe.data());
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // After a failed start pid_ is -1, on which Interrupt, Kill and the destructor do nothing and
  // Wait returns an untouched RunResult.
  if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

Child::~Child() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void Child::Interrupt() {
  if (pid_ > 0) kill(pid_, SIGINT);
}

void Child::Kill() {
  if (pid_ > 0) kill(pid_, SIGKILL);
}

RunResult Child::Wait(std::chrono::seconds limit) {
  RunResult run;
  if (pid_ <= 0) return run;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // WNOHANG makes waitpid return 0 while the child still runs, so the loop can watch the time
  // limit.
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The process is collected and its number may go to another one, so the destructor must not
  // signal it.
  pid_ = -1;
  // A child ended by a signal reports 128 plus the signal's number, as shells do: 137 for SIGKILL.
  run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // If the caller chose the file for stdout, the output went there and not to out_.
  run.out = ReadAll(out_);
  run.err = ReadAll(err_);
  return run;
}

// Changes the environment of the test process itself, so the old value is kept for the destructor
// to put back.
ProgramHome::ProgramHome() {
  if (const char* old = std::getenv("XDG_RUNTIME_DIR")) oldRuntime_ = old;
  const fs::path runtime = home_.Root() / "runtime";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
}

ProgramHome::~ProgramHome() {
  if (oldRuntime_)
    ::setenv("XDG_RUNTIME_DIR", oldRuntime_->c_str(), 1);
  else
    ::unsetenv("XDG_RUNTIME_DIR");
}

CliRig::CliRig(wire::Generation generation, const std::function<void(devsim::DeviceConfig&)>& tweak)
    : generation_(generation), endpoint_(testing::NextLoopbackEndpoint()) {
  devsim::DeviceConfig config;
  config.generation = generation;
  config.bindAddress = endpoint_.deviceAddress;
  config.port = endpoint_.port;
  // Runs after the defaults and can change them, but Device() goes on reporting endpoint_.
  if (tweak) tweak(config);
  sim_ = std::make_unique<devsim::DeviceSimulator>(config);
  EXPECT_TRUE(sim_->Start()) << sim_->LastError();
}

CliRig::~CliRig() = default;

std::string CliRig::Device() const { return endpoint_.deviceAddress + ":" + std::to_string(endpoint_.port); }

std::vector<std::string> CliRig::Args(const std::vector<std::string>& args) const {
  std::vector<std::string> all{"--device", Device(), "--json", Generation()};
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

RunResult CliRig::Zantor(const std::vector<std::string>& args) { return Child(Args(args), Folder()).Wait(); }

std::unique_ptr<Child> CliRig::Start(const std::vector<std::string>& args) {
  return std::make_unique<Child>(Args(args), Folder());
}

fs::path CliRig::Source(int frames, bool sound) {
  const auto key = std::pair{frames, sound};
  // A source is made once per length and sound, so asking again neither rewrites the file nor
  // changes its modification time.
  if (const auto it = sources_.find(key); it != sources_.end()) return it->second;
  const fs::path file = Folder() / ("src" + std::to_string(frames) + (sound ? "s" : "") + ".avi");
  const std::string duration = std::to_string(frames / 25.0);
  std::string command = "ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=" + duration;
  if (sound) command += " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" + duration + " -ac 2 -c:a pcm_s16le";
  command += " -frames:v " + std::to_string(frames) + " -c:v mjpeg " + file.string() + " 2>&1";
  Capture(command);
  sources_[key] = file;
  return file;
}

// Holds programmed pages only, so two images are equal only if the same rows are programmed with
// the same bytes.
std::map<std::pair<int, std::uint32_t>, std::vector<std::uint8_t>> CliRig::Flash(const std::vector<int>& chips) const {
  std::map<std::pair<int, std::uint32_t>, std::vector<std::uint8_t>> image;
  for (const int chip : chips)
    for (const std::uint32_t row : sim_->ProgrammedRows(chip)) image[{chip, row}] = *sim_->ReadPage(chip, row);
  return image;
}

// Returns what the command wrote to its standard output, or an empty string if popen fails; the
// exit status is not kept.
std::string Capture(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    std::array<char, 4096> buffer;
    while (const std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
    pclose(pipe);
  }
  return output;
}

Probe ProbeFile(const fs::path& file) {
  Probe probe;
  // The option -count_frames makes ffprobe read the streams through, so the number is that of
  // frames found, not of those the header declares.
  const auto doc = nlohmann::json::parse(
      Capture("ffprobe -v error -count_frames -show_entries stream=codec_type,nb_read_frames -of json " + file.string()),
      nullptr, false);
  if (doc.is_discarded()) return probe;
  for (const auto& stream : doc.value("streams", nlohmann::json::array())) {
    if (stream.value("codec_type", "") == "audio") probe.audio = true;
    // ffprobe writes the count as a string, hence stoi; a stream without one gives -1.
    if (stream.value("codec_type", "") == "video") probe.videoFrames = std::stoi(stream.value("nb_read_frames", "-1"));
  }
  return probe;
}

}  // namespace zantor::clitest
