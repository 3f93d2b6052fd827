#include "cli/HdTool.h"

#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>

#include "cli/Interrupt.h"
#include "cli/SentPages.h"
#include "cli/Warnings.h"
#include "hd_clipstore/FrameLayout.h"
#include "hd_memory/VK_FLASH.h"
#include "hd_station/HdMaintenance.h"
#include "hd_station/HdReadBack.h"
#include "hd_station/HdStation.h"
#include "hd_station/HdWriter.h"
#include "hd_station/SafeWrite.h"
#include "hd_viewer/ClipViewer.h"
#include "hd_viewer/ColourSource.h"
#include "link/ITF_VK.h"
#include "media/MediaController.h"

namespace zantor::cli {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kTakeOverQuestion = "Take the device control?";
constexpr std::int64_t kFrameBytes = 73 * 8192;

hd::WhatMedia MediumOf(int slot) { return static_cast<hd::WhatMedia>(slot); }
const hd::MediumChips& ChipsOfSlot(int slot) { return hd::ChipsOf(MediumOf(slot)); }
int FirstChip(int slot) { return ChipsOfSlot(slot).chips[0]; }

// Files an export reads back into the work folder; removed when it ends, however it ends.
class WorkFiles {
 public:
  WorkFiles() = default;
  WorkFiles(const WorkFiles&) = delete;
  WorkFiles& operator=(const WorkFiles&) = delete;
  ~WorkFiles() {
    for (const fs::path& file : files_) {
      std::error_code ignored;
      if (!file.empty()) fs::remove(file, ignored);
    }
  }
  fs::path& Add() { return files_.emplace_back(); }
  const fs::path& At(std::size_t i) const { return files_[i]; }

 private:
  std::deque<fs::path> files_;  // stable addresses for Add()
};

int BlocksOf(const hd::ChipLayout& layout, int index) {
  int blocks = 0;
  for (int b = static_cast<int>(hd::kFirstClipBlock); b < static_cast<int>(hd::kBlocksPerChip); ++b) {
    const hd::BlockEntry entry = layout.BlockMap().At(b);
    if (entry.Allocated() && !entry.Bad() && !entry.System() && entry.ClipIndex() == index) ++blocks;
  }
  return blocks;
}

}  // namespace

HdTool::HdTool(Context& ctx) : ctx_(ctx) {}

HdTool::~HdTool() {
  station_.reset();
  session_.reset();  // gives the control claim back
}

std::optional<ExitCode> HdTool::Open(const std::string& command, std::optional<int>) {
  ctx_.op.Answer(QuestionAnswer{kTakeOverQuestion, ctx_.global.takeOver ? std::optional(true) : std::nullopt,
                                "--take-over (another program holds the device)"});
  session_ = std::make_unique<ITF_VK>(ctx_.target.address, ctx_.target.port, ctx_.op);
  if (session_->TerminationRequested()) return PersonOutcome(ctx_, command).value_or(ExitCode::Usage);
  if (session_->Ping() < 0)
    return ctx_.Fail(command, ExitCode::DeviceSilent, "the device at " + ctx_.target.Text() + " is not answering");
  hd::HdStationOptions options;
  options.settlePause = std::chrono::milliseconds(0);
  station_ = std::make_unique<hd::HdStation>(*session_, ctx_.op, options);
  return std::nullopt;
}

ExitCode HdTool::DeviceFailure(const std::string& command, const std::string& text) {
  if (session_->Ping() < 0)
    return ctx_.Fail(command, ExitCode::DeviceSilent, "the device at " + ctx_.target.Text() + " stopped answering");
  return ctx_.Fail(command, ExitCode::Failed, text);
}

bool HdTool::SelectMedium(int medium) {
  station_->SelectMedium(MediumOf(medium));
  return station_->Connected();
}

void HdTool::FollowProgress(const std::string& verb, int total) {
  // The writer and the read-back set the bar to a frame before they move it.
  ctx_.FollowProgress([this, verb] { return verb + " chip " + std::to_string(station_->CurrentChip()); }, total,
                      kFrameBytes, "frames", Context::Position::InHand);
}

