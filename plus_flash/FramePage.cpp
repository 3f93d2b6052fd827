/*
 * Lays out the data side of a frame's pages: audio on page 0, stored rows in line slots on the
 * picture pages, and the link fields near the end. The layer mode decides whether planes hold
 * 4-bit codes or whole samples, which sets the row strides and the way Cr and Cb share a slot. The
 * packing functions never write a slot's first byte, so the buffer must arrive zeroed.
 */
#include "plus_flash/FramePage.h"

#include <algorithm>

#include "platform/LittleEndian.h"
#include "plus_flash/ClipHeader.h"

namespace zantor::plus::FramePage {
namespace {

// Code k of a coded row: low nibble of byte k / 2 for even k, high nibble for odd k.
std::uint8_t Code(std::span<const std::uint8_t> row, std::size_t k) {
  const std::uint8_t b = row[k / 2];
  return (k % 2 == 0) ? (b & 0x0F) : static_cast<std::uint8_t>(b >> 4);
}

std::span<std::uint8_t> LineSlot(std::span<std::uint8_t> data, int j) {
  // The slot's first byte stays 0; the row follows it.
  return data.subspan(static_cast<std::size_t>(j) * kLineSlotBytes + 1, kLineSlotRowBytes);
}

}  // namespace

// Alpha and Wipe rows use the luma sizes. Coded rows hold two codes a byte: 480 bytes for 960 luma
// samples, 240 for 480 of Cr or Cb.
std::size_t RowBytes(std::int32_t layerMode, Layer layer) {
  const bool coded = layerMode != LayerMode::FillAlpha;
  if (layer == Layer::Chroma) return coded ? 240 : 960;
  return coded ? 480 : 1920;
}

std::size_t PlaneBytes(std::int32_t layerMode, Layer layer) {
  return RowBytes(layerMode, layer) * static_cast<std::size_t>(kStoredRows);
}

// Only the low 8 bits are kept: a total of 300 gives 44.
std::uint8_t LinkSum(std::span<const std::uint8_t> data) {
  unsigned sum = 0;
  for (std::size_t i = kPageLinkAt; i < kLinkSumAt; ++i) sum += data[i];
  return static_cast<std::uint8_t>(sum);
}

void PutLinks(std::span<std::uint8_t> data, std::uint32_t pageLink, std::uint8_t frameEndMark,
              std::uint8_t clipEndMark) {
  PageLinks{pageLink, frameEndMark, clipEndMark}.Put(data);
  data[kLinkZeroAt] = 0;
  // Must come last, since the sum covers the fields and the zero byte written above.
  data[kLinkSumAt] = LinkSum(data);
}

// Returns the sum as stored; comparing it with LinkSum(data) is left to the caller.
Links ReadLinks(std::span<const std::uint8_t> data) {
  const PageLinks shared = PageLinks::Read(data);
  return Links{shared.PageLink, shared.FrameEndMark, shared.ClipEndMark, data[kLinkSumAt]};
}

void PackAudio(std::span<std::uint8_t> data, std::span<const std::uint8_t> audio, int channel) {
  if (audio.size() < kAudioBytes) return;
  const std::size_t from = static_cast<std::size_t>(channel) * 2;
  for (std::size_t i = 0; i < static_cast<std::size_t>(kAudioSamples); ++i) {
    data[2 * i] = audio[4 * i + from];
    data[2 * i + 1] = audio[4 * i + from + 1];
  }
}

// rowBytes is the stride in the plane, not the amount copied. For p = 2, j = 3 and a stride of
// 1920, row 18 is read from offset 34560. p starts at 1 because page 0 holds audio.
void PackRows(std::span<std::uint8_t> data, std::span<const std::uint8_t> plane, std::size_t rowBytes, int p) {
  for (int j = 0; j < kLineSlotsPerPage; ++j) {
    const std::size_t row = static_cast<std::size_t>((p - 1) * kLineSlotsPerPage + j);
    const auto source = plane.subspan(row * rowBytes, kLineSlotRowBytes);
    std::copy(source.begin(), source.end(), LineSlot(data, j).begin());
  }
}

void PackChroma(std::span<std::uint8_t> data, std::span<const std::uint8_t> cr, std::span<const std::uint8_t> cb,
                std::int32_t layerMode, int p) {
  const std::size_t rowBytes = RowBytes(layerMode, Layer::Chroma);
  const bool coded = layerMode != LayerMode::FillAlpha;
  for (int j = 0; j < kLineSlotsPerPage; ++j) {
    const std::size_t row = static_cast<std::size_t>((p - 1) * kLineSlotsPerPage + j);
    const auto crRow = cr.subspan(row * rowBytes, rowBytes);
    const auto cbRow = cb.subspan(row * rowBytes, rowBytes);
    const auto slot = LineSlot(data, j);
    if (coded) {
      // With first bytes 0x5A for Cr and 0x3C for Cb, slot byte 0 becomes 0xAC and byte 1 becomes
      // 0x53.
      for (std::size_t k = 0; k < kLineSlotRowBytes; ++k)
        slot[k] = static_cast<std::uint8_t>((Code(crRow, k) << 4) | Code(cbRow, k));
    } else {
      // Takes the first 240 samples of each row, since a Cr, Cb pair fills two slot bytes.
      for (std::size_t i = 0; i < kLineSlotRowBytes / 2; ++i) {
        slot[2 * i] = crRow[i];
        slot[2 * i + 1] = cbRow[i];
      }
    }
  }
}

}  // namespace zantor::plus::FramePage
