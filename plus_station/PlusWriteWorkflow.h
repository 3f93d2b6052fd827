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
#include "plus_pipeline/PipelineResult.h"
#include "plus_station/PlusSettings.h"

namespace zantor {
class MediaController;
}

namespace zantor::plus {

class ContinueRecorder;
class PlusStation;

namespace WriteText {
inline constexpr std::string_view kContinueTitle = "Continue writing?";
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

// Reads the number typed into the prompt: decimal, 1 when it is not a number; the 0-based
// media number, or nothing outside 1 .. entries.
std::optional<int> ParseMediaNumber(const std::string& text, int entries);

class PlusWriteWorkflow {
 public:
  explicit PlusWriteWorkflow(PlusStation& station) : station_(station) {}

  void Write(bool raw);
  void MakeRawFile();
  // How the last Write or MakeRawFile ended (NotStarted before any).
  const PipelineResult& LastResult() const { return last_; }

 private:
  // The media number of a new write, or nothing to stop.
  std::optional<int> AskMediaNumber();
  // The continue state of a write of `media` from frame 0.
  void RecordNewWrite(int media);
  PipelineResult RunPipeline(WriteSource source, int media);
  // RunPipeline with the block boundaries it reaches recorded as the continue point.
  PipelineResult RecordedRun(int media);
  bool Progress(int frame, const ClipHeader& header, bool toDevice);

  PlusStation& station_;
  bool operatorCancelBefore_ = false;
  WriteSource source_ = WriteSource::Unknown;  // of the write running
  ContinueRecorder* recorder_ = nullptr;       // while a write's pipeline runs
  PipelineResult last_ = PipelineResult::Failed(WriteReason::NotStarted);
};

}  // namespace zantor::plus
