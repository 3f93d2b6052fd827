#include "hd_station/HdWriter.h"

#include <algorithm>
#include <optional>
#include <thread>

#include "hd_clipstore/FrameConversion.h"
#include "hd_station/FrameMaker.h"
#include "hd_station/HdMaintenance.h"
#include "hd_station/HdStation.h"
#include "hd_station/StationTexts.h"
#include "media/MediaController.h"
#include "media/SourceProblems.h"
#include "platform/LittleEndian.h"

namespace zantor::hd {
namespace {

using platform::Outcome;
using platform::Result;

// The source whose pictures a chip stores.
SourceSlot SlotOfChip(int chip) {
  const PictureSource source = kChipRoles.at(static_cast<std::size_t>(chip)).source;
  return source == PictureSource::Alpha ? SourceSlot::Alpha : source == PictureSource::Wipe ? SourceSlot::Wipe : SourceSlot::Fill;
}

// Clears the running state on every way out of a chip write.
class RunScope {
 public:
  RunScope(ChipLayout& layout, bool& running, int& frame, platform::Operator& op)
      : layout_(layout), running_(running), frame_(frame), op_(op) {}
  ~RunScope() {
    // A write that stopped before its system area was stored forgets its blocks.
    if (layout_.ChipWriteOpen()) layout_.AbandonChipWrite();
    running_ = false;
    frame_ = -1;
    op_.SetWaitCursor(false);
  }
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;

 private:
  ChipLayout& layout_;
  bool& running_;
  int& frame_;
  platform::Operator& op_;
};

}  // namespace

HdWriter::HdWriter(HdStation& station)
    : station_(station),
      safeWrite_(station.ini_),
      progress_(station.DataDir() / kProgressFileName),
      snapshot_(station.DataDir() / kChipSnapshotName),
      meter_([&station] {
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(station.options_.clockMs()));
      }) {}

Outcome HdWriter::WriteCommand(bool replace) {
  HdStation& s = station_;
  replace_ = replace;
  const WriteChoice choice = safeWrite_.Active() ? s.options_.writeChoice() : WriteChoice::WriteNew;
  if (choice == WriteChoice::Keep) return s.Ended(Result::Declined);
  if (choice != WriteChoice::Continue) return WriteMedium();
  // The frames of the continued write are those of the stopped one.
  s.loop_ = safeWrite_.Loop();
  s.timecode_ = safeWrite_.TimeCode();
  const int medium = safeWrite_.WhatMedia();
  s.SelectMedium(medium >= 0 && medium <= 3 ? static_cast<WhatMedia>(medium) : WhatMedia::Clip1);
  // Frames of other files would be joined to the stopped write's: it stays as it is.
  if (!HasStoppedWriteSources()) {
    s.clipIndex_ = safeWrite_.ClipNum();
    const std::string text = SourcesChangedText(s.clipIndex_, MediumName(s.medium_));
    s.op_.ShowMessage(text);
    s.SetIdle();
    return s.Ended(Result::SourceChanged, text);
  }
  s.Connect();
  s.resumeMode_ = true;
  Outcome outcome = WriteMedium();
  s.resumeMode_ = false;
  return outcome;
}

SourceRecords HdWriter::OpenSources() const {
  const HdStation& s = station_;
  SourceRecords records;
  for (const SourceSlot slot : {SourceSlot::Fill, SourceSlot::Alpha, SourceSlot::Wipe}) {
    const MediaController* reader = s.Reader(slot);
    if (!s.SourceVisible(slot) || reader == nullptr) continue;
    const int frames = slot == SourceSlot::Fill ? s.sourceFrames_ : static_cast<int>(reader->FrameCount());
    records[static_cast<std::size_t>(slot)] = SourceRecord::Of(s.SourceFile(slot), frames);
  }
  return records;
}

bool HdWriter::HasStoppedWriteSources() const {
  const SourceRecords open = OpenSources();
  // A record without its fill (made before sources were recorded) names no source.
  return open[0].has_value() && open == safeWrite_.Sources();
}