ExitCode HdTool::Status() {
  VK_FLASH& flash = session_->Flash();
  json chips = json::array();
  std::string human = "device " + ctx_.target.Text() + " (hd): answering\n";
  for (int chip = 0; chip < hd::kChipCount; ++chip) {
    std::array<std::uint8_t, 4> id{};
    const bool read = flash.SelectChip(chip) && flash.ReadId(id);
    chips.push_back({{"chip", chip}, {"id", read ? HexBytes(id) : ""}});
    human += "  chip " + std::to_string(chip) + ": " + (read ? HexBytes(id) : "no answer") + "\n";
  }
  json counters = {{"C", session_->PingConfirms()},
                   {"S", session_->SendFailures()},
                   {"R", session_->ReadFailures()},
                   {"B", flash.CorrectedBits()}};
  human += "  counters: C-" + std::to_string(session_->PingConfirms()) + " S-" + std::to_string(session_->SendFailures()) +
           " R-" + std::to_string(session_->ReadFailures()) + " B-" + std::to_string(flash.CorrectedBits());
  ctx_.Emit({{"command", "status"}, {"device", ctx_.target.Text()}, {"link", "ok"}, {"chips", chips}, {"counters", counters}},
            ExitCode::Done, human);
  return ExitCode::Done;
}

ExitCode HdTool::List(std::optional<int> medium) {
  ExitCode worst = ExitCode::Done;
  for (int m = medium.value_or(0); m <= medium.value_or(3); ++m) {
    const std::string name = SlotName(Generation::Hd, m);
    if (!station_->ConnectChip(FirstChip(m))) {
      worst = Worse(worst, DeviceFailure("list", "the first chip of " + name + " could not be read"));
      continue;
    }
    const hd::ChipLayout& layout = station_->Layout();
    json clips = json::array();
    std::string human = name + " (chip " + std::to_string(FirstChip(m)) + ")\n";
    for (const int index : layout.StoredIndices()) {
      const hd::DirectoryEntry& e = layout.Entry(index);
      const int blocks = BlocksOf(layout, index);
      clips.push_back({{"number", index + 1}, {"frames", e.Frames}, {"source_frames", e.SourceFrames},
                       {"kind", e.Kind}, {"audio", e.Audio == 1}, {"blocks", blocks}, {"comment", e.CommentText()}});
      char line[96];
      std::snprintf(line, sizeof line, "  %3d  %5d frames  %-8s %6d blocks  ", index + 1, e.Frames,
                    e.Audio == 1 ? "audio" : "no audio", blocks);
      human += line + e.CommentText() + "\n";
    }
    const int free = layout.CountFreeBlocks();
    human += "  free blocks: " + std::to_string(free);
    ctx_.Emit({{"command", "list"}, {"medium", name}, {"chip", FirstChip(m)}, {"clips", clips}, {"free_blocks", free}},
              ExitCode::Done, human);
  }
  return worst;
}

bool HdTool::SameClipStored(const WriteRequest& request) {
  if (!request.number || !SelectMedium(request.slot)) return false;
  const int index = *request.number - 1;
  if (!station_->Layout().IsStored(index)) return false;
  const hd::DirectoryEntry stored = station_->Layout().Entry(index);
  if (request.loop) station_->SetLoop(*request.loop);
  station_->LoadFillSource(request.fill);
  const std::string comment = request.comment.value_or(hd::SafeWrite::kNoComment);
  const std::string text = stored.CommentText();
  const bool sameComment = text.size() >= comment.size() + 3 &&
                           text.compare(text.size() - comment.size() - 3, std::string::npos, " - " + comment) == 0;
  return stored.Frames == station_->Frames() && (stored.Audio == 1) == station_->FillAudio() &&
         stored.SourceFrames == station_->SourceFrames() && sameComment;
}

bool HdTool::NeedsFullFormat(int medium) {
  const hd::MediumChips& chips = ChipsOfSlot(medium);
  for (int i = 0; i < chips.count; ++i)
    if (!station_->ConnectChip(chips.chips[static_cast<std::size_t>(i)]) || station_->Layout().CountFreeBlocks() == 0)
      return true;
  return false;
}

bool HdTool::PendingWrite(int medium, int number) {
  platform::IniFile ini(hd::kSettingsFile);
  const hd::SafeWrite safeWrite(ini);
  return safeWrite.Active() && safeWrite.WhatMedia() == medium && safeWrite.ClipNum() == number - 1;
}

