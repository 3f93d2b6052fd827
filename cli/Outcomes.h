#pragma once
// From a station command's outcome to what `zantor` tells a script: the exit code, the
// JSON "reason" and the command line's own words when the station said nothing. One table;
// nothing here reads a message the station showed.
#include <string>
#include <string_view>

#include "cli/ExitCode.h"
#include "platform/Outcome.h"

namespace zantor::cli {

ExitCode ExitFor(platform::Result result);

// The JSON "reason" of a --continue with no interrupted write to continue.
inline constexpr std::string_view kNoPendingWrite = "no_pending_write";

// The JSON "reason" of a failure that no station outcome names, by its exit code.
std::string_view ReasonOf(ExitCode code);

// What the command line says of a result on `where` ("Clip 1") when the station gave no
// message of its own ("the device stopped answering").
std::string ResultText(platform::Result result, const std::string& where);

}  // namespace zantor::cli
