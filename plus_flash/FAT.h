#pragma once
// A channel's allocation table in memory: the directory of up to 100 clips, the map of
// the 4096 erase blocks of a chip, the signature of a formatted channel (FAT), and one
// 90 x 72 thumbnail per directory entry (FAT_ICONS). TFlash reads them from the channel's
// first chip and writes them to every chip of the channel (table area below).
//
//   rows 0 .. 99      directory: FatEntry i in bytes 0 .. 15 of page i (page code)
//   rows 200 .. 207   block map: entry 512k + m four times at bytes 8m .. 8m + 7 of page
//                     200 + k (page code)
//   row 255           signature 0x55AA in bytes 0 .. 1 (page code)
//   rows 256 + 2i     thumbnail i bytes 0 .. 8191 (raw)
//   rows 257 + 2i     thumbnail i bytes 8192 .. 12959 in bytes 0 .. 4767 (raw)
//
// Blocks 0, 1 and 2 are the table area and marked System. Single-threaded.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zantor::plus {

namespace TableArea {
inline constexpr std::uint32_t kDirectoryRow = 0;
inline constexpr std::uint32_t kBlockMapRow = 200;
inline constexpr int kBlockMapPages = 8;
inline constexpr int kMapEntriesPerPage = 512;
inline constexpr int kMapCopies = 4;
inline constexpr std::size_t kMapEntryStride = 8;  // four 16-bit copies
inline constexpr std::uint32_t kSignatureRow = 255;
inline constexpr std::size_t kSignatureAt = 0;
inline constexpr std::uint32_t kThumbnailRow = 256;  // two pages per entry
inline constexpr int kSystemBlocks = 3;
inline constexpr std::uint16_t kSignature = 0x55AA;
}  // namespace TableArea

// Use of one erase block: bit 0 Allocated, bit 1 Bad, bit 2 System, bits 4 .. 11 the
// ClipIndex of the owning clip. Free when none of bits 0 .. 2 is set.
class BlockEntry {
 public:
  static constexpr std::uint16_t kAllocatedBit = 0x0001;
  static constexpr std::uint16_t kBadBit = 0x0002;
  static constexpr std::uint16_t kSystemBit = 0x0004;
  static constexpr int kClipIndexShift = 4;
  static constexpr std::uint16_t kClipIndexMask = 0x0FF0;

  constexpr BlockEntry() = default;
  constexpr explicit BlockEntry(std::uint16_t value) : value_(value) {}

  constexpr std::uint16_t Value() const { return value_; }
  constexpr bool Allocated() const { return (value_ & kAllocatedBit) != 0; }
  constexpr bool Bad() const { return (value_ & kBadBit) != 0; }
  constexpr bool System() const { return (value_ & kSystemBit) != 0; }
  constexpr int ClipIndex() const { return (value_ & kClipIndexMask) >> kClipIndexShift; }
  constexpr bool IsFree() const { return (value_ & (kAllocatedBit | kBadBit | kSystemBit)) == 0; }
  // Bits the program never sets: an erased map page reads 0xFFFF, which has them all.
  static constexpr std::uint16_t kReservedBits = 0xF008;
  constexpr bool HasReservedBits() const { return (value_ & kReservedBits) != 0; }

  constexpr void SetAllocated(bool on) { SetBit(kAllocatedBit, on); }
  constexpr void SetBad(bool on) { SetBit(kBadBit, on); }
  constexpr void SetSystem(bool on) { SetBit(kSystemBit, on); }
  // Keeps the low 8 bits of the clip index.
  constexpr void SetClipIndex(int clip) {
    value_ = static_cast<std::uint16_t>((value_ & ~kClipIndexMask) |
                                        ((static_cast<unsigned>(clip) & 0xFFu) << kClipIndexShift));
  }

  constexpr bool operator==(const BlockEntry&) const = default;

 private:
  constexpr void SetBit(std::uint16_t bit, bool on) {
    value_ = static_cast<std::uint16_t>(on ? (value_ | bit) : (value_ & ~bit));
  }
  std::uint16_t value_ = 0;
};
static_assert(sizeof(BlockEntry) == 2);

