#pragma once
// Small pictures for the conversion tests, and access to the pages of a frame buffer.
#include <QImage>

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "hd_clipstore/FrameLayout.h"

namespace zantor::testing {

inline QImage FilledPicture(int width, int height, QRgb colour) {
  QImage picture(width, height, QImage::Format_RGB32);
  picture.fill(colour);
  return picture;
}

// A picture whose pixel (x, y) is colourOf(x, y).
inline QImage PaintedPicture(int width, int height, const std::function<QRgb(int, int)>& colourOf) {
  QImage picture(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) picture.setPixel(x, y, colourOf(x, y));
  }
  return picture;
}

// A frame buffer filled with a marker, so that untouched bytes show.
inline constexpr std::uint8_t kUntouched = 0xEE;
inline std::vector<std::uint8_t> MarkedFrameBuffer() {
  return std::vector<std::uint8_t>(hd::kFrameBufferBytes, kUntouched);
}

inline std::span<const std::uint8_t> PageOf(const std::vector<std::uint8_t>& buffer, std::uint32_t page) {
  return std::span<const std::uint8_t>(buffer).subspan(hd::FramePageOffset(page), hd::kPageBytes);
}

// The 480 line bytes of the LineSlot that holds stored row n: slot n mod 15 (481 bytes
// each, a lead byte first) of page 1 + n / 15. Written out here, not taken from the layout
// helpers under test.
inline std::span<const std::uint8_t> StoredLine(const std::vector<std::uint8_t>& buffer, int storedRow) {
  const std::size_t offset = 8192u * (1 + storedRow / 15) + 481u * (storedRow % 15) + 1;
  return std::span<const std::uint8_t>(buffer).subspan(offset, 480);
}

}  // namespace zantor::testing
