#pragma once
// What every command of `zantor` works with: the options common to all commands, where
// the device is, the person at the controls (CliOperator), the progress line and the
// result stream (plain lines, or one JSON object per result with --json).
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>

#include "cli/CliOperator.h"
#include "cli/ExitCode.h"
#include "cli/Outcomes.h"
#include "cli/Names.h"
#include "cli/ProgressLine.h"
#include "hd_viewer/AviWriter.h"
#include "platform/DeviceAddressFile.h"

namespace zantor::cli {

struct GlobalOptions {
  std::string device;  // ADDR or ADDR:PORT; empty: "itf_ip.ini"
  bool json = false;
  bool quiet = false;
  bool takeOver = false;  // answers "Take the device control?" (HD) with Yes
};

struct DeviceTarget {
  std::string address;
  std::uint16_t port = platform::kDefaultDevicePort;
  std::string Text() const { return address + ":" + std::to_string(port); }
};

// The environment variable that names the device when --device is not given.
inline constexpr const char* kDeviceVariable = "ZANTOR_DEVICE";

// Where the device is: --device (ADDR or ADDR:PORT), else ZANTOR_DEVICE (the same form),
// else "Addr" and "Port" of "itf_ip.ini". Nothing, with the reason, when none names a
// valid IPv4 address or the settings file is unusable (its path and key are named).
std::optional<DeviceTarget> ResolveDevice(const std::string& option, std::string& error);

// What `write` (and every entry of `load`) asks for.
struct WriteRequest {
  int slot = 0;  // channel (Plus) or medium (HD)
  std::filesystem::path fill, alpha, wipe, tga, raw;
  std::optional<int> cut;
  std::optional<int> number;  // 1 .. 100
  std::optional<std::string> comment;
  std::optional<bool> loop;
  bool timecode = false;
  std::optional<bool> continueWrite;  // --continue (true) or --new (false)
  bool verify = false;
  bool replace = false;
  bool acceptShort = false;  // a source cut short is written as the shorter clip
  // What an interrupted write tells the person to do.
  std::string resumeHint = "run the same command with --continue to finish it";
};

struct ExportRequest {
  int slot = 0;
  int number = 0;  // 1 .. 100
  std::filesystem::path out;
  std::optional<int> chip;
  bool colour = false;
  bool force = false;              // --force: an existing file is written over
  std::string codec = "rawvideo";  // --codec: rawvideo or ffv1
};

class Context {
 public:
  Context(Generation generation, GlobalOptions global, std::ostream& out, std::ostream& err, bool errIsTerminal);

  Generation generation;
  GlobalOptions global;
  DeviceTarget target;
  CliOperator op;
  ProgressLine progress;

  // A result: one JSON object (with "command", "generation", "exit" and "ok" added) or the
  // human text.
  void Emit(nlohmann::json result, ExitCode code, const std::string& human);
  // An error said on the error stream (and as the result with --json, with its "reason":
  // `reason`, or the one its exit code stands for); returns `code`.
  ExitCode Fail(const std::string& command, ExitCode code, const std::string& text, nlohmann::json extra = {},
                std::string_view reason = {});
  // A station command that did not end Done: its exit code and reason from the outcome,
  // the command line's words for it on `where` (the station's own message was shown).
  ExitCode Failed(const std::string& command, const platform::Outcome& outcome, const std::string& where,
                  nlohmann::json extra = {});
  // The stations' progress events drive the progress line: a new line whenever `label`
  // of the event changes, the event's steps and bytes per step.
  void FollowProgress(std::function<std::string(const platform::ProgressEvent&)> label, std::string unit = "frames");
  // Stops following and ends the line.
  void StopProgress();
  // Progress lines and messages on the error stream (not with --quiet).
  std::ostream& Err() { return err_; }

 private:
  std::ostream& out_;
  std::ostream& err_;
};

// The video codec --codec names.
viewer::VideoCodec ExportCodec(const ExportRequest& request);

struct VerifyReport;
// Adds a verify report to a write's result ("verify" object, lines of the human text);
// Done when every page matched, else Failed.
ExitCode AddVerifyReport(const VerifyReport& report, nlohmann::json& result, std::string& human);
// Bytes as upper-case hexadecimal ("2C88044B").
std::string HexBytes(std::span<const std::uint8_t> bytes);

// The exit code for what the operator's transcript shows since the command began:
// missing options make a usage error (said here), an interruption exit 5.
std::optional<ExitCode> PersonOutcome(Context& ctx, const std::string& command);

}  // namespace zantor::cli
