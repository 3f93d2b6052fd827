/*
 * Builds the progress line and the failure causes the station shows. CommandProgressText reads the
 * meter's last event, its percentage and, when the meter can give them, speed and time left;
 * CauseText maps a result code to a fixed sentence. Neither keeps state, so calls may come in any
 * order.
 */
#include "plus_station/StationTexts.h"

#include <cstdio>

namespace zantor::plus {

std::string CommandProgressText(platform::ProgressKind kind, const platform::ProgressMeter& meter) {
  const platform::ProgressEvent& e = meter.Last();
  // Formatting counts blocks, the other kinds count frames; a kind that is neither Format nor
  // Convert reads as "Writing".
  const bool blocks = kind == platform::ProgressKind::Format;
  std::string text = std::string(blocks ? "Formatting " : kind == platform::ProgressKind::Convert ? "Converting " : "Writing ") +
                     std::to_string(e.done) + "/" + std::to_string(e.total) + (blocks ? " blocks  " : " frames  ") +
                     std::to_string(meter.Percent()) + "%";
  char figures[64];
  if (const auto rate = meter.MegabytesPerSecond()) {
    std::snprintf(figures, sizeof figures, "  %.2f MB/s", *rate);
    text += figures;
  }
  if (const auto left = meter.SecondsLeft()) {
    // Rounds to whole seconds before splitting, so 59.7 becomes 60 and shows as 1:00; rounding the
    // seconds part alone would give 0:60.
    const auto seconds = static_cast<long>(*left + 0.5);
    std::snprintf(figures, sizeof figures, "  %ld:%02ld left", seconds / 60, seconds % 60);
    text += figures;
  }
  return text;
}

std::string_view CauseText(platform::Result result) {
  using platform::Result;
  switch (result) {
    case Result::Cancelled: return "The write was cancelled; Write continues it.";
    case Result::DeviceLost: return "The device stopped answering.";
    case Result::NoSpace: return "Not enough free space on the channel.";
    case Result::NotFormatted: return "The channel is not formatted.";
    case Result::SourceUnreadable: return "A picture or the sound of the source cannot be read.";
    case Result::SourceMissing: return "The source the channel needs is not open.";
    case Result::SourceChanged: return "The sources are not those of the interrupted write.";
    case Result::ChipRefused: return "A chip refused an erase or a program.";
    case Result::ChipMissing: return "A chip of the channel is missing or does not answer.";
    case Result::OtherGeneration: return "The device is a Zantor HD device.";
    case Result::TableNotSaved: return "The frames are on the device, but the channel's table could not be saved.";
    case Result::FileFailed: return "The raw file could not be read or written.";
    case Result::Busy: return "Another write holds the sources.";
    case Result::SettingsUnwritable: return "The settings file cannot be written; nothing was written.";
    // A result without a sentence above gives an empty view, so callers must expect no text. The
    // other cases view string literals, which stay valid for the whole run.
    default: return {};
  }
}

}  // namespace zantor::plus
