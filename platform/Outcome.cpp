/*
 * Turns a result kind into a fixed word through one switch, with no state and no allocation. The
 * returned view points at a string literal, so it stays valid for the whole run and callers may
 * keep it.
 */
#include "platform/Outcome.h"

namespace zantor::platform {

std::string_view ResultName(Result result) {
  // With no default label, compilers that warn about unhandled enumerators can point at a Result
  // added without a name here.
  switch (result) {
    case Result::Done: return "done";
    case Result::Cancelled: return "cancelled";
    case Result::Declined: return "declined";
    case Result::InvalidNumber: return "invalid_number";
    case Result::SourceMissing: return "source_missing";
    case Result::SourceUnreadable: return "source_unreadable";
    case Result::SourceChanged: return "source_changed";
    case Result::NoSpace: return "no_space";
    case Result::NoClip: return "no_clip";
    case Result::ClipExists: return "clip_exists";
    case Result::NotFormatted: return "not_formatted";
    case Result::ChipMissing: return "chip_missing";
    case Result::OtherGeneration: return "other_generation";
    case Result::ChipRefused: return "chip_refused";
    case Result::WrongChannel: return "wrong_channel";
    case Result::FileFailed: return "file_failed";
    case Result::TableNotSaved: return "table_not_saved";
    case Result::NotConfirmed: return "not_confirmed";
    case Result::VerifyMismatch: return "verify_mismatch";
    case Result::DeviceLost: return "device_lost";
    case Result::Busy: return "busy";
    case Result::SettingsUnwritable: return "settings_unwritable";
  }
  // Reached only by a value outside the enumerators, such as a cast integer.
  return "unknown";
}

}  // namespace zantor::platform