ExitCode HdTool::Write(const WriteRequest& request) {
  const std::string name = SlotName(Generation::Hd, request.slot);
  CliOperator& op = ctx_.op;
  op.Answer(PromptAnswer{hd::HdWriter::kNumberPrompt,
                         request.number ? std::optional(std::to_string(*request.number)) : std::nullopt});
  op.Answer(PromptAnswer{hd::HdWriter::kCommentPrompt, request.comment});
  op.Answer(QuestionAnswer{hd::HdStation::kContinueQuestion, request.continueWrite,
                           "--continue or --new (a write on this device was interrupted)"});
  op.Answer(QuestionAnswer{hd::HdMaintenance::kDeleteQuestion, true, ""});

  {
    platform::IniFile ini(hd::kSettingsFile);
    const hd::SafeWrite pending(ini);
    if (pending.Active() && !request.continueWrite)
      return ctx_.Fail("write", ExitCode::Usage,
                       "a write of clip " + std::to_string(pending.ClipNum() + 1) + " on " +
                           SlotName(Generation::Hd, pending.WhatMedia()) +
                           " was interrupted: give --continue or --new (finish it, or write anew)");
    if (!pending.Active() && request.continueWrite == true)
      return ctx_.Fail("write", ExitCode::Failed, "there is no interrupted write to continue");
    if (pending.Active() && request.continueWrite == true) ctx_.progress.ResumeAt(pending.Frame());
  }
  if (!SelectMedium(request.slot)) return DeviceFailure("write", "the first chip of " + name + " could not be read");
  if (request.loop) station_->SetLoop(*request.loop);
  station_->SetTimecode(request.timecode);
  station_->LoadFillSource(request.fill);
  if (!request.alpha.empty()) station_->LoadAlphaSource(request.alpha);
  if (!request.wipe.empty()) station_->LoadWipeSource(request.wipe);
  if (station_->Frames() <= 0) return ctx_.Fail("write", ExitCode::Failed, request.fill.string() + " holds no video that can be read");
  std::optional<std::string> soundNote;
  if (const MediaController* fill = station_->Reader(hd::SourceSlot::Fill))
    soundNote = SoundNotUsed(fill->HasAudio(), fill->AudioFormat(), station_->FillAudio());

  if (request.number && station_->Layout().IsStored(*request.number - 1) && request.continueWrite != true) {
    if (!request.replace)
      return ctx_.Fail("write", ExitCode::Failed,
                       "clip " + std::to_string(*request.number) + " is stored on " + name + "; give --replace to write over it");
    station_->SelectByKey(*request.number - 1);
    station_->DeleteCommand();
    if (station_->Layout().IsStored(*request.number - 1)) return DeviceFailure("write", "the stored clip could not be deleted");
  }

  SentPages sent(hd::kFirstClipBlock * hd::kPagesPerBlock);
  if (request.verify) session_->Flash().SetPageTap([&sent](int chip, std::uint32_t row, std::span<const std::uint8_t> bytes, bool coded) {
    sent.Record(chip, row, bytes, coded);
  });
  const bool hold = request.slot == 2 || (request.slot < 2 && !station_->Loop());
  FollowProgress(name + " writing", station_->Frames() + (hold ? hd::HdWriter::kHoldFrames : 0));
  const std::size_t said = op.Messages().size();
  station_->WriteCommand();
  session_->Flash().SetPageTap({});

  platform::IniFile ini(hd::kSettingsFile);
  const hd::SafeWrite after(ini);
  const int clip = station_->ClipIndex();
  // The write ends by reading the medium's first chip again: a device that stops answering
  // just then has the clip all the same.
  const bool shown = station_->Connected() && station_->Layout().IsStored(clip);
  const bool written = !after.Active() && (station_->WriteCompleted() || shown);
  ctx_.StopProgress(written);
  if (!op.MissingOptions().empty()) return *PersonOutcome(ctx_, "write");
  if (!written) {
    if (InterruptRequested())
      return ctx_.Fail("write", ExitCode::Interrupted,
                       "interrupted; the write is kept: " + request.resumeHint);
    const auto messages = op.MessagesSince(said);
    for (const std::string& m : messages)
      if (m == hd::HdWriter::kNoSpace || m == hd::HdWriter::kNoMemory)
        return ctx_.Fail("write", ExitCode::NoSpace, "not enough free space on " + name);
    return DeviceFailure("write", messages.empty() ? "the write did not complete" : messages.back());
  }
  const int frames = shown ? station_->Layout().Entry(clip).Frames : station_->Frames();
  json result = {{"command", "write"}, {"medium", name}, {"number", clip + 1}, {"frames", frames}};
  std::string human = name + ": clip " + std::to_string(clip + 1) + " written (" + std::to_string(frames) + " frames)";
  if (!shown) AddWarning(result, human, "device_silent_after_write", "the device stopped answering after the write");
  if (soundNote) AddWarning(result, human, "no_sound", request.fill.string() + ": " + *soundNote);
  ExitCode code = ExitCode::Done;
  if (request.verify) code = Verify(sent, result, human);
  ctx_.Emit(result, code, human);
  return code;
}