std::optional<std::string> HdWriter::MissingSource() const {
  const HdStation& s = station_;
  if (s.frames_ <= 0) return std::nullopt;  // the first chip says "Invalid clip."
  const bool needsAlpha = s.medium_ == WhatMedia::SuperWipe || s.medium_ == WhatMedia::Logo;
  if (needsAlpha && s.Reader(SourceSlot::Alpha) == nullptr) return kNoAlpha;
  if (s.medium_ == WhatMedia::SuperWipe && s.Reader(SourceSlot::Wipe) == nullptr) return kNoWipe;
  return std::nullopt;
}

Outcome HdWriter::WriteMedium() {
  HdStation& s = station_;
  if (auto refused = RefuseSources()) {
    s.SetIdle();
    return *refused;
  }
  if (const auto missing = MissingSource()) {
    s.op_.ShowMessage(*missing);
    s.SetIdle();
    return s.Ended(Result::SourceMissing, *missing);
  }
  const MediumChips& chips = ChipsOf(s.medium_);
  const MediaKind kind = MediaKindOf(s.medium_);
  mediumComment_.clear();
  chipCount_ = chips.count;
  holdTables_ = s.resumeMode_ ? safeWrite_.Replace() : replace_;
  held_.clear();
  meter_.Reset();
  Outcome outcome;
  int done = 0;
  for (int i = 0; i < chips.count && outcome.Done(); ++i) {
    chipOrdinal_ = i;
    nextChip_ = i + 1 < chips.count ? chips.chips[static_cast<std::size_t>(i + 1)] : -1;
    // A chip whose system area could not be read is never written.
    if (!s.ConnectChip(chips.chips[static_cast<std::size_t>(i)])) {
      outcome = s.Ended(Result::DeviceLost, kDeviceSilent);
      break;
    }
    s.SetBusy();
    outcome = WriteChip(kind, i == 0 ? -1 : s.clipIndex_);
    if (outcome.Done()) ++done;
  }
  nextChip_ = -1;
  // A held chip is complete only once its table lists the clip.
  if (outcome.Done() && holdTables_) outcome = StoreHeldTables(s.clipIndex_, done);
  held_.clear();
  if (outcome.Done()) outcome = ConfirmStored(s.clipIndex_, s.frames_);
  outcome.slot = static_cast<int>(s.medium_);
  outcome.clip = s.clipIndex_;
  outcome.chipsDone = done;
  if (outcome.frames < 0) outcome.frames = s.frames_;
  s.SetIdle();
  return outcome;
}

std::optional<Outcome> HdWriter::RefuseSources() {
  HdStation& s = station_;
  for (const SourceSlot slot : {SourceSlot::Fill, SourceSlot::Alpha, SourceSlot::Wipe}) {
    if (!s.SourceVisible(slot)) continue;
    const std::string& unreadable = s.SourceOf(slot).unreadable;
    if (!unreadable.empty()) {
      s.op_.ShowMessage(unreadable);
      return s.Ended(Result::SourceUnreadable, unreadable);
    }
    // A file cut short is written only as the shorter clip the person accepts.
    const MediaController* reader = s.Reader(slot);
    if (reader == nullptr || !reader->CutShort()) continue;
    if (!s.op_.AskYesNo(platform::Ask::AcceptShortSource, CutShortQuestion(s.SourceFile(slot), *reader)))
      return s.Ended(Result::SourceUnreadable, CutShortText(s.SourceFile(slot), *reader));
  }
  return std::nullopt;
}

Outcome HdWriter::ConfirmStored(int clip, int frames) {
  HdStation& s = station_;
  const MediumChips& chips = ChipsOf(s.medium_);
  // The last chip read is the medium's first, which the window shows after a write.
  for (int i = chips.count - 1; i >= 0; --i) {
    const bool read = s.ConnectChip(chips.chips[static_cast<std::size_t>(i)]);
    if (!read || !s.layout_.IsStored(clip) || s.layout_.Entry(clip).Frames != frames) {
      s.op_.ShowMessage(kNotConfirmed);
      return s.Ended(Result::NotConfirmed, kNotConfirmed);
    }
  }
  Outcome done;
  done.frames = frames;
  return done;
}

void HdWriter::SaveFailed() {
  if (!warning_.empty()) return;
  warning_ = kProgressNotSaved;
  station_.SetStatus(station_.statusText_ + warning_);
}

