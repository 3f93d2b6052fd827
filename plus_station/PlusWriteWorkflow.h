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
#include <vector>

#include "plus_flash/ClipHeader.h"
#include "plus_pipeline/PipelineResult.h"
#include "platform/Outcome.h"
#include "plus_station/PlusSettings.h"
#include "plus_station/StationTexts.h"

namespace zantor {
class MediaController;
}

namespace zantor::plus {

class ContinueRecorder;
class PlusStation;


// Reads the number typed into the prompt: decimal, 1 when it is not a number; the 0-based
// media number, or nothing outside 1 .. entries.
std::optional<int> ParseMediaNumber(const std::string& text, int entries);

class PlusWriteWorkflow {
 public:
  explicit PlusWriteWorkflow(PlusStation& station) : station_(station) {}

  // Done only when the channel's table, read back after the save, lists the clip.
  platform::Outcome Write(bool raw);
  platform::Outcome MakeRawFile();
  // How the pipeline of the last Write or MakeRawFile ended (NotStarted before any).
  const PipelineResult& LastResult() const { return last_; }

 private:
  // The media number of a new write, or the outcome that stops it.
  std::optional<int> AskMediaNumber(platform::Outcome& stopped);
  // An AVI source cut short that the person does not accept as the shorter clip:
  // SourceUnreadable, before the number is asked or the table touched.
  std::optional<platform::Outcome> RefuseShortSources();
  // The outcome of a write whose pipeline ended with `result`, checked on the device.
  platform::Outcome Finish(PipelineResult result, int media);
  // The files the running write reads: path, size and modification time of each.
  std::string SourcesFingerprint() const;
  // The continue state of a write of `media` from frame 0.
  void RecordNewWrite(int media);
  // When `media` is stored, keeps its blocks out of the new write's reach (they stay
  // allocated) until the table that lists the new clip frees them.
  void ReserveReplaced(int media);
  PipelineResult RunPipeline(WriteSource source, int media);
  // RunPipeline with the block boundaries it reaches recorded as the continue point.
  PipelineResult RecordedRun(int media);
  // Reads every image of the TGA sequence: a broken one, or a depth the channel cannot
  // take, ends the write before anything is asked (said to the person).
  platform::Outcome CheckTgaSequence();
  bool Progress(int frame, const ClipHeader& header, bool toDevice);

  PlusStation& station_;
  bool operatorCancelBefore_ = false;
  WriteSource source_ = WriteSource::Unknown;  // of the write running
  ContinueRecorder* recorder_ = nullptr;       // while a write's pipeline runs
  std::vector<int> replaced_;                  // blocks of the media the write replaces
  std::optional<std::uint32_t> replacedFirstPage_;
  PipelineResult last_ = PipelineResult::Failed(WriteReason::NotStarted);
};

}  // namespace zantor::plus
