/*
 * Maps a station result to an exit code and to words, and an exit code to its JSON reason. The
 * three functions are plain switches that keep no state. Many results share one exit code, so the
 * step from result to code loses detail that the code cannot give back.
 */
#include "cli/Outcomes.h"

namespace zantor::cli {

using platform::Result;

// The switch has no default, so a compiler that warns about unhandled enumerators points at a
// result added without a code. The return after it serves a value outside the enumeration.
ExitCode ExitFor(Result result) {
  switch (result) {
    case Result::Done: return ExitCode::Done;
    case Result::Cancelled: return ExitCode::Interrupted;
    // These share the usage code, while a source that was given but cannot be read counts as a
    // failure below.
    case Result::Declined:
    case Result::InvalidNumber:
    case Result::SourceMissing:
    case Result::SourceChanged: return ExitCode::Usage;
    case Result::NoSpace: return ExitCode::NoSpace;
    case Result::DeviceLost: return ExitCode::DeviceSilent;
    case Result::SourceUnreadable:
    case Result::NoClip:
    case Result::ClipExists:
    case Result::NotFormatted:
    case Result::ChipMissing:
    case Result::OtherGeneration:
    case Result::ChipRefused:
    case Result::WrongChannel:
    case Result::FileFailed:
    case Result::TableNotSaved:
    case Result::NotConfirmed:
    case Result::VerifyMismatch:
    case Result::SettingsUnwritable:
    case Result::Busy: return ExitCode::Failed;
  }
  return ExitCode::Failed;
}

// Runs against ExitFor for the codes that come from a single result there: DeviceLost becomes
// DeviceSilent, and here its name comes back. Taking the word from ResultName keeps it the same as
// the result's own name. NoClip, in contrast, becomes Failed and ends as "failed".
std::string_view ReasonOf(ExitCode code) {
  switch (code) {
    case ExitCode::Done: return "done";
    case ExitCode::Failed: return "failed";
    case ExitCode::Usage: return "usage";
    case ExitCode::DeviceSilent: return platform::ResultName(Result::DeviceLost);
    case ExitCode::NoSpace: return platform::ResultName(Result::NoSpace);
    case ExitCode::Interrupted: return platform::ResultName(Result::Cancelled);
  }
  return "failed";
}

// `where` is put into the sentence as it stands, at the start or the end, so it must read as a
// name: "Clip 1" gives "Clip 1 is not formatted".
std::string ResultText(Result result, const std::string& where) {
  switch (result) {
    case Result::Done: return "done";
    case Result::Cancelled: return "interrupted";
    case Result::Declined: return "nothing was done";
    case Result::InvalidNumber: return "the clip number must be 1 .. 100";
    case Result::SourceMissing: return "a source the write needs was not given";
    case Result::SourceUnreadable: return "a source could not be read";
    case Result::SourceChanged: return "the sources are not those of the interrupted write";
    case Result::NoSpace: return "not enough free space on " + where;
    case Result::NoClip: return "no such clip on " + where;
    case Result::ClipExists: return "the number is taken on " + where;
    case Result::NotFormatted: return where + " is not formatted";
    case Result::ChipMissing: return "a chip of " + where + " is missing or does not answer";
    case Result::OtherGeneration: return "the device is of the other generation";
    case Result::ChipRefused: return "a chip of " + where + " refused an erase or a program";
    case Result::WrongChannel: return "the raw file is not for " + where;
    case Result::FileFailed: return "a file could not be written";
    case Result::TableNotSaved: return "the table of " + where + " could not be saved";
    case Result::NotConfirmed: return "the device does not show the result on " + where;
    case Result::VerifyMismatch: return "pages read back differ from what was sent";
    case Result::DeviceLost: return "the device stopped answering";
    case Result::Busy: return "another command is running";
    case Result::SettingsUnwritable: return "the settings file cannot be written, so an interrupted write could not be kept; nothing was written";
  }
  return "failed";
}

}  // namespace zantor::cli
