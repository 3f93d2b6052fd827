#include "plus_station/PlusWriteWorkflow.h"

#include <algorithm>

#include "media/MediaController.h"
#include "media/SourceProblems.h"
#include "platform/IniFile.h"
#include "platform/Operator.h"
#include "plus_flash/TFlash.h"
#include "plus_pipeline/AviPipeline.h"
#include "plus_pipeline/PlusConversion.h"
#include "plus_pipeline/TTgaProc.h"
#include "plus_station/ContinueRecorder.h"
#include "plus_station/PlusStation.h"
#include "plus_station/StationTexts.h"
#include "plus_station/TgaPreview.h"

namespace zantor::plus {

using platform::Outcome;
using platform::Result;

namespace {

// What a pipeline's ending means to the person and to a caller.
Result ResultOf(WriteReason reason) {
  switch (reason) {
    case WriteReason::Done: return Result::Done;
    case WriteReason::WrongChannel: return Result::WrongChannel;
    case WriteReason::NoSource: return Result::SourceMissing;
    case WriteReason::SourceBusy: return Result::Busy;
    case WriteReason::SourceUnreadable:
    case WriteReason::BadFrame: return Result::SourceUnreadable;
    case WriteReason::FileFailed: return Result::FileFailed;
    case WriteReason::ResumeNotAtBlock:
    case WriteReason::AllocationChanged: return Result::SourceChanged;
    case WriteReason::TableNotLoaded: return Result::NotFormatted;
    case WriteReason::ChannelFull:
    case WriteReason::NoFreeEntry: return Result::NoSpace;
    case WriteReason::LinkSilent: return Result::DeviceLost;
    case WriteReason::ChipRefused: return Result::ChipRefused;
    case WriteReason::Cancelled: return Result::Cancelled;
    case WriteReason::AlreadyWritten: return Result::Done;
    case WriteReason::NotStarted: return Result::Declined;
    case WriteReason::TableNotSaved: return Result::TableNotSaved;
  }
  return Result::NotConfirmed;
}

}  // namespace

std::string ReplaceQuestion(int media) { return "Media " + std::to_string(media) + " is stored. Replace it?"; }

std::optional<int> ParseMediaNumber(const std::string& text, int entries) {
  const int number = platform::StrToIntDef(text, 1) - 1;
  if (number < 0 || number >= entries) return std::nullopt;
  return number;
}

std::optional<int> PlusWriteWorkflow::AskMediaNumber(Outcome& stopped) {
  TFlash& flash = *station_.flash_;
  const int free = flash.Fat().FirstFreeEntry();
  if (free < 0) {
    last_ = PipelineResult::Failed(WriteReason::NoFreeEntry);
    stopped = station_.Ended(Result::NoSpace);
    return std::nullopt;
  }

  stopped = station_.Ended(Result::Declined);
  const auto typed = station_.person_.AskText(platform::Ask::ClipNumber, "", WriteText::kNumberPrompt, std::to_string(free + 1));
  if (!typed) return std::nullopt;
  const auto media = ParseMediaNumber(*typed, flash.EntryCount());
  if (!media) {
    stopped = station_.Ended(Result::InvalidNumber);
    return std::nullopt;
  }
  // Writing over a stored media would lose it without a word: ask. The old media stays
  // listed until the table that lists the new one is saved (ReserveReplaced).
  if (flash.Fat().IsStored(*media) &&
      !station_.person_.AskYesNo(platform::Ask::ReplaceClip, ReplaceQuestion(*media + 1)))
    return std::nullopt;
  return media;
}

Outcome PlusWriteWorkflow::Write(bool raw) {
  PlusStation& s = station_;
  last_ = PipelineResult::Failed(WriteReason::NotStarted);
  if (!s.flash_ || s.Busy() || s.channel_ < 0) return s.Ended(Result::Busy);
  const PlusStation::CommandScope command(s);
  s.cancelRequested_ = false;
  // A cancel the person asked for before this write is not this write's.
  operatorCancelBefore_ = s.person_.CancelRequested();
  // Blocks are allocated from the table in memory; after a link loss or a failed write it
  // is not the device's, and allocating from it could overwrite the table's own blocks.
  const bool tableReadNow = !s.TableKnown();
  if (Outcome ready = s.ChannelReady(); !ready.Done()) return ready;
  // The continue state lives in the settings file: a file that cannot be written would
  // lose an interruption, and a finished write would look failed. Said before anything.
  if (const auto problem = s.settings_.WriteProblem()) {
    Outcome unwritable = s.Ended(Result::SettingsUnwritable);
    unwritable.message = std::string(WriteText::kWriteFailed) + "\n" + std::string(CauseText(unwritable.result)) + "\n" + *problem;
    s.person_.ShowMessage(unwritable.message);
    return unwritable;
  }
  TFlash& flash = *s.flash_;

  int media = -1;
  std::optional<FatEntry> listed;  // the interrupted write's clip, listed already
  const ContinueState recorded = s.settings_.TakeContinue(s.channel_);
  std::optional<std::uint32_t> firstPage;
  if (recorded.Channel == s.channel_) {
    s.continueFrame_ = recorded.Frame;
    if (s.continueFrame_ >= 0 && !s.person_.AskYesNoTitled(platform::Ask::ContinueOrNew, WriteText::kContinueTitle, WriteText::kContinueQuestion))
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
    if (Outcome ready = s.ChannelReady(); !ready.Done()) return ready;
  }
  // The number now holds a clip that begins elsewhere: written since the stop, it is not
  // the interrupted one, and continuing would take it over; unless it is the clip the
  // interrupted write replaces, still listed because that write never saved its table.
  const std::optional<std::uint32_t> replaces = s.settings_.ContinueReplaces();
  const auto storedFirst = [&]() -> std::optional<std::uint32_t> {
    if (!flash.Fat().IsStored(media)) return std::nullopt;
    return flash.Fat().Directory()[static_cast<std::size_t>(media)].FirstPage();
  };
  const bool replacedStillListed = s.continueFrame_ >= 0 && replaces && storedFirst() == replaces;
  if (s.continueFrame_ >= 0 && firstPage && storedFirst() && storedFirst() != firstPage && !replacedStillListed)
    s.continueFrame_ = -1;
  // A continue reads the kind of source the interrupted write read, whichever page is
  // shown now: other sources would not give the frames already on the device.
  source_ = raw ? WriteSource::Raw : s.page_ == StationPage::Avi ? WriteSource::Avi : WriteSource::Tga;
  // Sources of another kind opened for a continue are not the interrupted write's: taking
  // the recorded ones instead would write what the person did not give.
  const bool shownOpen = source_ == WriteSource::Raw ||
                         (source_ == WriteSource::Avi ? std::ranges::any_of(s.readers_, [](const auto& r) { return r != nullptr; })
                                                      : s.tga_ && s.tga_->FileCount() > 0);
  if (s.continueFrame_ >= 0 && recorded.Source != WriteSource::Unknown && recorded.Source != source_ && shownOpen) {
    s.continueFrame_ = -1;
    s.person_.ShowMessage(WriteText::kSourcesChanged);
    return s.Ended(Result::SourceChanged, std::string(WriteText::kSourcesChanged));
  }
  if (s.continueFrame_ >= 0 && recorded.Source != WriteSource::Unknown) source_ = recorded.Source;
  if (source_ == WriteSource::Avi) {
    if (auto refused = RefuseShortSources()) return *refused;
  }
  // A continue joins frames of the files the interrupted write read: with other files (or
  // the same files edited since) the clip would hold two sources.
  if (s.continueFrame_ >= 0 && !s.settings_.ContinueSources().empty() &&
      s.settings_.ContinueSources() != SourcesFingerprint()) {
    s.continueFrame_ = -1;
    s.person_.ShowMessage(WriteText::kSourcesChanged);
    return s.Ended(Result::SourceChanged, std::string(WriteText::kSourcesChanged));
  }

  // Every image is read before anything is asked or written: a broken one, or one whose
  // depth the channel cannot key, met at its frame would leave the frames before it on
  // the device, and a continue point inside the sequence.
  if (source_ == WriteSource::Tga)
    if (Outcome unfit = CheckTgaSequence(); !unfit.Done()) return unfit;

  replaced_.clear();
  replacedFirstPage_.reset();
  if (s.continueFrame_ < 0) {
    Outcome stopped;
    const auto asked = AskMediaNumber(stopped);
    if (!asked) return stopped;
    media = *asked;
    // Blocks are allocated from the table in memory and it is saved afterwards: after the
    // dialogs it must still be the device's (read again if anything made it unknown).
    const bool storedWhenAsked = flash.Fat().IsStored(media);
    if (Outcome ready = s.ChannelReady(); !ready.Done()) return ready;
    if (flash.Fat().IsStored(media) && !storedWhenAsked &&
        !s.person_.AskYesNo(platform::Ask::ReplaceClip, ReplaceQuestion(media + 1)))
      return s.Ended(Result::Declined);
    ReserveReplaced(media);
    RecordNewWrite(media);
  } else if (replacedStillListed) {
    ReserveReplaced(media);
  } else if (flash.Fat().IsStored(media)) {
    // The table save of the interrupted write reached the chip the channel is read from:
    // the media is listed with the blocks it was given, and whole. Its blocks are freed in
    // memory so that the replay retraces them; frame 0 then tells whether the listed clip
    // is the one this write makes (nothing left to write) before any page is touched.
    listed = flash.Fat().Directory()[static_cast<std::size_t>(media)];
    flash.Fat().DeleteClip(media);
  }

  s.SetLock(LockKind::Write);
  // A continue links onto the frames already written only where its replayed allocation
  // lands on them; if the channel's table changed since the stop (another clip written,
  // a delete, a format), frame 0 says so before anything is sent, and the clip is written
  // anew under its number.
  flash.ExpectFirstPage(s.continueFrame_ > 0 ? firstPage : std::nullopt);
  flash.ExpectListed(listed);
  PipelineResult result = RecordedRun(media);
  // The table in memory lost the listed clip for the replay: the device's is read again.
  const auto tableAgain = [&]() -> std::optional<Outcome> {
    s.tableKnown_ = false;
    if (Outcome ready = s.ChannelReady(); !ready.Done()) {
      flash.ExpectFirstPage(std::nullopt);
      s.SetLock(LockKind::None);
      last_ = PipelineResult::Failed(WriteReason::TableNotLoaded);
      return ready;
    }
    return std::nullopt;
  };
  if (result.Reason == WriteReason::AllocationChanged && listed) {
    // The clip listed under the number is not the interrupted write's: it is replaced
    // like any stored media, never written over.
    if (auto stopped = tableAgain()) return *stopped;
    ReserveReplaced(media);
  }
  if (result.Reason == WriteReason::AllocationChanged) {
    s.continueFrame_ = -1;
    RecordNewWrite(media);
    result = RecordedRun(media);
  }
  flash.ExpectFirstPage(std::nullopt);
  flash.ExpectListed(std::nullopt);
  if (result.Reason == WriteReason::AlreadyWritten) {
    // The interrupted write had ended; only its record was left, and nothing was sent.
    // Its table save may have reached only some of the channel's chips: the table is
    // saved again below, and the record cleared with it.
    if (auto stopped = tableAgain()) return *stopped;
    const bool same = flash.Fat().IsStored(media) && flash.Fat().Directory()[static_cast<std::size_t>(media)] == *listed;
    result = same ? PipelineResult{} : PipelineResult::Failed(WriteReason::AllocationChanged);
  }
  // The table in memory now holds what the write allocated.
  s.tableKnown_ = false;
  if (result.Ok()) {
    // The replaced media's blocks are freed by the same save that lists the new one.
    flash.Fat().FreeBlocks(replaced_, media);
    if (flash.WriteChannelTable(s.channel_)) {
      s.tableKnown_ = true;
      s.settings_.SetContinueFrame(-1);
      s.settings_.SetContinueReplaces(std::nullopt);
      s.continueFrame_ = -1;
    } else {
      // The frames are on the device; the continue state stays so that the next write
      // saves the table without converting the clip again.
      result = PipelineResult::Failed(WriteReason::TableNotSaved);
    }
  }
  s.SetLock(LockKind::None);
  last_ = result;
  return Finish(result, media);
}

std::optional<Outcome> PlusWriteWorkflow::RefuseShortSources() {
  PlusStation& s = station_;
  for (const SourceSlot slot : {SourceSlot::Fill, SourceSlot::Alpha, SourceSlot::Wipe}) {
    if (static_cast<int>(slot) > s.layerMode_) break;
    const MediaController* reader = s.Reader(slot);
    if (reader == nullptr || !reader->CutShort()) continue;
    if (!s.person_.AskYesNo(platform::Ask::AcceptShortSource, CutShortQuestion(s.SourcePath(slot), *reader)))
      return s.Ended(Result::SourceUnreadable, CutShortText(s.SourcePath(slot), *reader));
  }
  return std::nullopt;
}

Outcome PlusWriteWorkflow::Finish(PipelineResult result, int media) {
  PlusStation& s = station_;
  TFlash& flash = *s.flash_;
  s.EndProgress();
  Outcome outcome;
  if (!result.Ok()) {
    outcome = s.Ended(ResultOf(result.Reason));
    // The window's message, and on its second line what stopped the write.
    outcome.message = result.Code() != 0 ? WriteText::kWrongChannel : WriteText::kWriteFailed;
    if (const std::string_view cause = CauseText(outcome.result); !cause.empty() && result.Code() == 0)
      outcome.message += "\n" + std::string(cause);
    s.person_.ShowMessage(outcome.message);
    flash.Fat().ClearEntry(media);
  }
  const int frames = result.Ok() ? flash.Fat().Directory()[static_cast<std::size_t>(media)].Frames() : -1;
  s.RefreshChannel();
  s.SetProgress(s.progressMaximum_, s.progressMaximum_);
  if (result.Ok()) {
    // The table read back after the save must list the clip as it was written.
    const bool listed = s.TableKnown() && flash.Fat().IsStored(media) &&
                        flash.Fat().Directory()[static_cast<std::size_t>(media)].Frames() == frames;
    if (listed) {
      outcome.slot = s.channel_;
      outcome.frames = frames;
      s.ReportEnd(platform::ProgressKind::Write, frames);
    } else {
      s.person_.ShowMessage(WriteText::kNotConfirmed);
      outcome = s.Ended(Result::NotConfirmed, std::string(WriteText::kNotConfirmed));
    }
  }
  outcome.clip = media;
  return outcome;
}

Outcome PlusWriteWorkflow::CheckTgaSequence() {
  PlusStation& s = station_;
  if (!s.tga_) return Outcome::Of(Result::Done);
  TTgaProc& tga = *s.tga_;
  Outcome outcome = Outcome::Of(Result::Done);
  const auto name = [&tga](int i) { return tga.FileNames()[static_cast<std::size_t>(i)]; };
  const auto unreadable = [&](std::string detail) {
    outcome = s.Ended(Result::SourceUnreadable);
    outcome.message = std::string(WriteText::kWriteFailed) + "\n" + std::string(CauseText(outcome.result)) + "\n" + detail;
  };
  int width = 0, height = 0;
  for (int i = 0; i < tga.FileCount() && outcome.Done(); ++i) {
    if (!tga.LoadFrame(i)) {
      unreadable(name(i));
    } else if (const std::string_view note = TgaDepthNote(s.layerMode_, tga.Image().PixelDepth); !note.empty()) {
      outcome = s.Ended(Result::SourceUnreadable, std::string(note));
    } else if (i == 0) {
      width = tga.Image().Width;
      height = tga.Image().Height;
    } else if (tga.Image().Width != width || tga.Image().Height != height) {
      // A frame of another size would be stored unscaled in a corner of the picture.
      unreadable(TgaSizeText(name(i), tga.Image().Width, tga.Image().Height, name(0), width, height));
    }
  }
  if (tga.FileCount() > 0) tga.LoadFrame(0);
  if (!outcome.Done()) s.person_.ShowMessage(outcome.message);
  return outcome;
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
  s.settings_.SetContinueReplaces(replacedFirstPage_);
  s.settings_.SetContinueSources(SourcesFingerprint());
}

std::string PlusWriteWorkflow::SourcesFingerprint() const {
  const PlusStation& s = station_;
  namespace fs = std::filesystem;
  std::string print;
  const auto add = [&print](const fs::path& file) {
    std::error_code error;
    const auto size = fs::file_size(file, error);
    const auto time = fs::last_write_time(file, error).time_since_epoch().count();
    print += file.string() + "|" + std::to_string(error ? 0 : size) + "|" + std::to_string(error ? 0 : time) + ";";
  };
  if (source_ == WriteSource::Avi) {
    for (std::size_t i = 0; i < kSourceSlots; ++i)
      if (s.readers_[i]) add(s.paths_[i]);
  } else if (source_ == WriteSource::Tga && s.tga_) {
    for (const std::string& name : s.tga_->FileNames()) add(s.tga_->Folder() / name);
  }
  // A raw file is chosen after the question, and its own header says what it holds.
  return print;
}

void PlusWriteWorkflow::ReserveReplaced(int media) {
  const FAT& fat = station_.flash_->Fat();
  if (!fat.IsStored(media)) return;
  replaced_ = fat.BlocksOf(media);
  replacedFirstPage_ = fat.Directory()[static_cast<std::size_t>(media)].FirstPage();
}

PipelineResult PlusWriteWorkflow::RunPipeline(WriteSource source, int media) {
  PlusStation& s = station_;
  TFlash* flash = s.flash_.get();
  const ProgressCallback progress = [this](int, int frame, const ClipHeader& header, auto, auto, auto, TFlash* f) {
    return Progress(frame, header, f != nullptr);
  };
  if (source == WriteSource::Raw) {
    const auto file = s.person_.ChooseOpenFile(platform::Ask::RawFile, WriteText::kRawFilter, s.workDir_);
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
  s.ReportStep(toDevice ? platform::ProgressKind::Write : platform::ProgressKind::Convert, frame + 1, header.Frames);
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

Outcome PlusWriteWorkflow::MakeRawFile() {
  PlusStation& s = station_;
  last_ = PipelineResult::Failed(WriteReason::NotStarted);
  if (s.Busy()) return s.Ended(Result::Busy);
  source_ = WriteSource::Avi;
  const auto file = s.person_.ChooseSaveFile(platform::Ask::RawTarget, WriteText::kRawFilter, s.workDir_);
  if (!file) return s.Ended(Result::Declined);
  s.workDir_ = file->parent_path();
  ClipHeader header = AviClipHeader(s.layerMode_, s.loop_, s.Reader(SourceSlot::Fill));
  const AviSources sources{s.Reader(SourceSlot::Fill), s.Reader(SourceSlot::Alpha), s.Reader(SourceSlot::Wipe)};
  s.person_.SetWaitCursor(true);
  const ProgressCallback progress = [this](int, int frame, const ClipHeader& h, auto, auto, auto, TFlash*) {
    return Progress(frame, h, false);
  };
  last_ = WriteAviClip(*file, -1, -1, header, sources, nullptr, 0, progress);
  s.person_.SetWaitCursor(false);
  s.EndProgress();
  std::string message;
  if (!last_.Ok()) {
    message = WriteText::kConvertFailed;
    s.person_.ShowMessage(message);
  }
  s.SetProgress(s.progressMaximum_, s.progressMaximum_);
  Outcome outcome = Outcome::Of(ResultOf(last_.Reason), message);
  outcome.slot = s.channel_;
  if (outcome.Done()) outcome.frames = header.Frames;
  return outcome;
}

}  // namespace zantor::plus
