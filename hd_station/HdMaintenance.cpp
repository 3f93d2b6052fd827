#include "hd_station/HdMaintenance.h"

#include <string>

#include "hd_station/HdStation.h"
#include "hd_station/SafeWrite.h"
#include "hd_station/StationTexts.h"
#include "link/ITF_VK.h"

namespace zantor::hd {
namespace {

// The delete question's caption names the clip it is about, as its thumbnail does: "Delete
// clip 5 (120 frames)". Empty (the program's caption) without a selected entry.
std::string DeleteTitle(const std::vector<StripEntry>& strip, int entry) {
  if (entry < 0 || entry >= static_cast<int>(strip.size())) return {};
  const StripEntry& e = strip[static_cast<std::size_t>(entry)];
  return "Delete clip " + std::to_string(e.key + 1) + " (" + std::to_string(e.frameCount) + " frame" +
         (e.frameCount > 1 ? "s" : "") + ")";
}

}  // namespace

using platform::Outcome;
using platform::Result;

template <typename Check>
bool HdMaintenance::EveryChipShows(Check check) {
  HdStation& s = station_;
  const MediumChips& chips = ChipsOf(s.medium_);
  bool all = true;
  for (int i = chips.count - 1; i >= 0; --i) {
    const int chip = chips.chips[static_cast<std::size_t>(i)];
    all = s.ConnectChip(chip) && check(s.layout_) && all;
  }
  return all;
}

Outcome HdMaintenance::DeleteCommand() {
  HdStation& s = station_;
  if (!s.op_.AskYesNoTitled(platform::Ask::ConfirmDelete, DeleteTitle(s.strip_, s.selectedEntry_), kDeleteQuestion))
    return s.Ended(Result::Declined);
  const int entry = s.selectedEntry_;
  if (entry < 0 || entry >= kDirectoryEntries || entry >= static_cast<int>(s.strip_.size()))
    return s.Ended(Result::NoClip);
  const int index = s.strip_[static_cast<std::size_t>(entry)].key;
  if (index < 0 || index >= kDirectoryEntries) return s.Ended(Result::NoClip);
  const MediumChips& chips = ChipsOf(s.medium_);
  int done = 0;
  for (int i = 0; i < chips.count; ++i) {
    const int chip = chips.chips[static_cast<std::size_t>(i)];
    // A chip whose system area could not be read is left alone; the check below names it.
    if ((chip != s.currentChip_ || !s.connected_) && !s.ConnectChip(chip)) continue;
    s.SetBusy();
    if (DeleteClipOnChip(index)) {
      ++done;
    } else {
      s.ShowDisconnected();
    }
    s.SetIdle();
    if (s.connected_) {
      s.layout_.SetSelectedClip(s.currentChip_, ChipLayout::kNoClip);
      s.CueClip(s.currentChip_, 0);
    }
  }
  const bool gone = EveryChipShows([index](const ChipLayout& layout) { return !layout.IsStored(index); });
  return Checked(gone, kDeleteNotConfirmed, index, done);
}

Outcome HdMaintenance::Checked(bool shown, const char* otherwise, int clip, int chipsDone) {
  HdStation& s = station_;
  Outcome outcome;
  if (!shown) {
    s.op_.ShowMessage(otherwise);
    outcome = s.Ended(Result::NotConfirmed, otherwise);
  }
  outcome.slot = static_cast<int>(s.medium_);
  outcome.clip = clip;
  outcome.chipsDone = chipsDone;
  return outcome;
}

bool HdMaintenance::DeleteClipOnChip(int index) {
  HdStation& s = station_;
  ChipLayout& layout = s.layout_;
  if (!layout.IsStored(index)) return true;
  VoidStoppedWriteOnChip();
  s.op_.SetWaitCursor(true);
  s.wrappers_.ClaimFlash();
  for (int b = static_cast<int>(kFirstClipBlock); b < static_cast<int>(kBlocksPerChip); ++b) {
    for (BlockMap* map : {&layout.BlockMap(), &layout.PendingMap()}) {
      const BlockEntry entry = map->At(b);
      if (!entry.Bad() && entry.ClipIndex() == index) map->Clear(b);
    }
  }
  layout.Entry(index) = DirectoryEntry{};
  const auto slot = layout.Thumbnail(index);
  std::fill(slot.begin(), slot.end(), 0);
  const bool ok = layout.WriteSystemArea();
  if (ok) s.wrappers_.ReleaseFlash();
  s.op_.SetWaitCursor(false);
  return ok;
}

void HdMaintenance::VoidStoppedWriteOnChip() {
  SafeWrite safeWrite(station_.ini_);
  if (!safeWrite.Active() || safeWrite.Chip() != station_.currentChip_) return;
  // The checksum first: without it the chip counts as not begun, whatever else is left.
  safeWrite.ForgetLayout();
  ProgressFile(station_.DataDir() / kProgressFileName).Delete();
  ChipSnapshot(station_.DataDir() / kChipSnapshotName).Delete();
}

Outcome HdMaintenance::FormatCommand(bool quick) {
  HdStation& s = station_;
  if (!s.op_.AskYesNo(platform::Ask::ConfirmFormat, kFormatQuestion)) return s.Ended(Result::Declined);
  s.SetBusy();
  const MediumChips& chips = ChipsOf(s.medium_);
  int done = 0;
  // Every chip lists nothing before the first block is erased: a full format cut off on
  // one chip leaves no chip of the medium listing a clip the others no longer hold.
  const bool emptied = quick || EmptyEveryChip();
  for (int i = 0; emptied && i < chips.count; ++i) {
    // A chip whose models were not read is not formatted from them.
    chipOrdinal_ = i;
    chipCount_ = chips.count;
    const int chip = chips.chips[static_cast<std::size_t>(i)];
    // Formatting is the answer to an unformatted chip: it is not said again now.
    s.toldUnformatted_[static_cast<std::size_t>(chip)] = true;
    const bool connected = s.ConnectChip(chip);
    s.SetBusy();
    if (!connected || !FormatChip(quick)) {
      s.ShowDisconnected();
      s.SetIdle();
      break;
    }
    ++done;
  }
  const bool formatted = done == chips.count && EveryChipShows([](const ChipLayout& layout) {
    return layout.StoredIndices().empty() && layout.CountFreeBlocks() > 0;
  });
  s.SetIdle();
  return Checked(formatted, kFormatNotConfirmed, -1, done);
}

bool HdMaintenance::EmptyEveryChip() {
  HdStation& s = station_;
  const MediumChips& chips = ChipsOf(s.medium_);
  for (int i = 0; i < chips.count; ++i) {
    const int chip = chips.chips[static_cast<std::size_t>(i)];
    s.toldUnformatted_[static_cast<std::size_t>(chip)] = true;
    const bool connected = s.ConnectChip(chip);
    s.SetBusy();
    if (!connected || !EmptyChip()) {
      s.ShowDisconnected();
      s.SetIdle();
      return false;
    }
  }
  return true;
}

bool HdMaintenance::EmptyChip() {
  HdStation& s = station_;
  ChipLayout& layout = s.layout_;
  VoidStoppedWriteOnChip();
  s.wrappers_.ClaimFlash();
  layout.BlockMap().ClearAll();
  layout.PendingMap().ClearAll();
  ClearDirectory(layout);
  if (!layout.WriteSystemArea()) return false;
  s.wrappers_.ReleaseFlash();
  return true;
}

void HdMaintenance::Report(int done, int blocksPerChip) {
  station_.op_.ReportProgress({platform::ProgressKind::Format, static_cast<int>(station_.medium_), station_.currentChip_,
                               static_cast<std::int64_t>(chipOrdinal_) * blocksPerChip + done,
                               static_cast<std::int64_t>(chipCount_) * blocksPerChip, 0, false});
}

void HdMaintenance::ClearDirectory(ChipLayout& layout) {
  for (int i = 0; i < kDirectoryEntries; ++i) {
    layout.Entry(i) = DirectoryEntry{};
    const auto slot = layout.Thumbnail(i);
    std::fill(slot.begin(), slot.end(), 0);
  }
}

bool HdMaintenance::FormatChip(bool quick) {
  HdStation& s = station_;
  ChipLayout& layout = s.layout_;
  platform::Operator& op = s.op_;
  // The chip lists no clip before any of its blocks is erased (FormatCommand empties every
  // chip of the medium first): a format cut off half-way leaves an empty chip, never a
  // directory of clips whose frames are gone.
  if (!quick && !layout.StoredIndices().empty() && !EmptyChip()) return false;
  VoidStoppedWriteOnChip();
  op.SetWaitCursor(true);
  s.wrappers_.ClaimFlash();
  const std::string base = s.statusText_;
  op.SetProgress(0, static_cast<int>(kBlocksPerChip));
  s.SetStatus(base + ", formatting... ");
  const int firstBlock = static_cast<int>(kFirstClipBlock);
  const int blocks = static_cast<int>(kBlocksPerChip);
  if (quick) {
    for (int b = firstBlock; b < blocks; ++b) {
      if (!layout.BlockMap().At(b).Bad()) layout.BlockMap().Clear(b);
    }
  } else {
    layout.BlockMap().ClearAll();
    layout.PendingMap().ClearAll();
    for (int b = firstBlock; b < blocks; ++b) {
      if (!layout.PrepareBlock(b)) {
        // A refused erase marks its group bad; a device that stopped answering ends the
        // format (each of thousands of erases would wait out its time-outs).
        if (s.session_.Ping() < 0) {
          op.SetWaitCursor(false);
          return false;
        }
        BlockEntry entry = layout.BlockMap().At(b);
        entry.SetBad(true);
        layout.BlockMap().Set(b, entry);
      }
      op.SetProgress(b, blocks);
      Report(b + 1 - firstBlock, blocks - firstBlock);
    }
    for (int g = firstBlock; g < blocks; g += static_cast<int>(kBlocksPerEraseGroup)) {
      if (!layout.BlockMap().At(g).Bad()) continue;
      for (int b = g + 1; b < g + static_cast<int>(kBlocksPerEraseGroup); ++b) {
        BlockEntry entry = layout.BlockMap().At(b);
        entry.SetBad(true);
        layout.BlockMap().Set(b, entry);
      }
    }
  }
  ClearDirectory(layout);
  const bool ok = layout.WriteSystemArea();
  if (ok) {
    s.wrappers_.ReleaseFlash();
    s.SetStatus(base);
    Report(blocks - firstBlock, blocks - firstBlock);
  }
  op.SetWaitCursor(false);
  return ok;
}

}  // namespace zantor::hd
