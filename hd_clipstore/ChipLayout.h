#pragma once
// The main window's model of the connected chip: its directory, BlockMap, PendingMap and
// thumbnail area, the allocation rules the write, delete and format workflows share, and
// the reading and rewriting of the chip's system area (blocks 0 .. 11).
//
//   page rows 0 .. 99     directory, one DirectoryEntry per page (page code)
//   page rows 200 .. 207  BlockMap, 4096 map bytes at the start of each page (page code)
//   page rows 256 .. 455  thumbnails, two raw pages per clip index
//
// The window owns one ChipLayout for its whole life; connecting another chip replaces the
// models by that chip's (LoadChip), and only when the whole system area could be read.
// Indexes that come from stored data or settings never throw: outside their range an
// entry reads as empty and a write to it is dropped. Single-threaded.
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hd_clipstore/FlashWrappers.h"
#include "hd_clipstore/FrameLayout.h"

namespace zantor::hd {

// One clip's record, 72 bytes little-endian at the start of its directory page.
struct DirectoryEntry {
  std::uint32_t FirstPage = 0;  // page row of the clip's first frame; 0 = no clip
  std::uint16_t Width = 0;
  std::uint16_t Height = 0;
  std::uint16_t Frames = 0;        // clip frames, hold frames not counted
  std::uint8_t Kind = 0;           // MediaKind
  std::uint8_t Audio = 0;          // 1 when the fill source had usable audio
  std::uint16_t ClipNumber = 0;    // equals the entry's index
  std::uint16_t SourceFrames = 0;  // frames of the fill source file
  std::array<std::uint8_t, kEntryCommentBytes> Comment{};  // zero-terminated, rest zero

  static DirectoryEntry FromBytes(std::span<const std::uint8_t, kDirectoryEntryBytes> bytes);
  // The six reserved bytes are written as zero.
  void ToBytes(std::span<std::uint8_t, kDirectoryEntryBytes> bytes) const;

  // A clip lies behind the entry: FirstPage inside the chip and the one picture size.
  bool IsStored() const;
  // The comment is kept in a single-byte form (Latin-1: one byte a character, '?' for a
  // character it has not); text in and out is UTF-8.
  std::string CommentText() const;
  // Keeps at most 49 characters (49 bytes of the single-byte form, so never part of a
  // character); the rest of the field is zero.
  void SetComment(std::string_view utf8);

  bool operator==(const DirectoryEntry&) const = default;
};

// A block's 16-bit map entry: bit 0 Allocated, bit 1 Bad, bit 2 System, bits 4 .. 11
// ClipIndex. Free only when all of these are clear.
class BlockEntry {
 public:
  constexpr BlockEntry() = default;
  constexpr explicit BlockEntry(std::uint16_t value) : value_(value) {}

  constexpr std::uint16_t Value() const { return value_; }
  constexpr bool Allocated() const { return (value_ & kBlockAllocatedBit) != 0; }
  constexpr bool Bad() const { return (value_ & kBlockBadBit) != 0; }
  constexpr bool System() const { return (value_ & kBlockSystemBit) != 0; }
  constexpr int ClipIndex() const { return BlockEntryClipIndex(value_); }
  constexpr bool IsFree() const { return IsBlockEntryFree(value_); }

  constexpr void SetAllocated(bool on) { SetBit(kBlockAllocatedBit, on); }
  constexpr void SetBad(bool on) { SetBit(kBlockBadBit, on); }
  constexpr void SetSystem(bool on) { SetBit(kBlockSystemBit, on); }
  constexpr void SetClipIndex(int clip) {
    value_ = static_cast<std::uint16_t>((value_ & ~kBlockClipIndexMask) | MakeBlockEntryClipIndex(clip));
  }

  constexpr bool operator==(const BlockEntry&) const = default;

 private:
  constexpr void SetBit(std::uint16_t bit, bool on) {
    value_ = static_cast<std::uint16_t>(on ? (value_ | bit) : (value_ & ~bit));
  }
  std::uint16_t value_ = 0;
};

// One entry per block of the chip (16384); the form of both the BlockMap and the
// PendingMap. Blocks outside the chip read as in use and are never written.
class BlockMap {
 public:
  BlockEntry At(int block) const;
  void Set(int block, BlockEntry entry);
  void Clear(int block) { Set(block, BlockEntry{}); }
  void ClearAll() { entries_.fill(0); }
  bool IsFree(int block) const { return At(block).IsFree(); }

  // Map bytes 4096·k .. 4096·k + 4095, the content of BlockMap page 200 + k.
  void ToPageBytes(std::uint32_t k, std::span<std::uint8_t, kBlockMapBytesPerPage> bytes) const;
  void FromPageBytes(std::uint32_t k, std::span<const std::uint8_t, kBlockMapBytesPerPage> bytes);

  bool operator==(const BlockMap&) const = default;

 private:
  std::array<std::uint16_t, kBlocksPerChip> entries_{};
};

class ChipLayout {
 public:
  static constexpr int kNoClip = -1;
  static constexpr int kNoChip = -1;

  // What the window redraws after the system area was read; each may be left empty.
  struct Notifications {
    // The allocation map's hint, e.g. "87% (7104 frames free)".
    std::function<void(const std::string& hint)> freeSpaceHint;
    // The clip strip is to be rebuilt from StoredIndices() and the thumbnails.
    std::function<void()> refillStrip;
    // The allocation map is to be drawn again from the BlockMap.
    std::function<void()> redrawMap;
  };

  // The page access belongs to the window and outlives this model.
  explicit ChipLayout(FlashPages& pages);

  void Subscribe(Notifications notifications) { notifications_ = std::move(notifications); }

