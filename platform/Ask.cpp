/*
 * Maps each question to a fixed text; the views point at string literals, so they stay valid for
 * the whole run.
 */
#include "platform/Ask.h"

namespace zantor::platform {

std::string_view AskName(Ask ask) {
  switch (ask) {
    case Ask::TakeOver: return "take_over";
    case Ask::ContinueOrNew: return "continue_or_new";
    case Ask::ClipNumber: return "clip_number";
    case Ask::Comment: return "comment";
    case Ask::ReplaceClip: return "replace_clip";
    case Ask::ConfirmDelete: return "confirm_delete";
    case Ask::ConfirmFormat: return "confirm_format";
    case Ask::ConfirmCancel: return "confirm_cancel";
    case Ask::SourceFile: return "source_file";
    case Ask::TgaFolder: return "tga_folder";
    case Ask::RawFile: return "raw_file";
    case Ask::RawTarget: return "raw_target";
    case Ask::ExportTarget: return "export_target";
    case Ask::AcceptShortSource: return "accept_short_source";
  }
  // Reached only by a value that is no enumerator; without a default label, compilers can warn
  // about a missing case.
  return "unknown";
}

}  // namespace zantor::platform
