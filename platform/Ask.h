#pragma once
// The questions the stations put to the person at the controls, by name. A window shows
// the dialog with its text; the command line and the tests answer by the name alone, so a
// reworded dialog changes no answer.
#include <string_view>

namespace zantor::platform {

enum class Ask {
  TakeOver,       // another program holds the device's control claim (HD)
  ContinueOrNew,  // a stopped write: continue it (Yes) or write anew (No)
  ClipNumber,     // the media number of a new write (text)
  Comment,        // the stored comment of a new write (text, HD)
  ReplaceClip,    // the number holds a clip: write over it?
  ConfirmDelete,
  ConfirmFormat,
  ConfirmCancel,  // stop the running write or read-back?
  SourceFile,     // a fill, alpha or wipe file to open
  TgaFolder,      // an image of the TGA folder to open
  RawFile,        // a raw media file to write to the device
  RawTarget,      // where "Make raw file" saves
  ExportTarget,   // where the viewer saves its AVI
  AcceptShortSource,  // a source holds fewer frames than its header declares: write them?
};

// A stable name for logs and transcripts ("continue_or_new").
std::string_view AskName(Ask ask);

}  // namespace zantor::platform
