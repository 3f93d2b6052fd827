#pragma once
// The 68-byte record that describes one media write: 17 little-endian 32-bit fields in
// this order. Raw media files begin with it byte for byte; the frame writer reads
// LayerMode, Audio, Frames, Loop, StoredWidth and StoredHeight.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace zantor::plus {

// What a write carries (ClipHeader::LayerMode).
namespace LayerMode {
inline constexpr std::int32_t Fill = 0;               // "Clip 1", "Clip 2"
inline constexpr std::int32_t FillAlpha = 1;          // "Logo"
inline constexpr std::int32_t FillAlphaWipe = 2;      // "SuperWipe"
}  // namespace LayerMode

struct ClipHeader {
  static constexpr std::size_t kSize = 68;
  static constexpr std::uint32_t kMagic = 0x55AA11FF;

  // Byte offsets in the record.
  static constexpr std::size_t kMagicAt = 0;
  static constexpr std::size_t kLayerModeAt = 4;
  static constexpr std::size_t kFieldOrderAt = 8;
  static constexpr std::size_t kCodedAt = 12;
  static constexpr std::size_t kHalfWidthAt = 16;
  static constexpr std::size_t kWrapFramesAt = 20;
  static constexpr std::size_t kAudioAt = 24;
  static constexpr std::size_t kFramesAt = 28;
  static constexpr std::size_t kLoopAt = 32;
  static constexpr std::size_t kPlaneWidthAt = 36;
  static constexpr std::size_t kPlaneHeightAt = 40;
  static constexpr std::size_t kSourceWidthAt = 44;
  static constexpr std::size_t kSourceHeightAt = 48;
  static constexpr std::size_t kStoredWidthAt = 52;
  static constexpr std::size_t kStoredHeightAt = 56;
  static constexpr std::size_t kIconWidthAt = 60;
  static constexpr std::size_t kIconHeightAt = 64;

  std::uint32_t Magic = 0;
  std::int32_t LayerMode = 0;    // LayerMode::Fill, FillAlpha or FillAlphaWipe
  std::int32_t FieldOrder = 0;   // 1: rows field by field
  std::int32_t Coded = 0;        // 1: planes are 4-bit delta codes
  std::int32_t HalfWidth = 0;    // 1: pictures reduced to half width
  std::int32_t WrapFrames = 0;   // 1: frame indices past the source's end wrap around
  std::int32_t Audio = 0;        // 1: the clip carries audio
  std::int32_t Frames = 0;       // frames to write, hold frames included
  std::int32_t Loop = 0;         // 1: loops to its first frame; 0: ends on hold frames
  std::int32_t PlaneWidth = 0;
  std::int32_t PlaneHeight = 0;
  std::int32_t SourceWidth = 0;
  std::int32_t SourceHeight = 0;
  std::int32_t StoredWidth = 0;
  std::int32_t StoredHeight = 0;
  std::int32_t IconWidth = 0;
  std::int32_t IconHeight = 0;

  // The record from its bytes; nothing when fewer than 68 bytes are given or the magic
  // number is wrong.
  static std::optional<ClipHeader> Parse(std::span<const std::uint8_t> bytes);
  void ToBytes(std::span<std::uint8_t, kSize> bytes) const;
  std::array<std::uint8_t, kSize> ToBytes() const;

  bool operator==(const ClipHeader&) const = default;
};
static_assert(sizeof(ClipHeader) == ClipHeader::kSize);

}  // namespace zantor::plus