ExitCode HdTool::Verify(const SentPages& sent, json& result, std::string& human) {
  VK_FLASH& flash = session_->Flash();
  int selected = -1;
  const auto read = [&](int chip, std::uint32_t row, std::span<std::uint8_t, 8192> page, bool decode) {
    if (chip != selected) {
      if (selected >= 0) flash.SetChipActive(false);
      if (!flash.SelectChip(chip) || !flash.SetChipActive(true)) return false;
      selected = chip;
    }
    return flash.ReadPage(page, row, decode);
  };
  const VerifyReport report = sent.Check(read, [&flash] { return flash.CorrectedBits(); });
  if (selected >= 0) flash.SetChipActive(false);
  return AddVerifyReport(report, result, human);
}

ExitCode HdTool::Delete(int medium, int number) {
  const std::string name = SlotName(Generation::Hd, medium);
  if (!SelectMedium(medium)) return DeviceFailure("delete", "the first chip of " + name + " could not be read");
  if (!station_->Layout().IsStored(number - 1))
    return ctx_.Fail("delete", ExitCode::Failed, "no clip " + std::to_string(number) + " on " + name);
  ctx_.op.Answer(QuestionAnswer{hd::HdMaintenance::kDeleteQuestion, true, ""});
  station_->SelectByKey(number - 1);
  station_->DeleteCommand();
  if (!station_->Connected() || station_->Layout().IsStored(number - 1))
    return DeviceFailure("delete", "clip " + std::to_string(number) + " could not be deleted");
  ctx_.Emit({{"command", "delete"}, {"medium", name}, {"number", number}}, ExitCode::Done,
            name + ": clip " + std::to_string(number) + " deleted");
  return ExitCode::Done;
}

ExitCode HdTool::Format(int medium, bool full) {
  const std::string name = SlotName(Generation::Hd, medium);
  station_->SelectMedium(MediumOf(medium));
  ctx_.op.Answer(QuestionAnswer{hd::HdMaintenance::kFormatQuestion, true, ""});
  ctx_.FollowProgress([this, name] { return name + " formatting chip " + std::to_string(station_->CurrentChip()); },
                      static_cast<int>(hd::kBlocksPerChip), 0, "blocks");
  station_->FormatCommand(!full);
  ctx_.StopProgress();
  // Every chip of the medium must now read as an empty, formatted chip.
  const hd::MediumChips& chips = ChipsOfSlot(medium);
  for (int i = 0; i < chips.count; ++i) {
    const int chip = chips.chips[static_cast<std::size_t>(i)];
    if (!station_->ConnectChip(chip) || !station_->Layout().StoredIndices().empty() ||
        station_->Layout().CountFreeBlocks() == 0)
      return DeviceFailure("format", "chip " + std::to_string(chip) + " of " + name + " could not be formatted" +
                                         (full ? "" : " (a chip never formatted needs --full)"));
  }
  station_->ConnectChip(chips.chips[0]);
  const int free = station_->Layout().CountFreeBlocks();
  ctx_.Emit({{"command", "format"}, {"medium", name}, {"full", full}, {"free_blocks", free}}, ExitCode::Done,
            name + ": formatted" + (full ? " (full)" : " (quick)") + ", " + std::to_string(free) + " free blocks");
  return ExitCode::Done;
}