// One directory entry, 16 bytes little-endian, kept as its bytes so that a table read
// and written again is unchanged (reserved bytes included).
class FatEntry {
 public:
  static constexpr std::size_t kSize = 16;
  static constexpr std::size_t kFirstPageAt = 0;
  static constexpr std::size_t kWidthAt = 4;
  static constexpr std::size_t kHeightAt = 6;
  static constexpr std::size_t kFramesAt = 8;
  static constexpr std::size_t kAudioAt = 11;
  static constexpr std::size_t kFramesAgainAt = 14;

  FatEntry() = default;
  static FatEntry FromBytes(std::span<const std::uint8_t, kSize> bytes);

  const std::array<std::uint8_t, kSize>& Bytes() const { return bytes_; }

  std::uint32_t FirstPage() const;  // page row of the clip's first frame page
  std::uint16_t Width() const;
  std::uint16_t Height() const;
  std::uint16_t Frames() const;     // frames without the hold frames
  std::uint16_t FramesAgain() const;
  std::uint8_t Audio() const { return bytes_[kAudioAt]; }

  void SetFirstPage(std::uint32_t row);
  void SetWidth(std::uint16_t width);
  void SetHeight(std::uint16_t height);
  // Both copies.
  void SetFrames(std::uint16_t frames);
  void SetAudio(std::uint8_t audio) { bytes_[kAudioAt] = audio; }

  // FirstPage, Width, Height and Frames each neither 0 nor all ones.
  bool IsStored() const;

  bool operator==(const FatEntry&) const = default;

 private:
  std::array<std::uint8_t, kSize> bytes_{};
};
static_assert(sizeof(FatEntry) == FatEntry::kSize);

class FAT {
 public:
  FAT(int entries, int blocks);

  std::span<BlockEntry> BlockMap() { return blockMap_; }
  std::span<const BlockEntry> BlockMap() const { return blockMap_; }
  std::span<FatEntry> Directory() { return directory_; }
  std::span<const FatEntry> Directory() const { return directory_; }
  std::uint16_t Signature() const { return signature_; }
  void SetSignature(std::uint16_t signature) { signature_ = signature; }
  bool Formatted() const { return signature_ == TableArea::kSignature; }
  // The table area's blocks are marked System, as in every table read from a formatted
  // channel; a map that was cleared in memory has lost them and holds no clips either.
  bool SystemAreaMarked() const;
  int BlockCount() const { return static_cast<int>(blockMap_.size()); }
  int EntryCount() const { return static_cast<int>(directory_.size()); }

  // Zeroes the map and the directory; the signature stays.
  void Clear();
  // Zeroes entry i when it exists.
  void ClearEntry(int i);
  bool IsStored(int i) const;
  // Lowest entry that is not stored; -1 when all are.
  int FirstFreeEntry() const;
  int FreeBlockCount() const;
  // First block of the lowest run of `run` free blocks; -1 when there is none.
  int FirstFreeBlock(int run = 1) const;
  // When entry i is stored: zeroes it and every block allocated to clip i (blocks also
  // marked Bad or System are kept). An entry that is not stored is left alone.
  void DeleteClip(int i);
  // Blocks allocated to clip i (not Bad, not System), in block order.
  std::vector<int> BlocksOf(int i) const;
  // Frees those of `blocks` that are still allocated to clip i; the others (taken over
  // since, or marked Bad) are kept.
  void FreeBlocks(std::span<const int> blocks, int i);

 private:
  std::vector<BlockEntry> blockMap_;
  std::vector<FatEntry> directory_;
  std::uint16_t signature_ = 0;
};

// The thumbnails of a channel: Count pictures of IconWidth x IconHeight pixels, 16 bits
// each (5-6-5, little-endian), rows from the top.
class FAT_ICONS {
 public:
  FAT_ICONS(int count, int width, int height);

  std::span<std::uint8_t> Data() { return data_; }
  std::span<const std::uint8_t> Data() const { return data_; }
  int Count() const { return count_; }
  int IconWidth() const { return iconWidth_; }
  int IconHeight() const { return iconHeight_; }
  int BytesPerIcon() const { return bytesPerIcon_; }

  // Thumbnail i; empty when i is outside 0 .. Count() - 1.
  std::span<std::uint8_t> Item(int i);
  std::span<const std::uint8_t> Item(int i) const;
  void ClearAll();
  void ClearItem(int i);

 private:
  int count_;
  int iconWidth_;
  int iconHeight_;
  int bytesPerIcon_;
  std::vector<std::uint8_t> data_;
};

}  // namespace zantor::plus
