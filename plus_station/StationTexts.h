#pragma once
// Every text the Plus station shows or asks, as the operator knows them. Only the station
// uses them: front ends learn what happened from the commands' outcomes.
#include <string>
#include <string_view>

#include "platform/Outcome.h"
#include "platform/ProgressMeter.h"

namespace zantor::plus {

namespace WriteText {
inline constexpr std::string_view kContinueTitle = "Continue writing?";
inline constexpr std::string_view kContinueQuestion = "Continue writing or press 'No' to write new clip";
inline constexpr std::string_view kNumberPrompt = "Enter media number (1.. 100)";
inline constexpr std::string_view kWriteFailed = "Some error occured while writing, try again.";
inline constexpr std::string_view kWrongChannel =
    "File format error. This file is not for this channel. Correct and try again.";
inline constexpr std::string_view kConvertFailed = "Some error occured while converting, may be disk space is low.";
inline constexpr std::string_view kNotConfirmed =
    "The device does not list the clip after the write. Check the connection and try again.";
inline constexpr std::string_view kSourcesChanged =
    "The interrupted write read other source files (or they were changed since). Open them again to continue it, or "
    "answer No to write a new clip.";
inline constexpr std::string_view kRawFilter = "raw|*.raw";
}  // namespace WriteText

namespace StationText {
inline constexpr std::string_view kNeedFormat = "Need to format the channel.";
inline constexpr std::string_view kOtherGeneration =
    "This is a Zantor HD device (12 chips, its chip 11 answers). Zantor_Plus does not write or format it; use Zantor_HD.";
inline constexpr std::string_view kReadFailed =
    "The channel could not be read from the device; the clips shown are those read before.";
inline constexpr std::string_view kReadFailedNone =
    "The channel could not be read from the device; its clips cannot be shown.";
inline constexpr std::string_view kConfirmDelete = "Are you shure to delete clip?";
inline constexpr std::string_view kDeleteFailed = "The clip could not be deleted on the device; it is still stored.";
inline constexpr std::string_view kConfirmFormat = "Are you shure to format channel?";
inline constexpr std::string_view kFormatFailed = "Some error occured while formating, try again.";
inline constexpr std::string_view kCueFailed = "The device did not take the cue.";
inline constexpr std::string_view kAviFilter = "avi|*.avi";
inline constexpr std::string_view kTgaFilter = "Targa|*.tga";

// "Flash chip 1, 2 of Clip 1 is missing or does not answer. ..."
inline std::string ChipMissing(const std::string& chips, const std::string& channel) {
  return "Flash chip " + chips + " of " + channel + " is missing or does not answer. Nothing will be written to this channel.";
}
}  // namespace StationText

// Status panel 0 during a command: "Writing 12/50 frames  24%  12.34 MB/s  0:14 left"
// (speed and time left once measured).
std::string CommandProgressText(platform::ProgressKind kind, const platform::ProgressMeter& meter);

// The second line of a failed write's message: what stopped it, in the operator's words.
std::string_view CauseText(platform::Result result);

// "f1.tga is 32 x 18, f0.tga is 64 x 36: every image of a sequence has one size."
inline std::string TgaSizeText(const std::string& image, int width, int height, const std::string& first, int firstWidth,
                               int firstHeight) {
  return image + " is " + std::to_string(width) + " x " + std::to_string(height) + ", " + first + " is " +
         std::to_string(firstWidth) + " x " + std::to_string(firstHeight) + ": every image of a sequence has one size.";
}

// "Media N is stored. Replace it?" for the 1-based number N.
std::string ReplaceQuestion(int media);

}  // namespace zantor::plus
