#pragma once
// The data side (7280 bytes, before the page code) of the pages a frame is made of, and
// the link fields every frame page and directory page ends with.
//
//   page 0      audio: 1920 signed 16-bit samples of the chip's channel in bytes 0 .. 3839
//   pages 1..72 15 LineSlots of 481 bytes: a 0 byte, then the 480 bytes of stored row
//               15(p - 1) + j
//   7220 .. 7227  PageLink (32 bit), FrameEndMark, ClipEndMark, 0, LinkSum (sum of the
//                 seven bytes before it, modulo 256)
//
// Chips of a channel and their layers (c = the channel's first chip): c luma and left
// audio, c + 1 Cr/Cb and right audio, c + 2 alpha key, c + 3 wipe key.
#include <cstddef>
#include <cstdint>
#include <span>

#include "codec/PageLinks.h"

namespace zantor::plus {

namespace FramePage {
inline constexpr std::size_t kDataBytes = 7280;
inline constexpr int kPagesPerFrame = 73;
inline constexpr int kPicturePages = 72;
inline constexpr int kLineSlotsPerPage = 15;
inline constexpr std::size_t kLineSlotBytes = 481;
inline constexpr std::size_t kLineSlotRowBytes = 480;
inline constexpr int kStoredRows = kPicturePages * kLineSlotsPerPage;  // 1080

// The link fields both generations share (codec/PageLinks.h), then this generation's two.
inline constexpr std::size_t kPageLinkAt = PageLinks::kPageLinkAt;
inline constexpr std::size_t kFrameEndMarkAt = PageLinks::kFrameEndMarkAt;
inline constexpr std::size_t kClipEndMarkAt = PageLinks::kClipEndMarkAt;
inline constexpr std::size_t kLinkZeroAt = PageLinks::kEndAt;
inline constexpr std::size_t kLinkSumAt = kLinkZeroAt + 1;
inline constexpr std::uint8_t kFrameEnd = PageLinks::kFrameEnd;
inline constexpr std::uint8_t kClipEnd = PageLinks::kClipEnd;

inline constexpr int kAudioSamples = 1920;                      // per channel and frame
inline constexpr std::size_t kAudioBytes = kAudioSamples * 4;  // interleaved stereo, 7680
static_assert(kLineSlotsPerPage * kLineSlotBytes <= kPageLinkAt);
static_assert(kAudioSamples * 2 <= kPageLinkAt);

enum class Layer { Luma, Chroma, Alpha, Wipe };

// Bytes of one stored row of a plane, by layer mode (planes arrive at these strides).
std::size_t RowBytes(std::int32_t layerMode, Layer layer);
// Bytes of a whole plane of one frame (1080 rows).
std::size_t PlaneBytes(std::int32_t layerMode, Layer layer);

struct Links {
  std::uint32_t PageLink = 0;
  std::uint8_t FrameEndMark = 0;
  std::uint8_t ClipEndMark = 0;
  std::uint8_t LinkSum = 0;
  bool operator==(const Links&) const = default;
};

// Writes the link fields and their LinkSum into a page's data.
void PutLinks(std::span<std::uint8_t> data, std::uint32_t pageLink, std::uint8_t frameEndMark,
              std::uint8_t clipEndMark);
Links ReadLinks(std::span<const std::uint8_t> data);
// Sum of bytes 7220 .. 7226 modulo 256.
std::uint8_t LinkSum(std::span<const std::uint8_t> data);

// Page 0 of a chip: samples of one channel (0 left, 1 right) of the interleaved stereo
// audio. Nothing is written when `audio` is empty (a clip without sound, or a key chip).
void PackAudio(std::span<std::uint8_t> data, std::span<const std::uint8_t> audio, int channel);
// Picture page p (1 .. 72) of the luma or a key chip: the first 480 bytes of each row.
void PackRows(std::span<std::uint8_t> data, std::span<const std::uint8_t> plane, std::size_t rowBytes, int p);
// Picture page p of the Cr/Cb chip. Coded planes (layer modes 0 and 2) interleave the
// 4-bit codes: byte k = (code k of Cr) * 16 + (code k of Cb). Uncoded planes (layer mode
// 1) alternate Cr and Cb samples of pixels 0 .. 479.
void PackChroma(std::span<std::uint8_t> data, std::span<const std::uint8_t> cr, std::span<const std::uint8_t> cb,
                std::int32_t layerMode, int p);

}  // namespace FramePage

}  // namespace zantor::plus