void HdWriter::ReportProgress(const ChipPlan& plan, int done) {
  const std::int64_t perChip = plan.total;
  const platform::ProgressEvent event{platform::ProgressKind::Write, static_cast<int>(station_.medium_), plan.chip,
                                      chipOrdinal_ * perChip + done, chipCount_ * perChip,
                                      static_cast<std::int64_t>(kFrameBytes), false};
  meter_.Add(event);
  station_.op_.ReportProgress(event);
}

Outcome HdWriter::WriteChip(MediaKind kind, int givenIndex) {
  HdStation& s = station_;
  ChipPlan plan;
  plan.chip = s.currentChip_;

  // 1. The previews go back to frame 0 and settle.
  s.TrackBarChange(0);
  if (s.options_.settlePause.count() > 0) std::this_thread::sleep_for(s.options_.settlePause);
  if (!s.loadedChip_) return s.Ended(Result::DeviceLost, kDeviceSilent);

  // 2 .. 4. What a stopped write left, or the number and comment of a new one.
  if (Outcome asked = AskClip(plan.chip, givenIndex, plan); !asked.Done()) return asked;
  if (!s.resumeMode_ && givenIndex == -1) {
    if (Outcome dropped = DropPartlyReplaced(plan.chip); !dropped.Done()) return dropped;
    if (Outcome cleared = ClearPartialNumber(plan.clip); !cleared.Done()) return cleared;
    // Connecting the chips again left the window idle; the write goes on.
    s.SetBusy();
  }
  // An earlier chip of a continued write counts only while it holds the clip; one that no
  // longer does (formatted or deleted since) is written anew. A replace lists nothing before
  // its last frame, so its earlier chips are always written anew.
  if (s.resumeMode_ && !holdTables_ && plan.chip < safeWrite_.Chip() && s.layout_.IsStored(plan.clip)) return {};
  // A replace stopped while its tables were being stored: a chip that lists the new clip is
  // done (its frames are not written again, nor its clip taken for the one to replace).
  if (s.resumeMode_ && holdTables_ && s.layout_.IsStored(plan.clip)) {
    const auto tables = safeWrite_.Tables();
    const auto first = tables.find(plan.chip);
    if (first != tables.end() && first->second == s.layout_.Entry(plan.clip).FirstPage) return {};
  }

  // 5 .. 10.
  if (Outcome planned = PlanChip(kind, plan); !planned.Done()) return planned;

  // 11 .. 13.
  s.op_.SetProgress(0, plan.frames - 1);
  s.op_.SetWaitCursor(true);
  warning_.clear();
  ChipLayout& layout = s.layout_;
  chipSum_ = layout.SystemAreaChecksum();
  layout.BeginChipWrite(plan.replacing ? plan.clip : -1);
  // A stopped write is given up only here, when the new one begins: a prompt cancelled or
  // a write refused before this point leaves it to be continued.
  if (!s.resumeMode_) {
    progress_.Delete();
    if (!safeWrite_.ForgetTables()) SaveFailed();
  }
  if (!plan.continuing && !snapshot_.Save(layout)) SaveFailed();
  if (!safeWrite_.Begin({plan.clip, plan.storedComment, static_cast<int>(s.medium_), plan.chip,
                         layout.SystemAreaChecksum(), s.loop_, s.timecode_, OpenSources(),
                         s.resumeMode_ ? safeWrite_.Replace() : replace_}))
    SaveFailed();
  s.wrappers_.ClaimFlash();
  s.running_ = true;
  s.cancelVisible_ = true;
  s.Redraw(StationPart::Busy);
  RunScope scope(layout, s.running_, s.currentFrame_, s.op_);

  FrameRecipe recipe{plan.chip, s.medium_, plan.frames, plan.wrap, s.timecode_, s.fillAudio_,
                     QSize(s.fillWidth_, s.fillHeight_)};
  FrameMaker maker(recipe, s.Reader(SlotOfChip(plan.chip)));
  if (Outcome written = WriteFrames(kind, plan, maker); !written.Done()) return Stopped(plan, std::move(written));

  // 15.
  return StoreEntry(kind, plan, maker);
}

