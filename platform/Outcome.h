#pragma once
// How a station command ended, for both generations: one result kind, the message the
// person was shown and the facts a caller wants. A command returns Done only after it has
// found its result on the device; every other ending names its reason here, so that the
// command line, the soak and the tests never read a message to learn what happened.
#include <cstdint>
#include <string>
#include <string_view>

namespace zantor::platform {

enum class Result {
  Done,
  Cancelled,         // the person stopped it (Cancel, Ctrl-C); a write can be continued
  Declined,          // the person answered No or cancelled a prompt: nothing was done
  InvalidNumber,     // the typed clip number is outside 1 .. 100
  SourceMissing,     // the medium needs a source that is not open (alpha, wipe, raw file)
  SourceUnreadable,  // a source holds no readable video, or a frame, image or file broke
  SourceChanged,     // the stopped write's sources are not the ones given now
  NoSpace,           // not enough free blocks (or no free number) for the clip
  NoClip,            // no clip of that number is stored
  ClipExists,        // the number already holds a clip and no replace was asked
  NotFormatted,      // the medium or channel holds no formatted table
  ChipMissing,       // a chip of the channel is missing or does not answer its identification
  OtherGeneration,   // the device is of the other generation: never written or formatted
  ChipRefused,       // a chip refused an erase or a program
  WrongChannel,      // a raw file made for another kind of channel
  FileFailed,        // a file of ours could not be created or written
  TableNotSaved,     // the frames are on the device, the table or system area is not
  NotConfirmed,      // the work was sent, but the device does not show its result
  VerifyMismatch,    // pages read back differ from what was sent
  DeviceLost,        // the device stopped answering
  Busy,              // another command is running
  SettingsUnwritable,  // the settings file (where an interrupted write is kept) cannot be written
};

// The stable machine name of a result ("no_space"), for JSON and logs.
std::string_view ResultName(Result result);

struct Outcome {
  Result result = Result::Done;
  std::string message;  // what the person was shown; empty when nothing was said
  int slot = -1;        // medium (HD) or channel (Plus)
  int clip = -1;        // 0-based clip (media) number, -1 when none
  int frames = -1;      // frames of the clip written or read, -1 when unknown
  int chipsDone = 0;    // chips of the medium whose part is complete (HD write, delete, format)

  bool Done() const { return result == Result::Done; }
  static Outcome Of(Result result, std::string message = {}) { return {result, std::move(message)}; }
};

// What a progress event counts: frames of a write or read-back, blocks of a format.
enum class ProgressKind { Write, Format, ReadBack, Export, Convert };

// Progress over the whole command: `done` of `total` steps (for an HD write every chip of
// the medium, hold frames included). Front ends draw bars, speed and time left from these.
struct ProgressEvent {
  ProgressKind kind = ProgressKind::Write;
  int slot = -1;                  // medium or channel
  int chip = -1;                  // the chip in hand, -1 when the command is not per chip
  std::int64_t done = 0;          // steps completed
  std::int64_t total = 0;         // steps in all
  std::int64_t bytesPerStep = 0;  // bytes a step moves over the link (0: not a transfer)
  bool finished = false;          // the command has ended (done == total when it completed)
};

}  // namespace zantor::platform
