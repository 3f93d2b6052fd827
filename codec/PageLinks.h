#pragma once
// The link fields that chain the pages of a clip on the device, the same in both
// generations: after the data of every frame page (and of an HD directory page that names
// a clip) come
//
//   7220 .. 7223  PageLink      u32 little-endian, page row the device reads next
//   7224          FrameEndMark  0xFF on the last page of a frame, else 0
//   7225          ClipEndMark   0xA5 on the last page of a super wipe, else 0
//
// The newer generation adds a zero byte and a sum behind them (plus_flash/FramePage.h).
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/LittleEndian.h"

namespace zantor {

struct PageLinks {
  static constexpr std::size_t kPageLinkAt = 7220;
  static constexpr std::size_t kFrameEndMarkAt = 7224;
  static constexpr std::size_t kClipEndMarkAt = 7225;
  static constexpr std::size_t kEndAt = 7226;  // first byte after the fields
  static constexpr std::uint8_t kFrameEnd = 0xFF;
  static constexpr std::uint8_t kClipEnd = 0xA5;

  std::uint32_t PageLink = 0;
  std::uint8_t FrameEndMark = 0;
  std::uint8_t ClipEndMark = 0;

  // Writes the three fields into a page's data (at least kEndAt bytes).
  void Put(std::span<std::uint8_t> data) const {
    PutU32LE(data, kPageLinkAt, PageLink);
    data[kFrameEndMarkAt] = FrameEndMark;
    data[kClipEndMarkAt] = ClipEndMark;
  }
  static PageLinks Read(std::span<const std::uint8_t> data) {
    return {GetU32LE(data, kPageLinkAt), data[kFrameEndMarkAt], data[kClipEndMarkAt]};
  }

  bool operator==(const PageLinks&) const = default;
};

}  // namespace zantor
