#pragma once
// Layout of one HD chip: pages, blocks and erase groups, the system area (directory,
// BlockMap, thumbnails), the 73-page frame with its LineSlots and link fields, and which
// picture component each chip holds. Pure constants; every offset is a byte offset in an
// 8192-byte page buffer unless said otherwise.
#include <array>
#include <cstddef>
#include <cstdint>

#include "codec/PageLinks.h"

namespace zantor::hd {

// ---- Chips, pages, blocks, erase groups --------------------------------------------

inline constexpr int kChipCount = 12;                     // chips 0 .. 11
inline constexpr std::size_t kPageBytes = 8192;
inline constexpr std::size_t kCodedPageDataBytes = 7280;  // what a page carries under the page code
inline constexpr std::uint32_t kPagesPerBlock = 64;
inline constexpr std::uint32_t kBlocksPerChip = 16384;
inline constexpr std::uint32_t kPageRowsPerChip = kPagesPerBlock * kBlocksPerChip;  // 1048576
inline constexpr std::uint32_t kBlocksPerEraseGroup = 4;
inline constexpr std::uint32_t kPagesPerEraseGroup = kPagesPerBlock * kBlocksPerEraseGroup;  // 256

constexpr std::uint32_t FirstPageRowOfBlock(std::uint32_t block) { return block * kPagesPerBlock; }
constexpr std::uint32_t EraseGroupStart(std::uint32_t block) {
  return block - block % kBlocksPerEraseGroup;
}

// ---- System area: blocks 0 .. 11 --------------------------------------------------

inline constexpr std::uint32_t kSystemBlocks = 12;
inline constexpr std::uint32_t kFirstClipBlock = kSystemBlocks;

// Clip directory: page row i holds the DirectoryEntry of clip index i (page code on).
inline constexpr std::uint32_t kDirectoryFirstPage = 0;
inline constexpr int kDirectoryEntries = 100;  // clip indices 0 .. 99

// BlockMap: page 200 + k holds map bytes 4096·k .. 4096·k + 4095 at its start (page code on).
inline constexpr std::uint32_t kBlockMapFirstPage = 200;
inline constexpr std::uint32_t kBlockMapPages = 8;
inline constexpr std::size_t kBlockMapBytesPerPage = 4096;
inline constexpr std::size_t kBlockEntryBytes = 2;
inline constexpr std::size_t kBlockMapBytes = kBlocksPerChip * kBlockEntryBytes;  // 32768
static_assert(kBlockMapBytes == kBlockMapPages * kBlockMapBytesPerPage);

// Thumbnails: clip index i uses page rows 256 + 2·i and 257 + 2·i, raw (no page code).
inline constexpr std::uint32_t kThumbnailFirstPage = 256;
inline constexpr std::uint32_t kThumbnailPagesPerClip = 2;
inline constexpr std::uint32_t kThumbnailPages = kThumbnailPagesPerClip * kDirectoryEntries;  // 200

// ---- DirectoryEntry: 72 bytes, little-endian, at the start of its directory page ----

inline constexpr std::size_t kDirectoryEntryBytes = 72;
inline constexpr std::size_t kEntryFirstPageOffset = 0;      // u32, 0 = no clip
inline constexpr std::size_t kEntryWidthOffset = 4;          // u16, 1920
inline constexpr std::size_t kEntryHeightOffset = 6;         // u16, 1080
inline constexpr std::size_t kEntryFramesOffset = 8;         // u16, clip frames without hold frames
inline constexpr std::size_t kEntryKindOffset = 10;          // u8, MediaKind
inline constexpr std::size_t kEntryAudioOffset = 11;         // u8, 1 = fill source had audio
inline constexpr std::size_t kEntryClipNumberOffset = 12;    // u16, equals the entry's index
inline constexpr std::size_t kEntrySourceFramesOffset = 14;  // u16, frames of the fill source
inline constexpr std::size_t kEntryReservedOffset = 16;      // 6 zero bytes
inline constexpr std::size_t kEntryReservedBytes = 6;
inline constexpr std::size_t kEntryCommentOffset = 22;       // zero-terminated text
inline constexpr std::size_t kEntryCommentBytes = 50;
inline constexpr std::size_t kEntryCommentMaxChars = 49;
static_assert(kEntryCommentOffset + kEntryCommentBytes == kDirectoryEntryBytes);

inline constexpr std::uint16_t kStoredWidth = 1920;
inline constexpr std::uint16_t kStoredHeight = 1080;

// ---- BlockEntry: 16 bits per block -------------------------------------------------

inline constexpr std::uint16_t kBlockAllocatedBit = 1u << 0;  // holds frames of ClipIndex
inline constexpr std::uint16_t kBlockBadBit = 1u << 1;        // its group failed to erase
inline constexpr std::uint16_t kBlockSystemBit = 1u << 2;     // one of blocks 0 .. 11
inline constexpr int kBlockClipIndexShift = 4;
inline constexpr std::uint16_t kBlockClipIndexMask = 0x0FF0;  // bits 4 .. 11
inline constexpr std::uint16_t kBlockUnusedBits = 0xF008;     // bits 3 and 12 .. 15: always 0

constexpr int BlockEntryClipIndex(std::uint16_t entry) {
  return (entry & kBlockClipIndexMask) >> kBlockClipIndexShift;
}
constexpr std::uint16_t MakeBlockEntryClipIndex(int clipIndex) {
  return static_cast<std::uint16_t>((clipIndex << kBlockClipIndexShift) & kBlockClipIndexMask);
}
// Free: not allocated, bad or system, and no clip index left in it.
constexpr bool IsBlockEntryFree(std::uint16_t entry) {
  return (entry & (kBlockAllocatedBit | kBlockBadBit | kBlockSystemBit)) == 0 &&
         BlockEntryClipIndex(entry) == 0;
}

// ---- Frame: 73 pages at the start of a run of two blocks ----------------------------

inline constexpr std::uint32_t kFramePages = 73;                 // audio page + 72 picture pages
inline constexpr std::uint32_t kFrameBlocks = 2;                 // reserved per frame
inline constexpr std::uint32_t kFrameReservedPages = kFrameBlocks * kPagesPerBlock;  // 128
inline constexpr std::size_t kFrameBytes = kFramePages * kPageBytes;                 // 598016
inline constexpr std::size_t kFrameBufferBytes = kFrameReservedPages * kPageBytes;   // 1048576

inline constexpr std::uint32_t kAudioPage = 0;
inline constexpr std::uint32_t kFirstPicturePage = 1;
inline constexpr std::uint32_t kPicturePages = 72;
inline constexpr std::uint32_t kLastFramePage = kFramePages - 1;  // 72: carries FrameEndMark
inline constexpr std::uint32_t kPicturePagesPerField = kPicturePages / 2;  // 36

constexpr std::size_t FramePageOffset(std::uint32_t page) { return page * kPageBytes; }

// Picture as stored: 1920 × 1080, field order (even rows, then odd rows).
inline constexpr int kPictureWidth = 1920;
inline constexpr int kPictureHeight = 1080;
inline constexpr int kFieldRows = kPictureHeight / 2;          // 540
inline constexpr int kReducedSamples = kPictureWidth / 2;      // 960 samples of a coded line
inline constexpr int kChromaStreamSamples = kReducedSamples / 2;  // 480 Cr or Cb samples

// LineSlot j (0 .. 14) of a picture page: one zero byte, then 480 line bytes.
inline constexpr int kLineSlotsPerPage = 15;
inline constexpr std::size_t kLineSlotBytes = 481;
inline constexpr std::size_t kLineSlotLeadBytes = 1;
inline constexpr std::size_t kLineBytes = kLineSlotBytes - kLineSlotLeadBytes;  // 480
inline constexpr std::size_t kLineSlotAreaBytes = kLineSlotsPerPage * kLineSlotBytes;  // 7215
inline constexpr std::size_t kLineSlotPadOffset = kLineSlotAreaBytes;  // bytes 7215 .. 7219 are 0
inline constexpr std::size_t kLineSlotPadBytes = 5;
static_assert(kPicturePages * kLineSlotsPerPage == kPictureHeight);

constexpr std::size_t LineSlotOffset(int slot) { return static_cast<std::size_t>(slot) * kLineSlotBytes; }
constexpr std::size_t LineSlotDataOffset(int slot) { return LineSlotOffset(slot) + kLineSlotLeadBytes; }

// Where stored row n (0 .. 1079, field order) lives, and which picture row it came from.
constexpr std::uint32_t StoredRowPage(int storedRow) {
  return kFirstPicturePage + static_cast<std::uint32_t>(storedRow / kLineSlotsPerPage);
}
constexpr int StoredRowSlot(int storedRow) { return storedRow % kLineSlotsPerPage; }
constexpr int PictureRowOfStoredRow(int storedRow) {
  return storedRow < kFieldRows ? 2 * storedRow : 2 * (storedRow - kFieldRows) + 1;
}

// Link fields of every frame page (and of a stored clip's directory page): PageLinks.
inline constexpr std::size_t kPageLinkOffset = PageLinks::kPageLinkAt;          // u32 page row of the next page
inline constexpr std::size_t kFrameEndMarkOffset = PageLinks::kFrameEndMarkAt;  // 0xFF on page 72
inline constexpr std::size_t kClipEndMarkOffset = PageLinks::kClipEndMarkAt;    // 0xA5 on a super wipe's last page
inline constexpr std::uint8_t kFrameEndMark = PageLinks::kFrameEnd;
inline constexpr std::uint8_t kClipEndMark = PageLinks::kClipEnd;
static_assert(kLineSlotPadOffset + kLineSlotPadBytes == kPageLinkOffset);
// Bytes 7226 .. 7279 of a picture page carry nothing but go under the page code: zero.
inline constexpr std::size_t kPageTailOffset = PageLinks::kEndAt;
inline constexpr std::size_t kPageTailBytes = kCodedPageDataBytes - kPageTailOffset;  // 54

// Audio page: one channel of one frame, 1920 signed 16-bit little-endian samples.
inline constexpr int kAudioSamplesPerFrame = 1920;  // 48000 Hz at 25 frames per second
inline constexpr std::size_t kAudioPageBytes = kAudioSamplesPerFrame * 2;    // 3840
inline constexpr std::size_t kStereoFrameBytes = kAudioSamplesPerFrame * 4;  // 7680, interleaved L R

// ---- Thumbnail: 90 × 72, 5-6-5, rows from the top ----------------------------------

inline constexpr int kThumbnailWidth = 90;
inline constexpr int kThumbnailHeight = 72;
inline constexpr std::size_t kThumbnailPixelBytes = 2;
inline constexpr std::size_t kThumbnailRowBytes = kThumbnailWidth * kThumbnailPixelBytes;  // 180
inline constexpr std::size_t kThumbnailBytes = kThumbnailRowBytes * kThumbnailHeight;      // 12960
inline constexpr std::size_t kThumbnailSlotBytes = kThumbnailPagesPerClip * kPageBytes;    // 16384
inline constexpr std::size_t kThumbnailAreaBytes = kThumbnailSlotBytes * kDirectoryEntries;
inline constexpr std::size_t kThumbnailSecondPageBytes = kThumbnailBytes - kPageBytes;      // 4768

constexpr std::size_t ThumbnailSlotOffset(int clipIndex) {
  return static_cast<std::size_t>(clipIndex) * kThumbnailSlotBytes;
}

// ---- Media and chips ---------------------------------------------------------------

// The medium selected in the main window.
enum class WhatMedia : int { Clip1 = 0, Clip2 = 1, SuperWipe = 2, Logo = 3 };
// The Kind stored in the directory.
enum class MediaKind : std::uint8_t { Clip = 0, SuperWipe = 1, Logo = 2 };

constexpr MediaKind MediaKindOf(WhatMedia medium) {
  switch (medium) {
    case WhatMedia::SuperWipe: return MediaKind::SuperWipe;
    case WhatMedia::Logo: return MediaKind::Logo;
    default: return MediaKind::Clip;
  }
}

// Line type = the component a chip holds; also chooses the coder's start value.
enum class LineType : std::uint8_t { Luma = 0, Chroma = 1, AlphaKey = 2, WipeKey = 3 };

// The source picture a chip is converted from.
enum class PictureSource : std::uint8_t { Fill, Alpha, Wipe, None };

inline constexpr int kNoAudio = -1;

struct ChipRole {
  LineType lineType;
  PictureSource source;
  int audioChannel;     // 0 left, 1 right, kNoAudio
  bool makesThumbnail;  // from its own source picture
  bool hasCueRegister;  // CueClip reaches the device only for these chips
};

// Chip -> what it stores. Chip 11 belongs to no medium.
inline constexpr std::array<ChipRole, kChipCount> kChipRoles{{
    {LineType::Luma, PictureSource::Fill, 0, true, true},             // 0  Clip 1
    {LineType::Chroma, PictureSource::Fill, 1, true, false},          // 1  Clip 1
    {LineType::Luma, PictureSource::Fill, 0, true, true},             // 2  Clip 2
    {LineType::Chroma, PictureSource::Fill, 1, true, false},          // 3  Clip 2
    {LineType::Luma, PictureSource::Fill, 0, true, true},             // 4  Super wipe
    {LineType::Chroma, PictureSource::Fill, 1, true, false},          // 5  Super wipe
    {LineType::AlphaKey, PictureSource::Alpha, kNoAudio, true, false},  // 6  Super wipe key
    {LineType::WipeKey, PictureSource::Wipe, kNoAudio, false, false},   // 7  Super wipe wipe key
    {LineType::Luma, PictureSource::Fill, kNoAudio, true, true},      // 8  Logo
    {LineType::Chroma, PictureSource::Fill, kNoAudio, true, false},   // 9  Logo
    {LineType::AlphaKey, PictureSource::Alpha, kNoAudio, true, true},   // 10 Logo key
    {LineType::Luma, PictureSource::None, kNoAudio, false, false},    // 11 unused
}};

// Chips of each medium in write order; the first one is the medium's first chip.
struct MediumChips {
  std::array<int, 4> chips;
  int count;
};
inline constexpr std::array<MediumChips, 4> kMediumChips{{
    {{0, 1, -1, -1}, 2},  // Clip 1
    {{2, 3, -1, -1}, 2},  // Clip 2
    {{4, 5, 6, 7}, 4},    // Super wipe
    {{8, 9, 10, -1}, 3},  // Logo
}};

constexpr const MediumChips& ChipsOf(WhatMedia medium) {
  return kMediumChips[static_cast<std::size_t>(medium)];
}
constexpr bool IsFirstChipOfMedium(int chip) { return chip == 0 || chip == 2 || chip == 4 || chip == 8; }

}  // namespace zantor::hd
