#include "hd_station/HdMaintenance.h"

#include <string>

#include "hd_station/HdStation.h"
#include "hd_station/SafeWrite.h"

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

void HdMaintenance::DeleteCommand() {
  HdStation& s = station_;
  if (!s.op_.AskYesNoTitled(DeleteTitle(s.strip_, s.selectedEntry_), kDeleteQuestion)) return;
  const int entry = s.selectedEntry_;
  if (entry < 0 || entry >= kDirectoryEntries || entry >= static_cast<int>(s.strip_.size())) return;
  const int index = s.strip_[static_cast<std::size_t>(entry)].key;
  if (index < 0 || index >= kDirectoryEntries) return;
  const MediumChips& chips = ChipsOf(s.medium_);
  for (int i = 0; i < chips.count; ++i) {
    const int chip = chips.chips[static_cast<std::size_t>(i)];
    if (chip != s.currentChip_ || !s.connected_) {
      // A chip whose system area could not be read is left alone.
      if (!s.ConnectChip(chip)) return;
    }
    s.SetBusy();
    if (!DeleteClipOnChip(index)) {
      s.ShowDisconnected();
      s.SetIdle();
    }
    s.SetIdle();
    s.layout_.SetSelectedClip(s.currentChip_, ChipLayout::kNoClip);
    s.CueClip(s.currentChip_, 0);
  }
  s.ConnectChip(chips.chips[0]);
}

bool HdMaintenance::DeleteClipOnChip(int index) {
  HdStation& s = station_;
  ChipLayout& layout = s.layout_;
  if (!layout.IsStored(index)) return true;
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
  ForgetStoppedWriteCopy();
  s.op_.SetWaitCursor(false);
  return ok;
}

void HdMaintenance::ForgetStoppedWriteCopy() {
  const SafeWrite safeWrite(station_.ini_);
  if (safeWrite.Active() && safeWrite.Chip() == station_.currentChip_) {
    ChipSnapshot(station_.DataDir() / kChipSnapshotName).Delete();
  }
}

void HdMaintenance::FormatCommand(bool quick) {
  HdStation& s = station_;
  if (!s.op_.AskYesNo(kFormatQuestion)) return;
  s.SetBusy();
  const MediumChips& chips = ChipsOf(s.medium_);
  for (int i = 0; i < chips.count; ++i) {
    // A chip whose models were not read is not formatted from them.
    const bool connected = s.ConnectChip(chips.chips[static_cast<std::size_t>(i)]);
    s.SetBusy();
    const bool last = i + 1 == chips.count;
    if (!connected || !FormatChip(quick)) {
      s.ShowDisconnected();
      s.SetIdle();
      if (!last) return;
    }
  }
  s.ConnectChip(chips.chips[0]);
  s.SetIdle();
}

bool HdMaintenance::FormatChip(bool quick) {
  HdStation& s = station_;
  ChipLayout& layout = s.layout_;
  platform::Operator& op = s.op_;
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
        BlockEntry entry = layout.BlockMap().At(b);
        entry.SetBad(true);
        layout.BlockMap().Set(b, entry);
      }
      op.SetProgress(b, blocks);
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
  for (int i = 0; i < kDirectoryEntries; ++i) {
    layout.Entry(i) = DirectoryEntry{};
    const auto slot = layout.Thumbnail(i);
    std::fill(slot.begin(), slot.end(), 0);
  }
  const bool ok = layout.WriteSystemArea();
  if (ok) {
    s.wrappers_.ReleaseFlash();
    s.SetStatus(base);
  }
  ForgetStoppedWriteCopy();
  op.SetWaitCursor(false);
  return ok;
}

}  // namespace zantor::hd
