#pragma once
// Every text the HD station shows or asks, as the operator knows them. Only the station
// uses them: front ends learn what happened from the commands' outcomes.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hd_clipstore/FrameLayout.h"
#include "media/WaveFormat.h"

namespace zantor {
class MediaController;
}

namespace zantor::hd {

inline constexpr const char* kTitleIdle = "Kestrovan";
inline constexpr const char* kStatusConnected = "Connected";
inline constexpr const char* kStatusDisconnected = "Disconnected";

// Questions and prompts.
inline constexpr const char* kContinueQuestion = "Continue write process?";
inline constexpr const char* kCancelQuestion = "Are you shure to cancel?";
inline constexpr const char* kNumberPrompt = "Enter media number (1.. 100)";
inline constexpr const char* kCommentPrompt = "Enter comment:";
inline constexpr const char* kDeleteQuestion = "Are you shure to delete clip?";
inline constexpr const char* kFormatQuestion = "Are you shure to format channel?";

// What a write says.
inline constexpr const char* kInvalidClip = "Invalid clip.";
inline constexpr const char* kInvalidClipNumber = "Invalid clip number.";
inline constexpr const char* kNoSpace = "Not enough space to write.";
inline constexpr const char* kCanceled = "Process canceled. You can continue later.";
inline constexpr const char* kNoMemory = "Not enough memory.";
inline constexpr const char* kEraseError = "Flash erase error. If it is permanent error, you may be need format flash.";
inline constexpr const char* kBreakPoint = "Calculate point of break, please wait...";
inline constexpr const char* kChipChanged =
    "The chip was changed after the write stopped. Its part of the clip is written anew.";
inline constexpr const char* kProgressNotSaved = " (progress could not be saved)";
inline constexpr const char* kNoAlpha = "Open the alpha source first.";
inline constexpr const char* kNoWipe = "Open the wipe source first.";
inline constexpr const char* kDeviceSilent = "The device does not answer.";
inline constexpr const char* kNotConfirmed =
    "The device does not show the clip on every chip of the medium. Check the connection and try again.";
inline constexpr const char* kDeleteNotConfirmed =
    "The clip could not be deleted on every chip of the medium; it may still be stored.";
inline constexpr const char* kFormatNotConfirmed = "A chip of the medium could not be formatted.";
inline constexpr const char* kCueFailed = "The device did not take the cue.";
inline constexpr const char* kReadBackCanceled = "Process canceled.";
inline constexpr const char* kOtherGeneration =
    "This is a Zantor Plus device (11 chips, no chip 11). Zantor_HD does not write or format it; use Zantor_Plus.";

// "Can't write the read-back file FILE."
std::string ReadBackFileText(const std::string& file);

// The connected chip holds no formatted system area (an erased, new chip).
std::string NotFormattedText(int chip);
// "Clip #N already exists. Try other." for the 0-based clip.
std::string ClipExistsText(int clip);
// "Clip 1" .. "Logo": the medium as the window's radio buttons name it.
const char* MediumName(WhatMedia medium);
// The stopped write of the 0-based clip on the medium was made from other sources than
// those open now.
std::string SourcesChangedText(int clip, const char* medium);
// A replace whose tables stopped between the chips of the medium: some chips list the new
// clip, the others still the old one.
std::string PartlyReplacedText(int clip, const char* medium);
// "Frame N of FILE cannot be read. You can continue later."
std::string FrameUnreadableText(int sourceFrame, const std::string& file);

// The AUDIO message for a reader's audio that the device cannot play; nothing when the
// reader has no audio or its audio is 16-bit stereo PCM at 48000 Hz.
std::optional<std::string> AudioProblem(bool hasAudio, const WaveFormat& format);

// "Res: 1920x1080, 25 fps", "Length: 100 frames, 4 sec", "Occupied: 200 blocks".
std::vector<std::string> VideoInfoLines(std::int32_t width, std::int32_t height, std::int32_t frameRate,
                                        std::int64_t frameCount);
// "Rate: 48000 hz", "Bits: 16", "Channels: 2 (stereo)"; or "No audio".
std::vector<std::string> AudioInfoLines(bool hasAudio, const WaveFormat& format);

// ", writing clip, speed-1.23 MB/Sec, remaining time - 12 sec" after the base text.
std::string WriteSpeedText(const std::string& base, double megabytesPerSecond, double secondsLeft);
// base + ", reading clip, speed-1.23 MB/Sec" for `bytes` read in `elapsedMs` (0 counts as 1).
std::string ReadSpeedText(const std::string& base, std::int64_t elapsedMs, std::int64_t bytes);
// "Writing... 45%" for frame n of a clip of `frames` frames.
std::string PercentTitle(const char* verb, int n, int frames);
// "Writing... 45%" for a percent of the whole command.
std::string PercentTitle(const char* verb, int percent);

}  // namespace zantor::hd
