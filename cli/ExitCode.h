#pragma once
// What `zantor` tells a script by its exit status.
namespace zantor::cli {

enum class ExitCode : int {
  Done = 0,
  Failed = 1,
  Usage = 2,
  DeviceSilent = 3,
  NoSpace = 4,
  Interrupted = 5,  // Ctrl-C; a write can be continued with --continue
};

constexpr int ToInt(ExitCode code) { return static_cast<int>(code); }

// The worse of two outcomes, for commands made of several steps: an interruption or a
// usage error outranks a failure, a failure outranks success.
ExitCode Worse(ExitCode a, ExitCode b);

}  // namespace zantor::cli
