#include "plus_station/PlusWriteWorkflow.h"

#include "media/MediaController.h"
#include "platform/IniFile.h"
#include "platform/Operator.h"
#include "plus_flash/TFlash.h"
#include "plus_pipeline/AviPipeline.h"
#include "plus_pipeline/PlusConversion.h"
#include "plus_pipeline/TTgaProc.h"
#include "plus_station/ContinueRecorder.h"
#include "plus_station/PlusStation.h"

namespace zantor::plus {

std::string ReplaceQuestion(int media) { return "Media " + std::to_string(media) + " is stored. Replace it?"; }

std::optional<int> ParseMediaNumber(const std::string& text, int entries) {
  const int number = platform::StrToIntDef(text, 1) - 1;
  if (number < 0 || number >= entries) return std::nullopt;
  return number;
}

std::optional<int> PlusWriteWorkflow::AskMediaNumber() {
  TFlash& flash = *station_.flash_;
  const int free = flash.Fat().FirstFreeEntry();
  if (free < 0) {
    last_ = PipelineResult::Failed(WriteReason::NoFreeEntry);
    return std::nullopt;
  }

  const auto typed = station_.person_.AskText("", WriteText::kNumberPrompt, std::to_string(free + 1));
  if (!typed) return std::nullopt;
  const auto media = ParseMediaNumber(*typed, flash.EntryCount());
  if (!media) return std::nullopt;
  if (flash.Fat().IsStored(*media)) {
    // Writing over a stored media would lose it without a word and leave its blocks
    // allocated under the new clip's number: ask, and free them first.
    if (!station_.person_.AskYesNo(ReplaceQuestion(*media + 1))) return std::nullopt;
    if (!station_.DeleteAndSave(*media)) return std::nullopt;
  }
  return media;
}

void PlusWriteWorkflow::Write(bool raw) {
  PlusStation& s = station_;
  last_ = PipelineResult::Failed(WriteReason::NotStarted);
  if (!s.flash_ || s.Busy() || s.channel_ < 0) return;
  s.cancelRequested_ = false;
  // A cancel the person asked for before this write is not this write's.
  operatorCancelBefore_ = s.person_.CancelRequested();
  // Blocks are allocated from the table in memory; after a link loss or a failed write it
  // is not the device's, and allocating from it could overwrite the table's own blocks.
  const bool tableReadNow = !s.TableKnown();
  if (!s.EnsureTable() || !s.ChannelWritable()) return;
  TFlash& flash = *s.flash_;

  int media = -1;
  const ContinueState recorded = s.settings_.Continue();
  std::optional<std::uint32_t> firstPage;
  if (recorded.Channel == s.channel_) {
    s.continueFrame_ = recorded.Frame;
    if (s.continueFrame_ >= 0 && !s.person_.AskYesNoTitled(WriteText::kContinueTitle, WriteText::kContinueQuestion))
      s.continueFrame_ = -1;
    media = recorded.Clip;
    firstPage = s.settings_.ContinueFirstPage();
  } else {
    s.continueFrame_ = -1;
  }
  if (s.continueFrame_ >= 0 && (media < 0 || media >= flash.EntryCount())) s.continueFrame_ = -1;
  // A continue joins the frames already on the device only if the channel is as the stopped
  // write left it; another host may have written on it or formatted it since it was read.
  if (s.continueFrame_ >= 0 && !tableReadNow) {
    s.tableKnown_ = false;
    if (!s.EnsureTable() || !s.ChannelWritable()) return;
  }
  // The number now holds a clip that begins elsewhere: written since the stop, it is not
  // the interrupted one, and continuing would take it over.
  if (s.continueFrame_ >= 0 && firstPage && flash.Fat().IsStored(media) &&
      flash.Fat().Directory()[static_cast<std::size_t>(media)].FirstPage() != *firstPage)
    s.continueFrame_ = -1;
  // A continue reads the kind of source the interrupted write read, whichever page is
  // shown now: other sources would not give the frames already on the device.
  source_ = raw ? WriteSource::Raw : s.page_ == StationPage::Avi ? WriteSource::Avi : WriteSource::Tga;
  if (s.continueFrame_ >= 0 && recorded.Source != WriteSource::Unknown) source_ = recorded.Source;

  if (s.continueFrame_ < 0) {
    const auto asked = AskMediaNumber();
    if (!asked) return;
    media = *asked;
    RecordNewWrite(media);
  } else if (flash.Fat().IsStored(media)) {
    // The table save of the interrupted write reached the chip the channel is read from:
    // the media is listed with the blocks it was given. Free them so that the replay takes
    // the same blocks again.
    flash.Fat().DeleteClip(media);
  }

  s.SetLock(LockKind::Write);
  // A continue links onto the frames already written only where its replayed allocation
  // lands on them; if the channel's table changed since the stop (another clip written,
  // a delete, a format), frame 0 says so before anything is sent, and the clip is written
  // anew under its number.
  flash.ExpectFirstPage(s.continueFrame_ > 0 ? firstPage : std::nullopt);
  PipelineResult result = RecordedRun(media);
  if (result.Reason == WriteReason::AllocationChanged) {
    s.continueFrame_ = -1;
    RecordNewWrite(media);
    result = RecordedRun(media);
  }
  flash.ExpectFirstPage(std::nullopt);
  // The table in memory now holds what the write allocated.
  s.tableKnown_ = false;
  if (result.Ok()) {
    if (flash.WriteChannelTable(s.channel_)) {
      s.tableKnown_ = true;
      s.settings_.SetContinueFrame(-1);
      s.continueFrame_ = -1;
    } else {
      // The frames are on the device; the continue state stays so that the next write
      // saves the table without converting the clip again.
      result = PipelineResult::Failed(WriteReason::TableNotSaved);
    }
  }
  s.SetLock(LockKind::None);
  last_ = result;

  if (!result.Ok()) {
    s.person_.ShowMessage(result.Code() != 0 ? WriteText::kWrongChannel : WriteText::kWriteFailed);
    flash.Fat().ClearEntry(media);
  }
  s.RefreshChannel();
  s.SetProgress(s.progressMaximum_, s.progressMaximum_);
}

PipelineResult PlusWriteWorkflow::RecordedRun(int media) {
  ContinueRecorder recorder(station_.settings_);
  recorder_ = &recorder;
  const PipelineResult result = RunPipeline(source_, media);
  recorder_ = nullptr;
  return result;
}  // the last block boundary reached is stored

void PlusWriteWorkflow::RecordNewWrite(int media) {
  PlusStation& s = station_;
  s.settings_.SetContinue({s.channel_, media, -1, source_});
  s.settings_.SetContinueFirstPage(std::nullopt);
}

PipelineResult PlusWriteWorkflow::RunPipeline(WriteSource source, int media) {
  PlusStation& s = station_;
  TFlash* flash = s.flash_.get();
  const ProgressCallback progress = [this](int, int frame, const ClipHeader& header, auto, auto, auto, TFlash* f) {
    return Progress(frame, header, f != nullptr);
  };
  if (source == WriteSource::Raw) {
    const auto file = s.person_.ChooseOpenFile(WriteText::kRawFilter, s.workDir_);
    if (!file) return PipelineResult::Failed(WriteReason::NotStarted);
    s.workDir_ = file->parent_path();
    return WriteRawFile(*file, s.channel_, media, flash, progress);
  }
  if (source == WriteSource::Avi) {
    ClipHeader header = AviClipHeader(s.layerMode_, s.loop_, s.Reader(SourceSlot::Fill));
    const AviSources sources{s.Reader(SourceSlot::Fill), s.Reader(SourceSlot::Alpha), s.Reader(SourceSlot::Wipe)};
    return WriteAviClip(std::nullopt, s.channel_, media, header, sources, flash, s.continueFrame_, progress);
  }
  TTgaProc& tga = *s.tga_;
  tga.PrepareHeader(s.channel_, tga.FileCapacity(), s.loop_);
  return tga.WriteTgaClip(s.channel_, media, s.continueFrame_, progress);
}

bool PlusWriteWorkflow::Progress(int frame, const ClipHeader& header, bool toDevice) {
  PlusStation& s = station_;
  if (frame < 0 || frame >= header.Frames) return false;
  s.SetProgress(frame, header.Frames);
  if (source_ == WriteSource::Tga && frame >= s.continueFrame_) s.TgaPreviewOfWrite(frame);
  if (!toDevice) return true;
  if (frame % TFlash::kFramesPerBlock == 0) {
    if (recorder_) {
      recorder_->Record(frame, s.flash_->ClipFirstPage());
    } else {
      s.settings_.SetContinueFirstPage(s.flash_->ClipFirstPage());
      s.settings_.SetContinueFrame(frame);
    }
  }
  s.person_.Pump();
  if (s.person_.CancelRequested() && !operatorCancelBefore_) {
    operatorCancelBefore_ = true;
    s.cancelRequested_ = true;
  }
  if (s.cancelRequested_) {
    s.cancelRequested_ = false;
    return false;
  }
  return true;
}

void PlusWriteWorkflow::MakeRawFile() {
  PlusStation& s = station_;
  last_ = PipelineResult::Failed(WriteReason::NotStarted);
  if (s.Busy()) return;
  source_ = WriteSource::Avi;
  const auto file = s.person_.ChooseSaveFile(WriteText::kRawFilter, s.workDir_);
  if (!file) return;
  s.workDir_ = file->parent_path();
  ClipHeader header = AviClipHeader(s.layerMode_, s.loop_, s.Reader(SourceSlot::Fill));
  const AviSources sources{s.Reader(SourceSlot::Fill), s.Reader(SourceSlot::Alpha), s.Reader(SourceSlot::Wipe)};
  s.person_.SetWaitCursor(true);
  const ProgressCallback progress = [this](int, int frame, const ClipHeader& h, auto, auto, auto, TFlash*) {
    return Progress(frame, h, false);
  };
  last_ = WriteAviClip(*file, -1, -1, header, sources, nullptr, 0, progress);
  s.person_.SetWaitCursor(false);
  if (!last_.Ok()) s.person_.ShowMessage(WriteText::kConvertFailed);
  s.SetProgress(s.progressMaximum_, s.progressMaximum_);
}

}  // namespace zantor::plus
