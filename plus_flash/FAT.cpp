/*
 * Edits a channel's directory and block map in memory, and holds its thumbnails in one flat
 * buffer. A clip's directory index is also the ClipIndex stamped on its blocks, so the blocks of a
 * clip are found by scanning the whole map, with no list kept in the entry. Entry fields are
 * decoded from the raw bytes on each call, so there is no second copy to keep in step.
 * Out-of-range indices change nothing and yield false or an empty result.
 */
#include "plus_flash/FAT.h"

#include <algorithm>

#include "platform/LittleEndian.h"

namespace zantor::plus {

namespace {
// The Allocated test matters most for clip 0: a zeroed block also has ClipIndex 0, so without it
// each free block would count as clip 0's.
bool OwnedBy(BlockEntry block, int i) { return block.Allocated() && !block.Bad() && !block.System() && block.ClipIndex() == i; }
}  // namespace

FatEntry FatEntry::FromBytes(std::span<const std::uint8_t, kSize> bytes) {
  FatEntry entry;
  std::copy(bytes.begin(), bytes.end(), entry.bytes_.begin());
  return entry;
}

std::uint32_t FatEntry::FirstPage() const { return GetU32LE(bytes_, kFirstPageAt); }
std::uint16_t FatEntry::Width() const { return GetU16LE(bytes_, kWidthAt); }
std::uint16_t FatEntry::Height() const { return GetU16LE(bytes_, kHeightAt); }
std::uint16_t FatEntry::Frames() const { return GetU16LE(bytes_, kFramesAt); }
std::uint16_t FatEntry::FramesAgain() const { return GetU16LE(bytes_, kFramesAgainAt); }

void FatEntry::SetFirstPage(std::uint32_t row) { PutU32LE(bytes_, kFirstPageAt, row); }
void FatEntry::SetWidth(std::uint16_t width) { PutU16LE(bytes_, kWidthAt, width); }
void FatEntry::SetHeight(std::uint16_t height) { PutU16LE(bytes_, kHeightAt, height); }
void FatEntry::SetFrames(std::uint16_t frames) {
  PutU16LE(bytes_, kFramesAt, frames);
  PutU16LE(bytes_, kFramesAgainAt, frames);
}

// Both 0 (a cleared entry) and all ones (erased flash) mean unset. One unset field among the four
// is enough to make the entry count as free.
bool FatEntry::IsStored() const {
  const auto set16 = [](std::uint16_t v) { return v != 0 && v != 0xFFFF; };
  const std::uint32_t first = FirstPage();
  return first != 0 && first != 0xFFFFFFFFu && set16(Width()) && set16(Height()) && set16(Frames());
}

FAT::FAT(int entries, int blocks)
    : blockMap_(static_cast<std::size_t>(std::max(blocks, 0))),
      directory_(static_cast<std::size_t>(std::max(entries, 0))) {
  Clear();
}

bool FAT::SystemAreaMarked() const {
  if (BlockCount() < TableArea::kSystemBlocks) return false;
  for (int b = 0; b < TableArea::kSystemBlocks; ++b)
    if (!blockMap_[static_cast<std::size_t>(b)].System()) return false;
  return true;
}

// This also drops the System marks, so until they are set again FirstFreeBlock can return block 0,
// inside the table area.
void FAT::Clear() {
  std::fill(blockMap_.begin(), blockMap_.end(), BlockEntry{});
  std::fill(directory_.begin(), directory_.end(), FatEntry{});
}

void FAT::ClearEntry(int i) {
  if (i >= 0 && i < EntryCount()) directory_[static_cast<std::size_t>(i)] = FatEntry{};
}

bool FAT::IsStored(int i) const {
  return i >= 0 && i < EntryCount() && directory_[static_cast<std::size_t>(i)].IsStored();
}

int FAT::FirstFreeEntry() const {
  for (int i = 0; i < EntryCount(); ++i)
    if (!IsStored(i)) return i;
  return -1;
}

int FAT::FreeBlockCount() const {
  return static_cast<int>(std::count_if(blockMap_.begin(), blockMap_.end(), [](BlockEntry b) { return b.IsFree(); }));
}

int FAT::FirstFreeBlock(int run) const {
  // A run of 0 would match at the first used block b, where length is 0, and return b + 1.
  if (run < 1) run = 1;
  int length = 0;
  for (int b = 0; b < BlockCount(); ++b) {
    // With blocks 3, 4, 6, 7 and 8 free and run 3, block 5 resets the length, it reaches 3 at b =
    // 8, and 8 - 3 + 1 gives 6.
    length = blockMap_[static_cast<std::size_t>(b)].IsFree() ? length + 1 : 0;
    if (length == run) return b - run + 1;
  }
  return -1;
}

void FAT::DeleteClip(int i) {
  // IsStored also rejects an index outside the directory, which guards the access below.
  if (!IsStored(i)) return;
  directory_[static_cast<std::size_t>(i)] = FatEntry{};
  for (BlockEntry& block : blockMap_)
    if (OwnedBy(block, i)) block = BlockEntry{};
}

std::vector<int> FAT::BlocksOf(int i) const {
  std::vector<int> blocks;
  for (int b = 0; b < BlockCount(); ++b)
    if (OwnedBy(blockMap_[static_cast<std::size_t>(b)], i)) blocks.push_back(b);
  return blocks;
}

// A block listed twice is harmless: once zeroed it is no longer Allocated, so the second pass
// skips it.
void FAT::FreeBlocks(std::span<const int> blocks, int i) {
  for (const int b : blocks)
    if (b >= 0 && b < BlockCount() && OwnedBy(blockMap_[static_cast<std::size_t>(b)], i))
      blockMap_[static_cast<std::size_t>(b)] = BlockEntry{};
}

// Members initialise in declaration order, so the sizes must stay declared before bytesPerIcon_
// and data_. A 90 x 72 icon takes 90 * 72 * 2 = 12960 bytes.
FAT_ICONS::FAT_ICONS(int count, int width, int height)
    : count_(std::max(count, 0)),
      iconWidth_(std::max(width, 0)),
      iconHeight_(std::max(height, 0)),
      bytesPerIcon_(iconWidth_ * iconHeight_ * 2),
      data_(static_cast<std::size_t>(count_) * static_cast<std::size_t>(bytesPerIcon_), 0) {}

std::span<std::uint8_t> FAT_ICONS::Item(int i) {
  if (i < 0 || i >= count_) return {};
  return std::span(data_).subspan(static_cast<std::size_t>(i) * static_cast<std::size_t>(bytesPerIcon_),
                                  static_cast<std::size_t>(bytesPerIcon_));
}

std::span<const std::uint8_t> FAT_ICONS::Item(int i) const {
  if (i < 0 || i >= count_) return {};
  return std::span(data_).subspan(static_cast<std::size_t>(i) * static_cast<std::size_t>(bytesPerIcon_),
                                  static_cast<std::size_t>(bytesPerIcon_));
}

void FAT_ICONS::ClearAll() { std::fill(data_.begin(), data_.end(), std::uint8_t{0}); }

// For a bad index Item returns an empty span, and the fill does nothing.
void FAT_ICONS::ClearItem(int i) {
  const auto item = Item(i);
  std::fill(item.begin(), item.end(), std::uint8_t{0});
}

}  // namespace zantor::plus