Outcome HdWriter::AskClip(int chip, int givenIndex, ChipPlan& plan) {
  HdStation& s = station_;
  plan.clip = safeWrite_.ClipNum();
  s.clipIndex_ = plan.clip;
  if (s.resumeMode_) return {};
  // A fresh write asks for number and comment on the medium's first chip.
  std::string number = std::to_string(s.layout_.FirstFreeIndex() + 1);
  std::string comment = SafeWrite::kNoComment;
  if (IsFirstChipOfMedium(chip)) {
    const auto typed = s.op_.AskText(platform::Ask::ClipNumber, "", kNumberPrompt, number);
    if (!typed) return s.Ended(Result::Declined);
    number = *typed;
  }
  plan.clip = platform::StrToIntDef(number, 1) - 1;
  if (IsFirstChipOfMedium(chip)) {
    const auto typed = s.op_.AskText(platform::Ask::Comment, "", kCommentPrompt, comment);
    if (!typed) return s.Ended(Result::Declined);
    comment = *typed;
    // The chips of one clip carry the comment settled on the medium's first chip, so a
    // continued write stores what an uninterrupted one does.
    mediumComment_ = s.options_.today() + " - " + comment;
  }
  if (givenIndex != -1) plan.clip = givenIndex;
  s.clipIndex_ = plan.clip;
  return {};
}

Outcome HdWriter::DropPartlyReplaced(int chip) {
  HdStation& s = station_;
  // A new write gives up the stopped one. A replace stopped between two chips' tables left a
  // number that is neither clip and that nothing can finish any more: it is taken off the
  // chips, or the medium would go on listing a clip mixed from two.
  if (!safeWrite_.Active() || !safeWrite_.Replace() || safeWrite_.Tables().empty()) return {};
  const auto medium = static_cast<WhatMedia>(safeWrite_.WhatMedia());
  const auto listing = s.ListMedium(medium);
  if (!listing) return s.Ended(Result::DeviceLost, kDeviceSilent);
  if (listing->partlyReplaced >= 0) {
    const MediumChips& chips = ChipsOf(medium);
    for (int i = 0; i < chips.count; ++i) {
      if (!s.ConnectChip(chips.chips[static_cast<std::size_t>(i)])) return s.Ended(Result::DeviceLost, kDeviceSilent);
      if (!s.maintenance_->DeleteClipOnChip(listing->partlyReplaced)) {
        s.ShowDisconnected();
        return s.Ended(Result::TableNotSaved, kDeviceSilent);
      }
    }
  }
  if (!s.ConnectChip(chip)) return s.Ended(Result::DeviceLost, kDeviceSilent);
  return {};
}

Outcome HdWriter::ClearPartialNumber(int clip) {
  HdStation& s = station_;
  // The stopped write's own clip is for it to finish, or for a replace.
  if (clip < 0 || clip >= kDirectoryEntries || clip == s.PendingClip(s.medium_)) return {};
  const auto listing = s.ListMedium(s.medium_);
  if (!listing) return s.Ended(Result::DeviceLost, kDeviceSilent);
  if (!std::binary_search(listing->partial.begin(), listing->partial.end(), clip)) return {};
  const MediumChips& chips = ChipsOf(s.medium_);
  for (int i = chips.count - 1; i >= 0; --i) {
    if (!s.ConnectChip(chips.chips[static_cast<std::size_t>(i)])) return s.Ended(Result::DeviceLost, kDeviceSilent);
    if (!s.maintenance_->DeleteClipOnChip(clip)) {
      s.ShowDisconnected();
      return s.Ended(Result::TableNotSaved, kDeviceSilent);
    }
  }
  if (!s.loadedChip_) return s.Ended(Result::DeviceLost, kDeviceSilent);
  return {};
}

