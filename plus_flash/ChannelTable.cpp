// TFlash: reading, writing and formatting a channel's allocation table (layout in FAT.h).
#include <algorithm>
#include <vector>

#include "platform/LittleEndian.h"
#include "plus_flash/TFlash.h"

namespace zantor::plus {
namespace {

constexpr std::size_t kFirstThumbnailPart = 8192;

std::uint32_t ThumbnailRow(int entry, int part) {
  return TableArea::kThumbnailRow + 2u * static_cast<std::uint32_t>(entry) + static_cast<std::uint32_t>(part);
}

}  // namespace

bool TFlash::ReadChannel(int channel) {
  for (const int chip : ChannelChips(channel)) ReadChipId(chip, chipIds_[static_cast<std::size_t>(chip)]);
  if (!ReadChannelTable(channel)) return false;
  ReleaseChip();
  return true;
}

bool TFlash::ReadChannelTable(int channel) {
  fat_->SetSignature(0);
  const auto chips = ChannelChips(channel);
  if (chips.empty()) return false;
  // Every chip of the channel holds the table. A write cut off partway leaves its chip
  // unsigned (the signature goes last), while the next chip still holds the table as it
  // was: take the first chip whose table is whole.
  for (const int chip : chips) {
    switch (ReadChipTable(chip)) {
      case TableRead::Whole: return true;
      case TableRead::Failed: return false;
      case TableRead::Broken: break;
    }
  }
  return true;  // no chip holds a whole table: the channel reads as not formatted
}

TFlash::TableRead TFlash::ReadChipTable(int chip) {
  const Page buffer(*pageBuffer_);
  if (!ReadChipPage(chip, buffer, TableArea::kSignatureRow, true, true)) return TableRead::Failed;
  const std::uint16_t signature = GetU16LE(buffer, TableArea::kSignatureAt);

  const auto directory = fat_->Directory();
  for (int i = 0; i < fat_->EntryCount(); ++i) {
    if (!ReadChipPage(chip, buffer, TableArea::kDirectoryRow + static_cast<std::uint32_t>(i), true, true))
      return TableRead::Failed;
    directory[static_cast<std::size_t>(i)] = FatEntry::FromBytes(buffer.first<FatEntry::kSize>());
  }

  const auto map = fat_->BlockMap();
  bool mapWhole = true;
  for (int k = 0; k < TableArea::kBlockMapPages; ++k) {
    if (!ReadChipPage(chip, buffer, TableArea::kBlockMapRow + static_cast<std::uint32_t>(k), true, false))
      return TableRead::Failed;
    for (int m = 0; m < TableArea::kMapEntriesPerPage; ++m) {
      const std::size_t b = static_cast<std::size_t>(TableArea::kMapEntriesPerPage * k + m);
      if (b >= map.size()) break;
      map[b] = BlockEntry(GetU16LE(buffer, TableArea::kMapEntryStride * static_cast<std::size_t>(m)));
      mapWhole = mapWhole && !map[b].HasReservedBits();
    }
  }
  if (signature != TableArea::kSignature || !mapWhole) return TableRead::Broken;

  for (int j = 0; j < fat_->EntryCount(); ++j) {
    if (!fat_->IsStored(j)) continue;
    const auto icon = icons_->Item(j);
    for (int part = 0; part < 2 && !icon.empty(); ++part) {
      // Every write of the table writes the thumbnails back as read: a flip kept here
      // would be stored for good.
      if (!SelectChip(chip) || !driver_->ReadPageByMajority(buffer, ThumbnailRow(j, part))) return TableRead::Failed;
      const std::size_t at = part == 0 ? 0 : kFirstThumbnailPart;
      const std::size_t n = std::min(kFirstThumbnailPart, icon.size() - std::min(at, icon.size()));
      std::copy_n(buffer.begin(), n, icon.begin() + static_cast<std::ptrdiff_t>(at));
    }
  }

  fat_->SetSignature(signature);
  return TableRead::Whole;
}

bool TFlash::WriteTablePage(int chip, std::uint32_t row, bool encode) {
  return WriteChipPage(chip, *pageBuffer_, row, encode);
}

bool TFlash::WriteChipTable(int chip) {
  if (!fat_->SystemAreaMarked()) return false;
  for (int b = 0; b < TableArea::kSystemBlocks; ++b)
    if (!EraseChipBlock(chip, b)) return false;
  // Bytes without meaning are written as 0, so a table page depends on the table alone.
  // The signature page goes last: until it is written the chip reads as unsigned, and
  // ReadChannelTable takes the table from the channel's next chip.
  PageArray& page = *pageBuffer_;
  fat_->SetSignature(TableArea::kSignature);

  const auto directory = fat_->Directory();
  for (int i = 0; i < fat_->EntryCount(); ++i) {
    const FatEntry& entry = directory[static_cast<std::size_t>(i)];
    page.fill(0);
    std::copy(entry.Bytes().begin(), entry.Bytes().end(), page.begin());
    FramePage::PutLinks(page, entry.FirstPage(), FramePage::kFrameEnd, 0);
    if (!WriteTablePage(chip, TableArea::kDirectoryRow + static_cast<std::uint32_t>(i), true)) return false;
  }

  const auto map = fat_->BlockMap();
  for (int k = 0; k < TableArea::kBlockMapPages; ++k) {
    page.fill(0);
    for (int m = 0; m < TableArea::kMapEntriesPerPage; ++m) {
      const std::size_t b = static_cast<std::size_t>(TableArea::kMapEntriesPerPage * k + m);
      if (b >= map.size()) break;
      for (int copy = 0; copy < TableArea::kMapCopies; ++copy)
        PutU16LE(page, TableArea::kMapEntryStride * static_cast<std::size_t>(m) + 2 * static_cast<std::size_t>(copy),
                 map[b].Value());
    }
    if (!WriteTablePage(chip, TableArea::kBlockMapRow + static_cast<std::uint32_t>(k), true)) return false;
  }

  for (int j = 0; j < icons_->Count(); ++j) {
    const auto icon = icons_->Item(j);
    for (int part = 0; part < 2; ++part) {
      page.fill(0);
      const std::size_t at = part == 0 ? 0 : kFirstThumbnailPart;
      const std::size_t n = std::min(kFirstThumbnailPart, icon.size() - std::min(at, icon.size()));
      std::copy_n(icon.begin() + static_cast<std::ptrdiff_t>(at), n, page.begin());
      if (!WriteTablePage(chip, ThumbnailRow(j, part), false)) return false;
    }
  }

  page.fill(0);
  PutU16LE(page, TableArea::kSignatureAt, TableArea::kSignature);
  return WriteTablePage(chip, TableArea::kSignatureRow, true);
}

bool TFlash::ChipTableSigned(int chip) {
  const Page buffer(*pageBuffer_);
  return ReadChipPage(chip, buffer, TableArea::kSignatureRow, true, true) &&
         GetU16LE(buffer, TableArea::kSignatureAt) == TableArea::kSignature;
}

bool TFlash::WriteChannelTable(int channel) {
  const auto channelChips = ChannelChips(channel);
  if (channelChips.empty()) return false;
  // Chips without a signed table are written first, so that a chip holding one is erased
  // only once another holds the new table: a save cut off on the second chip leaves that
  // chip unsigned, and the next save cut off on the first would otherwise leave none.
  std::vector<int> chips(channelChips.begin(), channelChips.end());
  std::stable_partition(chips.begin(), chips.end(), [this](int chip) { return !ChipTableSigned(chip); });
  for (const int chip : chips)
    if (!WriteChipTable(chip)) return false;
  return true;
}

bool TFlash::Format(int channel, bool quick, const ProgressFn& progress) {
  formatFailure_ = DriverFailure::None;
  if (ChannelChips(channel).empty()) return false;
  if (quick && !fat_->Formatted()) return false;

  // The new Bad marks are gathered apart and the table in memory is touched only once the
  // erasing is over, so a format the link stops leaves memory as the channel still is.
  const std::vector<BlockEntry> before(fat_->BlockMap().begin(), fat_->BlockMap().end());
  const int blocks = static_cast<int>(before.size());
  std::vector<bool> bad(before.size());
  for (int b = 0; b < blocks; ++b) bad[static_cast<std::size_t>(b)] = before[static_cast<std::size_t>(b)].Bad();
  for (int b = 0; !quick && b < blocks; ++b) {
    if (EraseChannelBlock(channel, b)) {
      bad[static_cast<std::size_t>(b)] = false;
    } else if (driver_ && driver_->LastFailure() == DriverFailure::ChipRefused) {
      bad[static_cast<std::size_t>(b)] = true;
    } else {
      // A silent link says nothing about the block: stop rather than mark every block Bad.
      formatFailure_ = DriverFailure::LinkSilent;
      return false;
    }
    // Stopped by the operator: the blocks not reached keep their marks, as a quick
    // format keeps them, and the clips are gone all the same.
    if (progress && !progress(b, blocks)) {
      formatFailure_ = DriverFailure::Cancelled;
      break;
    }
  }
  if (quick && progress)
    for (int b = 0; b < blocks; ++b) progress(b, blocks);

  fat_->Clear();
  icons_->ClearAll();
  const auto map = fat_->BlockMap();
  for (int b = 0; b < blocks; ++b) map[static_cast<std::size_t>(b)].SetBad(bad[static_cast<std::size_t>(b)]);
  for (int b = 0; b < std::min(blocks, TableArea::kSystemBlocks); ++b) map[static_cast<std::size_t>(b)].SetSystem(true);
  if (!WriteChannelTable(channel)) {
    formatFailure_ = DriverFailure::LinkSilent;
    return false;
  }
  ReleaseChip();
  return formatFailure_ == DriverFailure::None;
}

}  // namespace zantor::plus
