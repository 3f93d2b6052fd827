#include "hd_station/HdWriter.h"

#include <algorithm>
#include <optional>
#include <thread>

#include "hd_clipstore/FrameConversion.h"
#include "hd_station/FrameMaker.h"
#include "hd_station/HdStation.h"
#include "hd_station/StationTexts.h"
#include "platform/LittleEndian.h"

namespace zantor::hd {
namespace {

constexpr const char* kDefaultComment = "No comment";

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
      snapshot_(station.DataDir() / kChipSnapshotName) {}

void HdWriter::WriteCommand() {
  HdStation& s = station_;
  completed_ = false;
  const WriteChoice choice = safeWrite_.Active() ? s.options_.writeChoice() : WriteChoice::WriteNew;
  if (choice != WriteChoice::Continue) {
    WriteMedium();
    return;
  }
  // The frames of the continued write are those of the stopped one.
  s.loop_ = safeWrite_.Loop();
  s.timecode_ = safeWrite_.TimeCode();
  const int medium = safeWrite_.WhatMedia();
  s.SelectMedium(medium >= 0 && medium <= 3 ? static_cast<WhatMedia>(medium) : WhatMedia::Clip1);
  s.Connect();
  s.resumeMode_ = true;
  WriteMedium();
  s.resumeMode_ = false;
}

std::optional<std::string> HdWriter::MissingSource() const {
  const HdStation& s = station_;
  if (s.frames_ <= 0) return std::nullopt;  // the first chip says "Invalid clip."
  const bool needsAlpha = s.medium_ == WhatMedia::SuperWipe || s.medium_ == WhatMedia::Logo;
  if (needsAlpha && s.Reader(SourceSlot::Alpha) == nullptr) return "Open the alpha source first.";
  if (s.medium_ == WhatMedia::SuperWipe && s.Reader(SourceSlot::Wipe) == nullptr) return "Open the wipe source first.";
  return std::nullopt;
}

void HdWriter::WriteMedium() {
  HdStation& s = station_;
  if (const auto missing = MissingSource()) {
    s.op_.ShowMessage(*missing);
    s.SetIdle();
    return;
  }
  const MediumChips& chips = ChipsOf(s.medium_);
  const MediaKind kind = MediaKindOf(s.medium_);
  bool closing = true;
  mediumComment_.clear();
  for (int i = 0; i < chips.count; ++i) {
    nextChip_ = i + 1 < chips.count ? chips.chips[static_cast<std::size_t>(i + 1)] : -1;
    // A chip whose system area could not be read is never written.
    if (!s.ConnectChip(chips.chips[static_cast<std::size_t>(i)])) {
      closing = false;
      break;
    }
    s.SetBusy();
    const int result = WriteChip(kind, i == 0 ? -1 : s.clipIndex_);
    if (result == 0 && i + 1 < chips.count) {
      closing = false;
      break;
    }
  }
  nextChip_ = -1;
  if (closing) s.ConnectChip(chips.chips[0]);
  s.SetIdle();
}

void HdWriter::SaveFailed() {
  if (!warning_.empty()) return;
  warning_ = kProgressNotSaved;
  station_.SetStatus(station_.statusText_ + warning_);
}

int HdWriter::WriteChip(MediaKind kind, int givenIndex) {
  HdStation& s = station_;
  platform::Operator& op = s.op_;
  ChipLayout& layout = s.layout_;
  const int chip = s.currentChip_;
  const int medium = static_cast<int>(s.medium_);

  // 1. The previews go back to frame 0 and settle.
  s.TrackBarChange(0);
  if (s.options_.settlePause.count() > 0) std::this_thread::sleep_for(s.options_.settlePause);
  if (!s.loadedChip_) return 0;

  // 2, 3. What a stopped write left.
  int clip = safeWrite_.ClipNum();
  const std::string savedComment = safeWrite_.Comment();
  const int savedChip = safeWrite_.Chip();
  s.clipIndex_ = clip;
  if (s.resumeMode_ && chip < savedChip) return 1;

  // 4. A fresh write asks for number and comment on the medium's first chip.
  std::string comment = kDefaultComment;
  if (!s.resumeMode_) {
    progress_.Delete();
    std::string number = std::to_string(layout.FirstFreeIndex() + 1);
    if (IsFirstChipOfMedium(chip)) {
      const auto answer = op.AskText("", kNumberPrompt, number);
      if (!answer) return 0;
      number = *answer;
    }
    clip = platform::StrToIntDef(number, 1) - 1;
    if (IsFirstChipOfMedium(chip)) {
      const auto answer = op.AskText("", kCommentPrompt, comment);
      if (!answer) return 0;
      comment = *answer;
    }
    if (givenIndex != -1) clip = givenIndex;
    s.clipIndex_ = clip;
  }

  // 5 .. 7.
  if (s.frames_ <= 0) {
    op.ShowMessage(kInvalidClip);
    return 0;
  }
  // The chips of one clip carry the comment settled on the medium's first chip, so a
  // continued write stores what an uninterrupted one does.
  if (!s.resumeMode_ && IsFirstChipOfMedium(chip)) mediumComment_ = s.options_.today() + " - " + comment;
  const std::string storedComment = s.resumeMode_ || mediumComment_.empty() ? savedComment : mediumComment_;
  if (clip < 0 || clip >= kDirectoryEntries) {
    op.ShowMessage(kInvalidClipNumber);
    return 0;
  }

  // Continuing on the chip where the write stopped: its directory and map must be those
  // the write found, or the copy kept of them; otherwise the chip is written anew.
  // A chip the stopped write had not begun has no checksum and is written in full.
  const auto savedSum = safeWrite_.LayoutSum();
  bool continuing = s.resumeMode_ && chip == savedChip && savedSum.has_value();
  if (continuing) {
    if (layout.SystemAreaChecksum() != *savedSum && !snapshot_.RestoreInto(layout, *savedSum)) {
      op.ShowMessage(kChipChanged);
      continuing = false;
    }
  }
  if (s.resumeMode_ && !continuing) progress_.Delete();

  // 8 .. 10.
  if (layout.IsStored(clip)) {
    op.ShowMessage("Clip #" + std::to_string(clip + 1) + " already exists. Try other.");
    return 0;
  }
  const bool hold = (kind == MediaKind::Clip && !s.loop_) || kind == MediaKind::SuperWipe;
  const bool wrap = (kind == MediaKind::Clip && s.loop_) || kind == MediaKind::Logo;
  const int frames = s.frames_;
  const int total = frames + (hold ? kHoldFrames : 0);
  if (layout.CountFreeBlocks() < 2 * total) {
    op.ShowMessage(kNoSpace);
    return 0;
  }

  // 11 .. 13.
  op.SetProgress(0, frames - 1);
  op.SetWaitCursor(true);
  warning_.clear();
  const std::string base = s.statusText_;
  layout.BeginChipWrite();
  if (!continuing && !snapshot_.Save(layout)) SaveFailed();
  if (!safeWrite_.Begin({clip, storedComment, medium, chip, layout.SystemAreaChecksum(), s.loop_, s.timecode_})) SaveFailed();
  const int breakPoint = continuing ? safeWrite_.Frame() : 0;
  s.wrappers_.ClaimFlash();
  s.running_ = true;
  s.cancelVisible_ = true;
  s.Redraw(StationPart::Busy);
  RunScope scope(layout, s.running_, s.currentFrame_, op);

  const ChipRole& role = kChipRoles.at(static_cast<std::size_t>(chip));
  const SourceSlot slot = role.source == PictureSource::Alpha  ? SourceSlot::Alpha
                          : role.source == PictureSource::Wipe ? SourceSlot::Wipe
                                                               : SourceSlot::Fill;
  FrameRecipe recipe{chip, s.medium_, frames, wrap, s.timecode_, s.fillAudio_, QSize(s.fillWidth_, s.fillHeight_)};
  FrameMaker maker(recipe, s.Reader(slot));
  // Pages go to the device only when not continuing or when the progress file does not
  // show them written; a frame is converted whenever its pages are written (a lost
  // progress file then rewrites more, never garbage).
  const auto writing = [&](int n) { return !s.resumeMode_ || !progress_.Covers(medium, chip, n); };
  const auto converting = [&](int n) { return n >= breakPoint || n == ThumbnailFrameIndex(frames) || writing(n); };

  {
    FramePipeline pipeline(maker);
    std::span<const std::uint8_t> pages;
    std::int64_t frameStart = s.options_.clockMs();
    for (int n = 0; n < total; ++n) {
      s.currentFrame_ = n;
      const bool writes = writing(n);
      if (converting(n)) {
        frameStart = s.options_.clockMs();
        if (!pipeline.Take(n, pages)) {
          s.wrappers_.ReleaseFlash();
          s.CueClip(chip, 0);
          op.ShowMessage("Frame " + std::to_string(maker.SourceIndex(n)) + " of " + s.SourceFile(slot).string() +
                         " cannot be read. You can continue later.");
          return 0;
        }
        if (n + 1 < total && converting(n + 1)) pipeline.Request(n + 1);
      }
      op.SetProgress(n, frames - 1);
      const int result = WriteFrame(pages, clip, kind, total, n, writes);
      if (s.Cancelled()) {
        s.wrappers_.ReleaseFlash();
        s.CueClip(chip, 0);
        op.ShowMessage(kCanceled);
        return 0;
      }
      if (result == kNoFreeBlocks) {
        s.wrappers_.ReleaseFlash();
        op.ShowMessage(kNoMemory);
        return 0;
      }
      if (result == kPageWriteFailed || result == kEraseFailed) {
        s.ShowDisconnected();
        s.SetIdle();
        if (result == kEraseFailed) op.ShowMessage(kEraseError);
        return 0;
      }
      if (n < breakPoint && !writes) {
        s.SetStatus(kBreakPoint);
      } else {
        s.SetStatus(WriteSpeedText(base + warning_, s.options_.clockMs() - frameStart, total, n));
        if (n % 2 == 1 && n >= breakPoint && !safeWrite_.SetFrame(n)) SaveFailed();
      }
      op.SetTitle(PercentTitle("Writing", n, frames));
      op.Pump();
    }
  }

  // 15. The clip goes into the directory with its thumbnail.
  s.SetStatus(base);
  s.TrackBarChange(0);
  if (maker.HasThumbnail()) {
    const auto slotBytes = std::span(maker.ThumbnailSlot()).first(kThumbnailBytes);
    std::copy(slotBytes.begin(), slotBytes.end(), layout.Thumbnail(clip).begin());
  }
  DirectoryEntry& entry = layout.Entry(clip);
  entry = DirectoryEntry{};
  entry.FirstPage = firstPage_;
  entry.Width = kStoredWidth;
  entry.Height = kStoredHeight;
  entry.Frames = static_cast<std::uint16_t>(frames);
  entry.Kind = static_cast<std::uint8_t>(kind);
  entry.Audio = s.fillAudio_ ? 1 : 0;
  entry.ClipNumber = static_cast<std::uint16_t>(clip);
  entry.SourceFrames = static_cast<std::uint16_t>(s.sourceFrames_);
  entry.SetComment(storedComment);
  // A system area that did not reach the chip leaves the write resumable.
  if (!layout.WriteSystemArea()) {
    s.ShowDisconnected();
    s.SetIdle();
    return 0;
  }
  s.wrappers_.ReleaseFlash();
  s.CueClip(chip, clip);
  // The write stays resumable until the medium's last chip is complete.
  if (!(nextChip_ >= 0 ? safeWrite_.PassTo(nextChip_) : safeWrite_.Complete())) SaveFailed();
  if (nextChip_ < 0) completed_ = true;
  progress_.Delete();
  snapshot_.Delete();
  return 1;
}

int HdWriter::WriteFrame(std::span<const std::uint8_t> pages, int clip, MediaKind kind, int total, int n,
                         bool writing) {
  HdStation& s = station_;
  ChipLayout& layout = s.layout_;
  const int run = layout.FindFreeRun(static_cast<int>(kFrameBlocks), clip);
  if (run < 0) return kNoFreeBlocks;
  const std::uint32_t first = FirstPageRowOfBlock(static_cast<std::uint32_t>(run));
  const bool hold = (kind == MediaKind::Clip && !s.loop_) || kind == MediaKind::SuperWipe;
  if (n == 0) firstPage_ = loopTarget_ = first;
  if (hold && n == total - kHoldFrames) loopTarget_ = first;

  for (int b = run; b < run + static_cast<int>(kFrameBlocks); ++b) {
    if (writing && !layout.PrepareBlock(b)) return kEraseFailed;
    BlockEntry pending = layout.PendingMap().At(b);
    pending.SetClipIndex(clip);
    pending.SetAllocated(true);
    layout.PendingMap().Set(b, pending);
  }
  std::uint32_t next = loopTarget_;
  if (n != total - 1) {
    const int nextRun = layout.FindFreeRun(static_cast<int>(kFrameBlocks), clip);
    if (nextRun < 0) return kNoFreeBlocks;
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
      if (!s.wrappers_.WriteFlashPage(page_, first + k, true)) return kPageWriteFailed;
    }
    if (!progress_.Save(static_cast<int>(s.medium_), s.currentChip_, n)) SaveFailed();
  }
  return kWritten;
}

}  // namespace zantor::hd