Outcome HdWriter::PlanChip(MediaKind kind, ChipPlan& plan) {
  HdStation& s = station_;
  platform::Operator& op = s.op_;
  ChipLayout& layout = s.layout_;
  if (s.frames_ <= 0) {
    op.ShowMessage(kInvalidClip);
    return s.Ended(Result::SourceUnreadable, kInvalidClip);
  }
  plan.storedComment = s.resumeMode_ || mediumComment_.empty() ? safeWrite_.Comment() : mediumComment_;
  if (plan.clip < 0 || plan.clip >= kDirectoryEntries) {
    op.ShowMessage(kInvalidClipNumber);
    return s.Ended(Result::InvalidNumber, kInvalidClipNumber);
  }

  // Continuing on the chip where the write stopped: its directory and map must be those
  // the write found, or the copy kept of them; otherwise the chip is written anew.
  // A chip the stopped write had not begun has no checksum and is written in full.
  const auto savedSum = safeWrite_.LayoutSum();
  const bool stoppedHere = s.resumeMode_ && plan.chip == safeWrite_.Chip();
  plan.continuing = stoppedHere && savedSum.has_value();
  if (plan.continuing && layout.SystemAreaChecksum() != *savedSum && !snapshot_.RestoreInto(layout, *savedSum)) {
    plan.continuing = false;
  }
  if (stoppedHere && !plan.continuing && (savedSum.has_value() || safeWrite_.LayoutChanged())) op.ShowMessage(kChipChanged);
  if (s.resumeMode_ && !plan.continuing) progress_.Delete();

  plan.replacing = layout.IsStored(plan.clip) && (s.resumeMode_ ? safeWrite_.Replace() : replace_);
  if (layout.IsStored(plan.clip) && !plan.replacing) {
    const std::string text = ClipExistsText(plan.clip);
    op.ShowMessage(text);
    return s.Ended(Result::ClipExists, text);
  }
  plan.hold = (kind == MediaKind::Clip && !s.loop_) || kind == MediaKind::SuperWipe;
  plan.wrap = (kind == MediaKind::Clip && s.loop_) || kind == MediaKind::Logo;
  plan.frames = s.frames_;
  plan.total = plan.frames + (plan.hold ? kHoldFrames : 0);
  if (layout.CountFreeBlocks() < 2 * plan.total) {
    op.ShowMessage(kNoSpace);
    return s.Ended(Result::NoSpace, kNoSpace);
  }
  plan.breakPoint = plan.continuing ? safeWrite_.Frame() : 0;
  return {};
}

Outcome HdWriter::WriteFrames(MediaKind kind, const ChipPlan& plan, FrameMaker& maker) {
  HdStation& s = station_;
  platform::Operator& op = s.op_;
  const int medium = static_cast<int>(s.medium_);
  const std::string base = s.statusText_;
  // Pages go to the device only when not continuing or when the progress file does not
  // show them written; a frame is converted whenever its pages are written (a lost
  // progress file then rewrites more, never garbage).
  const auto writing = [&](int n) { return !s.resumeMode_ || !progress_.Covers(medium, plan.chip, n); };
  const auto converting = [&](int n) {
    return n >= plan.breakPoint || n == ThumbnailFrameIndex(plan.frames) || writing(n);
  };
  // A continued chip counts from its break point: the frames before it pass without being
  // written, and would make the speed look many times the wire's.
  ReportProgress(plan, plan.breakPoint);
  FramePipeline pipeline(maker);
  std::span<const std::uint8_t> pages;
  std::int64_t frameStart = s.options_.clockMs();
  for (int n = 0; n < plan.total; ++n) {
    s.currentFrame_ = n;
    const bool writes = writing(n);
    if (converting(n)) {
      frameStart = s.options_.clockMs();
      if (!pipeline.Take(n, pages)) {
        return Outcome::Of(Result::SourceUnreadable,
                           FrameUnreadableText(maker.SourceIndex(n), s.SourceFile(SlotOfChip(plan.chip)).string()));
      }
      if (n + 1 < plan.total && converting(n + 1)) pipeline.Request(n + 1);
    }
    op.SetProgress(n, plan.frames - 1);
    const Result result = WriteFrame(pages, plan.clip, kind, plan.total, n, writes);
    if (s.Cancelled()) return Outcome::Of(Result::Cancelled, kCanceled);
    if (result == Result::NoSpace) return Outcome::Of(Result::NoSpace, kNoMemory);
    if (result == Result::ChipRefused) return Outcome::Of(Result::ChipRefused, kEraseError);
    if (result != Result::Done) return Outcome::Of(result, kDeviceSilent);
    if (n + 1 > plan.breakPoint) ReportProgress(plan, n + 1);
    if (n < plan.breakPoint && !writes) {
      s.SetStatus(kBreakPoint);
    } else {
      // Speed over the last seconds and time left for the whole medium, once measured;
      // until then from this frame alone.
      const std::int64_t elapsedMs = s.options_.clockMs() - frameStart;
      const auto perSecond = meter_.StepsPerSecond();
      const double framesPerSecond = perSecond ? *perSecond : 1000.0 / static_cast<double>(std::max<std::int64_t>(elapsedMs, 1));
      const auto left = static_cast<double>(meter_.Last().total - meter_.Last().done);
      s.SetStatus(WriteSpeedText(base + warning_, framesPerSecond * static_cast<double>(kFrameBytes) / 1048576.0,
                                 left / std::max(framesPerSecond, 0.001)));
      if (n % 2 == 1 && n >= plan.breakPoint && !safeWrite_.SetFrame(n)) SaveFailed();
    }
    op.SetTitle(PercentTitle("Writing", meter_.Percent()));
    op.Pump();
  }
  s.SetStatus(base);
  return {};
}

