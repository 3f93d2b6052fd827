#pragma once
// Helpers for the Plus conversion suites: headers as the pipelines prepare them, pictures
// built byte by byte, and what the device does with a coded row, written out here
// independently of the coder.
#include <QImage>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "plus_flash/ClipHeader.h"
#include "plus_pipeline/AviPipeline.h"
#include "plus_pipeline/TgaReader.h"

namespace zantor::testing {

// A header for a write on the device's 1920 × 1080 frame: clips and super wipes reduced to
// half width and coded, logos full width and uncoded; fields by field.
inline plus::ClipHeader PlusHeader(std::int32_t layerMode, int sourceWidth = 1920, int sourceHeight = 1080) {
  plus::ClipHeader h = plus::AviClipHeader(layerMode, true, plus::AviFillFacts{false, 1, sourceWidth, sourceHeight});
  h.Loop = 1;
  if (h.HalfWidth == 1) h.PlaneWidth /= 2;
  return h;
}

// A small geometry for pixel-level cases.
inline plus::ClipHeader SmallHeader(int planeWidth, int planeHeight, bool halfWidth, std::int32_t fieldOrder = 1) {
  plus::ClipHeader h = PlusHeader(plus::LayerMode::Fill, planeWidth, planeHeight);
  h.HalfWidth = halfWidth ? 1 : 0;
  h.Coded = 0;
  h.FieldOrder = fieldOrder;
  h.PlaneWidth = planeWidth;
  h.PlaneHeight = planeHeight;
  return h;
}

// An AVI picture whose pixel (x, y) has the four bytes blue, green, red, fourth of
// bytesOf(x, y); Format_ARGB32 keeps the fourth byte as given.
inline QImage AviPicture(int width, int height, const std::function<std::array<std::uint8_t, 4>(int, int)>& bytesOf) {
  QImage picture(width, height, QImage::Format_ARGB32);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = picture.scanLine(y);
    for (int x = 0; x < width; ++x) {
      const auto px = bytesOf(x, y);
      for (int i = 0; i < 4; ++i) row[4 * x + i] = px[i];
    }
  }
  return picture;
}

// A top-down, left-to-right TGA image of 24 or 32 bits from its pixel bytes.
inline TgaImage TgaPicture(int width, int height, int depth, const std::vector<std::uint8_t>& pixels) {
  TgaImage image;
  image.ImageType = 2;
  image.Width = static_cast<std::uint16_t>(width);
  image.Height = static_cast<std::uint16_t>(height);
  image.PixelDepth = static_cast<std::uint8_t>(depth);
  image.Descriptor = kTgaTopDown;
  image.Pixels = pixels;
  return image;
}

inline constexpr int kDeviceSteps[8] = {0, 1, 4, 12, 24, 48, 88, 127};

// Values the device rebuilds from one coded row (low nibble first), from `start`; ints so
// that a value outside 0 .. 255 shows as such.
inline std::vector<int> DecodeRow(std::span<const std::uint8_t> codes, int start) {
  std::vector<int> values;
  int p = start;
  for (std::uint8_t byte : codes) {
    for (int code : {byte & 0x0F, byte >> 4}) {
      const int step = kDeviceSteps[(code >> 1) & 7];
      p = (code & 1) ? p + step : p - step;
      values.push_back(p);
    }
  }
  return values;
}

// Index of the first code of a row that breaks the device's rule against the original
// samples (sign 1 when sample >= predictor; the largest step not above the distance;
// predictor = the value rebuilt before), or -1.
inline int FirstBrokenCode(std::span<const std::uint8_t> original, std::span<const std::uint8_t> codes, int start) {
  int p = start;
  for (std::size_t i = 0; i < original.size() && i / 2 < codes.size(); ++i) {
    const int code = i % 2 == 0 ? (codes[i / 2] & 0x0F) : (codes[i / 2] >> 4);
    const int d = original[i] - p;
    const int magnitude = d < 0 ? -d : d;
    const int k = (code >> 1) & 7;
    if ((code & 1) != (d >= 0 ? 1 : 0)) return static_cast<int>(i);
    if (kDeviceSteps[k] > magnitude || (k < 7 && kDeviceSteps[k + 1] <= magnitude)) return static_cast<int>(i);
    p += (code & 1) ? kDeviceSteps[k] : -kDeviceSteps[k];
  }
  return -1;
}

}  // namespace zantor::testing
