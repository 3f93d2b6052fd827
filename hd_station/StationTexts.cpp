/*
 * Builds the wording the station shows: source checks and details, reasons for refusing or
 * stopping, and the speed and percent lines of a running transfer. The functions work from their
 * arguments alone and keep no state, so they can be called in any order. Clip arguments are
 * zero-based and are shown one higher, while chip and source frame numbers appear as given.
 */
#include "hd_station/StationTexts.h"

#include <algorithm>
#include <cstdio>

#include "hd_clipstore/FrameLayout.h"

namespace zantor::hd {
namespace {

std::string TwoDecimals(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

// Millions of bytes per second.
double Speed(double bytes, std::int64_t elapsedMs) {
  // Bytes per millisecond divided by 1000 are millions of bytes per second: 48,000,000 bytes in
  // 2000 ms give 24. An elapsed time of 0 counts as 1 ms to avoid dividing by zero.
  return bytes / (static_cast<double>(elapsedMs == 0 ? 1 : elapsedMs) * 1000.0);
}

}  // namespace

// Names only the first mismatch, in the order format, bits, channels, rate; a second one shows up
// once the first is cured. Nothing means no objection, which includes a source without audio.
std::optional<std::string> AudioProblem(bool hasAudio, const WaveFormat& format) {
  if (!hasAudio) return std::nullopt;
  if (format.formatTag != WaveFormat::kFormatPcm) return "AUDIO: Incorrect data format, must be uncompressed.";
  if (format.bitsPerSample != 16) return "AUDIO: Incorrect bits per sample, must be 16.";
  if (format.channels != 2) return "AUDIO: Incorrect audio channels, must be 2.";
  if (format.samplesPerSec != 48000) return "AUDIO: Incorrect audio rate, must be 48000 hz.";
  return std::nullopt;
}

std::vector<std::string> VideoInfoLines(std::int32_t width, std::int32_t height, std::int32_t frameRate,
                                        std::int64_t frameCount) {
  std::string length = "Length: " + std::to_string(frameCount) + " frames, ";
  // Whole seconds, rounded down: 250 frames at 30 fps give 8. A rate of 0 leaves the number out
  // instead of dividing by it.
  if (frameRate != 0) length += std::to_string(frameCount / frameRate);
  length += " sec";
  // Each frame takes two blocks, as HdWriter::WriteFrame allocates them, so 250 frames occupy 500.
  return {"Res: " + std::to_string(width) + "x" + std::to_string(height) + ", " + std::to_string(frameRate) + " fps",
          length, "Occupied: " + std::to_string(2 * frameCount) + " blocks"};
}

std::vector<std::string> AudioInfoLines(bool hasAudio, const WaveFormat& format) {
  if (!hasAudio) return {"No audio"};
  return {"Rate: " + std::to_string(format.samplesPerSec) + " hz", "Bits: " + std::to_string(format.bitsPerSample),
          "Channels: " + std::to_string(format.channels) + (format.channels == 1 ? " (mono)" : " (stereo)")};
}

std::string NotFormattedText(int chip) {
  return "Chip " + std::to_string(chip) + " is not formatted. Format it fully (Format, not Quick format) before writing.";
}

std::string ClipExistsText(int clip) { return "Clip #" + std::to_string(clip + 1) + " already exists. Try other."; }

const char* MediumName(WhatMedia medium) {
  switch (medium) {
    case WhatMedia::Clip1: return "Clip 1";
    case WhatMedia::Clip2: return "Clip 2";
    case WhatMedia::SuperWipe: return "Super wipe";
    case WhatMedia::Logo: return "Logo";
  }
  // Reached only by a value outside the four enumerators. Without a default case, compilers can
  // warn when a new medium is not handled above.
  return "";
}

std::string SourcesChangedText(int clip, const char* medium) {
  return "The stopped write of clip " + std::to_string(clip + 1) + " on " + medium +
         " was made from other source files. Open its files again to continue it, or write new.";
}

std::string PartlyReplacedText(int clip, const char* medium) {
  return "Clip " + std::to_string(clip + 1) + " on " + medium +
         " is only partly replaced: some of its chips hold the new clip, the others the old one. Continue the write "
         "to finish it.";
}

std::string FrameUnreadableText(int sourceFrame, const std::string& file) {
  return "Frame " + std::to_string(sourceFrame) + " of " + file + " cannot be read. You can continue later.";
}

std::string ReadBackFileText(const std::string& file) { return "Can't write the read-back file " + file + "."; }

std::string WriteSpeedText(const std::string& base, double megabytesPerSecond, double secondsLeft) {
  // The fraction is dropped and a negative estimate becomes 0. Up to 60 the text counts seconds,
  // beyond that whole minutes rounded down: 60 gives "60 sec", 61 gives "1 min" and 150 gives "2
  // min".
  const auto seconds = static_cast<std::int64_t>(std::max(secondsLeft, 0.0));
  std::string text = base + ", writing clip, speed-" + TwoDecimals(megabytesPerSecond) + " MB/Sec, remaining time - ";
  if (seconds <= 60) return text + std::to_string(seconds) + " sec";
  return text + std::to_string(seconds / 60) + " min";
}

std::string ReadSpeedText(const std::string& base, std::int64_t elapsedMs, std::int64_t bytes) {
  return base + ", reading clip, speed-" + TwoDecimals(Speed(static_cast<double>(bytes), elapsedMs)) + " MB/Sec";
}

// Takes a finished percentage and limits it to 0 to 100; the overload below works it out from a
// frame index.
std::string PercentTitle(const char* verb, int percent) {
  return std::string(verb) + "... " + std::to_string(std::clamp(percent, 0, 100)) + "%";
}

// `n` is the zero-based frame just handled, hence the + 1: frame 49 of 200 gives 25%, and frame
// 199 gives 100%. A clip of no frames shows 100% and skips the division.
std::string PercentTitle(const char* verb, int n, int frames) {
  // Hold frames come after the clip's last frame: the title stays at 100 %.
  const int percent = frames > 0 ? std::min((n + 1) * 100 / frames, 100) : 100;
  return std::string(verb) + "... " + std::to_string(percent) + "%";
}

}  // namespace zantor::hd
