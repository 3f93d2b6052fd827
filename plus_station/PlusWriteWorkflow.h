#pragma once
// The "Write" of the Zantor_Plus window: the continue query, the media number prompt, the
// clip header, the window lock, the pipeline of the current page (AVI, TGA sequence or a
// raw file) with its progress callback, the table save and the outcome; and "Make raw
// file". Works on the station's state; the person is asked through its Operator.
//
// The continue state ([Continue] in "Zantor_Plus.ini") names the channel and media of the
// write in progress and the last block boundary its progress reached, so a write that
// was cancelled, failed or lost its device continues there and ends with the same flash
// as an uninterrupted one.
#include <optional>
#include <string>
#include <string_view>

#include "plus_flash/ClipHeader.h"

namespace zantor {
class MediaController;
}

namespace zantor::plus {

class PlusStation;

namespace WriteText {
inline constexpr std::string_view kContinueQuestion = "Continue writing or press 'No' to write new clip";
inline constexpr std::string_view kNumberPrompt = "Enter media number (1.. 100)";
inline constexpr std::string_view kWriteFailed = "Some error occured while writing, try again.";
inline constexpr std::string_view kWrongChannel =
    "File format error. This file is not for this channel. Correct and try again.";
inline constexpr std::string_view kConvertFailed = "Some error occured while converting, may be disk space is low.";
inline constexpr std::string_view kRawFilter = "raw|*.raw";
}  // namespace WriteText

// "Media N is stored. Replace it?" for the 1-based number N.
std::string ReplaceQuestion(int media);

// The clip header of an AVI write: LayerMode, field order 1, coded and half width for
// layer modes 0 and 2, the fill reader's audio flag, frame count and size (0 without a
// reader), loop by layer mode (0: `loop`, 1: always, 2: never), 1920 x 1080 planes and
// stored pictures, the thumbnail size 90 x 72.
ClipHeader FillClipHeader(int layerMode, bool loop, const MediaController* fill);

// Reads the number typed into the prompt: decimal, 1 when it is not a number; the 0-based
// media number, or nothing outside 1 .. entries.
std::optional<int> ParseMediaNumber(const std::string& text, int entries);

class PlusWriteWorkflow {
 public:
  explicit PlusWriteWorkflow(PlusStation& station) : station_(station) {}

  void Write(bool raw);
  void MakeRawFile();

 private:
  // The media number of a new write, or nothing to stop.
  std::optional<int> AskMediaNumber();
  int RunPipeline(bool raw, int media);
  bool Progress(int frame, const ClipHeader& header, bool toDevice);

  PlusStation& station_;
  bool operatorCancelBefore_ = false;
};

}  // namespace zantor::plus