Outcome HdWriter::Stopped(const ChipPlan& plan, Outcome outcome) {
  HdStation& s = station_;
  switch (outcome.result) {
    case Result::Cancelled:
    case Result::SourceUnreadable:
      // The device plays nothing half-written.
      s.wrappers_.ReleaseFlash();
      s.CueClip(plan.chip, 0);
      s.op_.ShowMessage(outcome.message);
      break;
    case Result::NoSpace:
      s.wrappers_.ReleaseFlash();
      s.op_.ShowMessage(outcome.message);
      break;
    default:
      // The link or the chip failed: the window shows the device as lost.
      s.ShowDisconnected();
      s.SetIdle();
      if (outcome.result == Result::ChipRefused) s.op_.ShowMessage(outcome.message);
      break;
  }
  return s.Ended(outcome.result, std::move(outcome.message));
}

Outcome HdWriter::StoreEntry(MediaKind kind, const ChipPlan& plan, const FrameMaker& maker) {
  HdStation& s = station_;
  ChipLayout& layout = s.layout_;
  // The clip goes into the directory with its thumbnail.
  s.TrackBarChange(0);
  if (maker.HasThumbnail()) {
    const auto slotBytes = std::span(maker.ThumbnailSlot()).first(kThumbnailBytes);
    std::copy(slotBytes.begin(), slotBytes.end(), layout.Thumbnail(plan.clip).begin());
  }
  DirectoryEntry& entry = layout.Entry(plan.clip);
  entry = DirectoryEntry{};
  entry.FirstPage = firstPage_;
  entry.Width = kStoredWidth;
  entry.Height = kStoredHeight;
  entry.Frames = static_cast<std::uint16_t>(plan.frames);
  entry.Kind = static_cast<std::uint8_t>(kind);
  entry.Audio = s.fillAudio_ ? 1 : 0;
  entry.ClipNumber = static_cast<std::uint16_t>(plan.clip);
  entry.SourceFrames = static_cast<std::uint16_t>(s.sourceFrames_);
  entry.SetComment(plan.storedComment);
  if (holdTables_) {
    // The stored clip stays listed, and keeps its blocks, until every chip has the new frames.
    const auto slot = layout.Thumbnail(plan.clip);
    held_.push_back({plan.chip, chipSum_, layout.PendingMap(), entry, {slot.begin(), slot.end()},
                     plan.replacing ? plan.clip : -1});
    s.wrappers_.ReleaseFlash();
    // The last chip's progress stays: a stop while the tables are stored continues there.
    if (nextChip_ >= 0) {
      if (!safeWrite_.PassTo(nextChip_)) SaveFailed();
      progress_.Delete();
      snapshot_.Delete();
    }
    return {};
  }
  // A system area that did not reach the chip leaves the write resumable.
  if (!layout.WriteSystemArea()) return Stopped(plan, Outcome::Of(Result::TableNotSaved, kDeviceSilent));
  s.wrappers_.ReleaseFlash();
  s.CueClip(plan.chip, plan.clip);
  // The write stays resumable until the medium's last chip is complete.
  if (!(nextChip_ >= 0 ? safeWrite_.PassTo(nextChip_) : safeWrite_.Complete())) SaveFailed();
  progress_.Delete();
  snapshot_.Delete();
  return {};
}

