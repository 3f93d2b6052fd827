/*
 * Converts the clip record between its 68 little-endian bytes and the ClipHeader struct. One table
 * pairs offsets with member pointers, and both Parse and ToBytes walk it, so reading and writing
 * cannot disagree on the layout. Magic stands outside the table: Parse tests it before it fills in
 * the rest.
 */
#include "plus_flash/ClipHeader.h"

#include <cstddef>

#include "platform/LittleEndian.h"

namespace zantor::plus {
namespace {

// The 17 fields with their offsets, in record order.
struct Field {
  std::size_t at;
  std::int32_t ClipHeader::*member;
};
// Holds the signed fields only. A new field needs a row here as well as an offset, or both
// directions silently pass over it.
constexpr std::array<Field, 16> kFields{{
    {ClipHeader::kLayerModeAt, &ClipHeader::LayerMode},
    {ClipHeader::kFieldOrderAt, &ClipHeader::FieldOrder},
    {ClipHeader::kCodedAt, &ClipHeader::Coded},
    {ClipHeader::kHalfWidthAt, &ClipHeader::HalfWidth},
    {ClipHeader::kWrapFramesAt, &ClipHeader::WrapFrames},
    {ClipHeader::kAudioAt, &ClipHeader::Audio},
    {ClipHeader::kFramesAt, &ClipHeader::Frames},
    {ClipHeader::kLoopAt, &ClipHeader::Loop},
    {ClipHeader::kPlaneWidthAt, &ClipHeader::PlaneWidth},
    {ClipHeader::kPlaneHeightAt, &ClipHeader::PlaneHeight},
    {ClipHeader::kSourceWidthAt, &ClipHeader::SourceWidth},
    {ClipHeader::kSourceHeightAt, &ClipHeader::SourceHeight},
    {ClipHeader::kStoredWidthAt, &ClipHeader::StoredWidth},
    {ClipHeader::kStoredHeightAt, &ClipHeader::StoredHeight},
    {ClipHeader::kIconWidthAt, &ClipHeader::IconWidth},
    {ClipHeader::kIconHeightAt, &ClipHeader::IconHeight},
}};

static_assert(offsetof(ClipHeader, LayerMode) == ClipHeader::kLayerModeAt);
static_assert(offsetof(ClipHeader, Frames) == ClipHeader::kFramesAt);
static_assert(offsetof(ClipHeader, IconHeight) == ClipHeader::kIconHeightAt);

}  // namespace

std::optional<ClipHeader> ClipHeader::Parse(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kSize) return std::nullopt;
  ClipHeader header;
  header.Magic = GetU32LE(bytes, kMagicAt);
  if (header.Magic != kMagic) return std::nullopt;
  // The cast keeps the bit pattern: bytes FF FF FF FF become -1, and ToBytes writes them back
  // unchanged. Only the size and Magic decide whether Parse succeeds.
  for (const Field& field : kFields) header.*field.member = static_cast<std::int32_t>(GetU32LE(bytes, field.at));
  return header;
}

void ClipHeader::ToBytes(std::span<std::uint8_t, kSize> bytes) const {
  PutU32LE(bytes, kMagicAt, Magic);
  for (const Field& field : kFields) PutU32LE(bytes, field.at, static_cast<std::uint32_t>(this->*field.member));
}

std::array<std::uint8_t, ClipHeader::kSize> ClipHeader::ToBytes() const {
  std::array<std::uint8_t, kSize> bytes{};
  ToBytes(bytes);
  return bytes;
}

}  // namespace zantor::plus