ExitCode HdTool::Cue(int medium, int number) {
  const std::string name = SlotName(Generation::Hd, medium);
  if (!station_->ConnectChip(FirstChip(medium))) return DeviceFailure("cue", "the first chip of " + name + " could not be read");
  const int entry = station_->FindByKey(number - 1);
  if (entry < 0) return ctx_.Fail("cue", ExitCode::Failed, "no clip " + std::to_string(number) + " on " + name);
  station_->StripClick(entry, true);
  if (station_->SelectedEntry() != entry) return DeviceFailure("cue", "clip " + std::to_string(number) + " could not be cued");
  ctx_.Emit({{"command", "cue"}, {"medium", name}, {"number", number}}, ExitCode::Done,
            name + ": clip " + std::to_string(number) + " cued");
  return ExitCode::Done;
}

std::optional<ExitCode> HdTool::ReadBack(int chip, int index, fs::path& file) {
  if (!station_->ConnectChip(chip)) return DeviceFailure("export", "chip " + std::to_string(chip) + " could not be read");
  if (!station_->Layout().IsStored(index))
    return ctx_.Fail("export", ExitCode::Failed, "no clip " + std::to_string(index + 1) + " on chip " + std::to_string(chip));
  station_->SelectByKey(index);
  FollowProgress("reading", station_->Layout().Entry(index).Frames);
  const auto readBack = station_->ViewCommand();
  ctx_.StopProgress(readBack.has_value());
  if (InterruptRequested()) return ctx_.Fail("export", ExitCode::Interrupted, "interrupted");
  if (!readBack) return DeviceFailure("export", "clip " + std::to_string(index + 1) + " could not be read back");
  file = readBack->path;
  return std::nullopt;
}

ExitCode HdTool::Export(const ExportRequest& request) {
  const std::string name = SlotName(Generation::Hd, request.slot);
  const hd::MediumChips& chips = ChipsOfSlot(request.slot);
  const int first = chips.chips[0];
  const int chip = request.chip.value_or(first);
  bool inMedium = false;
  for (int i = 0; i < chips.count; ++i) inMedium |= chips.chips[static_cast<std::size_t>(i)] == chip;
  if (!inMedium) return ctx_.Fail("export", ExitCode::Usage, "--chip " + std::to_string(chip) + " is not a chip of " + name);
  const int index = request.number - 1;
  viewer::ExportResult result = viewer::ExportResult::Failed;
  std::string cause;
  int frames = 0;
  const viewer::ExportOptions options{ExportCodec(request)};
  if (!request.colour) {
    fs::path file;
    if (auto failed = ReadBack(chip, index, file)) return *failed;
    viewer::ClipViewer clipViewer(ctx_.op, viewer::ViewerTag(chip, index), MediumOf(request.slot), file);
    clipViewer.Show();
    frames = clipViewer.FrameCount();
    ctx_.FollowProgress([] { return std::string("exporting"); }, frames, 0);
    result = clipViewer.ExportVideo(request.out, options);
    cause = clipViewer.LastCause();
    clipViewer.Close();
  } else {
    // The two read-back files go on every way out, a failed or interrupted read included.
    WorkFiles work;
    if (auto failed = ReadBack(first, index, work.Add())) return *failed;
    if (auto failed = ReadBack(first + 1, index, work.Add())) return *failed;
    const viewer::ReadBackFile luma(work.At(0)), chroma(work.At(1));
    viewer::ColourSource source = viewer::ColourSource::DevicePicture(luma, chroma);
    frames = source.Frames();
    if (source.Complete()) {
      ctx_.FollowProgress([] { return std::string("exporting"); }, frames, 0);
      const viewer::ExportOutcome outcome = viewer::ExportVideo(source, request.out, options, ctx_.op);
      result = outcome.result;
      cause = outcome.cause;
    }
  }
  ctx_.StopProgress();
  if (result == viewer::ExportResult::Cancelled || InterruptRequested())
    return ctx_.Fail("export", ExitCode::Interrupted, "interrupted; " + request.out.string() + " was not written");
  if (result != viewer::ExportResult::Saved)
    return ctx_.Fail("export", ExitCode::Failed,
                     request.out.string() + " could not be written" + (cause.empty() ? "" : ": " + cause));
  ctx_.Emit({{"command", "export"}, {"medium", name}, {"number", request.number}, {"chip", chip},
             {"colour", request.colour}, {"frames", frames}, {"file", fs::absolute(request.out).string()}},
            ExitCode::Done, name + ": clip " + std::to_string(request.number) + " exported to " + request.out.string());
  return ExitCode::Done;
}

}  // namespace zantor::cli