Outcome HdWriter::StoreHeldTables(int clip, int& stored) {
  HdStation& s = station_;
  ChipLayout& layout = s.layout_;
  stored = 0;
  std::map<int, std::uint32_t> firstPages;
  for (const HeldTable& held : held_) firstPages[held.chip] = held.entry.FirstPage;
  if (!safeWrite_.BeginTables(firstPages)) SaveFailed();
  for (const HeldTable& held : held_) {
    // The held blocks are those the chip's table had free when its frames were written.
    bool ok = s.ConnectChip(held.chip) && layout.SystemAreaChecksum() == held.layoutSum;
    if (ok) {
      s.wrappers_.ClaimFlash();
      layout.BeginChipWrite(held.replacedClip);
      layout.PendingMap() = held.pending;
      layout.Entry(clip) = held.entry;
      std::copy(held.thumbnail.begin(), held.thumbnail.end(), layout.Thumbnail(clip).begin());
      ok = layout.WriteSystemArea();
      if (layout.ChipWriteOpen()) layout.AbandonChipWrite();
      s.wrappers_.ReleaseFlash();
    }
    if (!ok) {
      s.ShowDisconnected();
      s.SetIdle();
      // Until one chip lists the new clip, the stored one is whole; after, say what is there.
      if (stored == 0) return s.Ended(Result::TableNotSaved, kDeviceSilent);
      const std::string text = PartlyReplacedText(clip, MediumName(s.medium_));
      s.op_.ShowMessage(text);
      return s.Ended(Result::TableNotSaved, text);
    }
    ++stored;
    s.CueClip(held.chip, clip);
  }
  if (!safeWrite_.Complete()) SaveFailed();
  progress_.Delete();
  snapshot_.Delete();
  return {};
}

Result HdWriter::WriteFrame(std::span<const std::uint8_t> pages, int clip, MediaKind kind, int total, int n,
                            bool writing) {
  HdStation& s = station_;
  ChipLayout& layout = s.layout_;
  const int run = layout.FindFreeRun(static_cast<int>(kFrameBlocks), clip);
  if (run < 0) return Result::NoSpace;
  const std::uint32_t first = FirstPageRowOfBlock(static_cast<std::uint32_t>(run));
  const bool hold = (kind == MediaKind::Clip && !s.loop_) || kind == MediaKind::SuperWipe;
  if (n == 0) firstPage_ = loopTarget_ = first;
  if (hold && n == total - kHoldFrames) loopTarget_ = first;

  for (int b = run; b < run + static_cast<int>(kFrameBlocks); ++b) {
    if (writing && !layout.PrepareBlock(b)) return Result::ChipRefused;
    BlockEntry pending = layout.PendingMap().At(b);
    pending.SetClipIndex(clip);
    pending.SetAllocated(true);
    layout.PendingMap().Set(b, pending);
  }
  std::uint32_t next = loopTarget_;
  if (n != total - 1) {
    const int nextRun = layout.FindFreeRun(static_cast<int>(kFrameBlocks), clip);
    if (nextRun < 0) return Result::NoSpace;
    next = FirstPageRowOfBlock(static_cast<std::uint32_t>(nextRun));
  }
  if (writing) {
    for (std::uint32_t k = 0; k < kFramePages; ++k) {
      // The frame's pages are copied out: the page code works on the copy in place.
      const auto from = pages.subspan(FramePageOffset(k), kPageBytes);
      std::copy(from.begin(), from.end(), page_.begin());
      std::fill(page_.begin() + kPageLinkOffset, page_.end(), 0);
      PutU32LE(page_, kPageLinkOffset, k == kLastFramePage ? next : first + k + 1);
      if (k == kLastFramePage) {
        page_[kFrameEndMarkOffset] = kFrameEndMark;
        if (kind == MediaKind::SuperWipe && n == total - 1) page_[kClipEndMarkOffset] = kClipEndMark;
      }
      if (!s.wrappers_.WriteFlashPage(page_, first + k, true)) return Result::DeviceLost;
    }
    if (!progress_.Save(static_cast<int>(s.medium_), s.currentChip_, n)) SaveFailed();
  }
  return Result::Done;
}

}  // namespace zantor::hd