  // ---- the chip held ----
  // The chip whose system area the models hold: kNoChip until a LoadChip succeeds, and
  // again after one fails.
  int Chip() const { return chip_; }
  // The last load of the system area succeeded.
  bool Loaded() const { return load_ == Load::Done; }

  // ---- models ----
  // An index outside 0 .. 99 gives an empty entry; what is written to it is dropped.
  DirectoryEntry& Entry(int index);
  const DirectoryEntry& Entry(int index) const;
  hd::BlockMap& BlockMap() { return blockMap_; }
  const hd::BlockMap& BlockMap() const { return blockMap_; }
  // Blocks taken by the chip write in progress; never stored on the device as such. It
  // belongs to one chip write: BeginChipWrite empties it, and only that write's
  // WriteSystemArea merges it. Every load and AbandonChipWrite empty it again.
  hd::BlockMap& PendingMap() { return pendingMap_; }
  const hd::BlockMap& PendingMap() const { return pendingMap_; }
  // `replacing`: the chip write stores a new clip under a stored clip's index. The stored
  // clip's blocks stay allocated (no run or erase may take them) until the write's
  // WriteSystemArea frees them in the same rewrite that lists the new clip.
  void BeginChipWrite(int replacing = -1);
  // A chip write that stops early (cancel, error): its blocks are forgotten.
  void AbandonChipWrite();
  bool ChipWriteOpen() const { return chipWriteOpen_; }
  // The clip index's 16384-byte thumbnail slot (two raw pages; the picture is the first
  // 12960 bytes, MakeThumbnail's slot form). An index outside 0 .. 99 gives a scratch slot
  // that is never stored.
  std::span<std::uint8_t, kThumbnailSlotBytes> Thumbnail(int index);
  std::span<const std::uint8_t, kThumbnailSlotBytes> Thumbnail(int index) const;
  // The whole thumbnail area, slot i at byte 16384 · i.
  std::span<const std::uint8_t> ThumbnailArea() const { return thumbnails_; }
  // The clip highlighted for each chip, kNoClip at first (and for a chip outside 0 .. 11).
  int SelectedClip(int chip) const;
  void SetSelectedClip(int chip, int clip);

  // CRC-32 of the directory and the BlockMap as the chip stores them. A chip write keeps
  // it with its progress; a continued write compares it with the chip's to know that no
  // delete or format happened in between.
  std::uint32_t SystemAreaChecksum() const;
  // The BlockMap is one a format or a write left: blocks 0 .. 11 System and no bit set
  // that a map never carries. An erased chip (all bits set) has never been formatted.
  bool MapFormatted() const;

  // ---- directory ----
  bool IsStored(int index) const;
  // Lowest index 0 .. 99 without a stored clip, or -1.
  int FirstFreeIndex() const;
  // Stored indices in ascending order: the entries of the clip strip.
  std::vector<int> StoredIndices() const;

  // ---- allocation ----
  // Free blocks counted in whole erase groups: a group adds 4 only when all four are free.
  int CountFreeBlocks() const;
  // "<free × 100 / 16384>% (<free / 2> frames free)"
  static std::string FreeSpaceHint(int freeBlocks);
  // Any block of `block`'s erase group allocated to a clip other than `clip`, in the
  // BlockMap or the PendingMap; the BlockMap's blocks of a clip being replaced count as
  // another clip's.
  bool GroupHasOtherClip(int block, int clip) const;
  // First block b >= 12 of `count` blocks free in both maps whose erase groups hold no
  // other clip, or -1. Deterministic: the same maps give the same block, which a
  // continued write relies on to find its earlier runs again. -1 after a failed load.
  int FindFreeRun(int count, int clip) const;
  // Clears the block's BlockMap entry; a block that starts an erase group has the group
  // erased (the later blocks of the group were erased with it).
  bool PrepareBlock(int block);

  // ---- system area ----
  // Reads directory, BlockMap and thumbnails of `chip` (already selected on the device)
  // into new models and takes them, with the chip, only when every page could be read;
  // then notifies. A failed read (the wrapper has said so) leaves the models as they were
  // but no chip held: nothing is allocated or written from them until a load succeeds.
  bool LoadChip(int chip);
  // LoadChip of the chip held (or of none, when none is).
  bool ReadSystemArea();
  // Erases the system area and writes directory, BlockMap (with the PendingMap of the open
  // chip write merged in) and thumbnails, then reads it all back. The PendingMap is empty
  // afterwards. False at the first failure, and at once after a failed load.
  bool WriteSystemArea();

 private:
  struct Models;
  bool ReadDirectory(Models& into);
  bool ReadBlockMap(Models& into);
  bool ReadThumbnails(Models& into);
  bool ReadRawPageByMajority(std::span<std::uint8_t, kPageBytes> page, std::uint32_t row);
  bool WriteDirectory();
  bool WriteBlockMap();
  bool WriteThumbnails();
  void MergePendingMap();

  FlashPages& pages_;
  Notifications notifications_;
  std::array<DirectoryEntry, kDirectoryEntries> directory_{};
  hd::BlockMap blockMap_;
  hd::BlockMap pendingMap_;
  std::vector<std::uint8_t> thumbnails_;
  std::array<int, kChipCount> selectedClip_;
  enum class Load { None, Done, Failed };
  Load load_ = Load::None;
  int chip_ = kNoChip;
  bool chipWriteOpen_ = false;
  int replacedClip_ = -1;  // the stored clip the open chip write replaces, -1 for none
  // What an index outside the directory reads and writes.
  DirectoryEntry scratchEntry_;
  std::vector<std::uint8_t> scratchSlot_;
};

}  // namespace zantor::hd
