#include "plus_pipeline/PlusConversion.h"

#include <algorithm>
#include <cstring>

namespace zantor::plus {
namespace {

constexpr QRgb kOpaqueBlack = 0xFF000000u;

// A picture as rows of pixels whose first three bytes are blue, green, red.
struct PixelRows {
  const std::uint8_t* top;
  std::ptrdiff_t stride;  // bytes from one row to the next
  int width;
  int height;
  int keyByte;  // byte of a pixel that carries the key; -1 for none
};

struct Pixel {
  int b, g, r, k;
};

// Pixel i of a row; with kHalf pixel i of the row reduced to half width, every byte the
// mean of pixels 2i and 2i + 1, rounded down.
template <int kBytes, bool kHalf>
inline Pixel PixelAt(const std::uint8_t* row, int i, int keyByte) {
  if constexpr (kHalf) {
    const std::uint8_t* a = row + 2 * i * kBytes;
    const std::uint8_t* b = a + kBytes;
    return {(a[kBlueByte] + b[kBlueByte]) >> 1, (a[kGreenByte] + b[kGreenByte]) >> 1,
            (a[kRedByte] + b[kRedByte]) >> 1, keyByte < 0 ? 0 : (a[keyByte] + b[keyByte]) >> 1};
  } else {
    const std::uint8_t* a = row + i * kBytes;
    return {a[kBlueByte], a[kGreenByte], a[kRedByte], keyByte < 0 ? 0 : a[keyByte]};
  }
}

inline Rgb AsRgb(const Pixel& p) {
  return {static_cast<std::uint8_t>(p.r), static_cast<std::uint8_t>(p.g), static_cast<std::uint8_t>(p.b)};
}

// Writes samples x, x + 1 for even x below `count` (PlaneWidth and the picture's width,
// whichever is smaller) of every stored row whose picture row exists.
template <int kBytes, bool kHalf>
void ConvertRows(const PixelRows& picture, int width, int count, const ClipHeader& header,
                 const PlaneTargets& planes) {
  const int planeWidth = header.PlaneWidth;
  const int rows = header.PlaneHeight;
  const int last = width - 1;
  const bool colour = !planes.Y.empty();
  const bool key = !planes.Key.empty() && picture.keyByte >= 0;
  for (int n = 0; n < rows; ++n) {
    const int source = PictureRowOfStoredRow(n, rows, header.FieldOrder);
    if (source >= picture.height) continue;
    const std::uint8_t* row = picture.top + source * picture.stride;
    const std::size_t at = static_cast<std::size_t>(n) * static_cast<std::size_t>(planeWidth);
    if (colour) {
      std::uint8_t* y = planes.Y.data() + at;
      std::uint8_t* cr = planes.Cr.data() + at / 2;
      std::uint8_t* cb = planes.Cb.data() + at / 2;
      for (int x = 0; x < count; x += 2) {
        const Pixel p0 = PixelAt<kBytes, kHalf>(row, x, -1);
        const Pixel p1 = PixelAt<kBytes, kHalf>(row, std::min(x + 1, last), -1);
        const YCbCrPair v = plus::RgbPairToYCbCr(AsRgb(p0), AsRgb(p1));
        y[x] = v.y0;
        y[x + 1] = v.y1;
        cr[x / 2] = v.cr;
        cb[x / 2] = v.cb;
      }
    }
    if (key) {
      std::uint8_t* k = planes.Key.data() + at;
      const int keyByte = picture.keyByte;
      for (int x = 0; x < count; x += 2) {
        k[x] = static_cast<std::uint8_t>(PixelAt<kBytes, kHalf>(row, x, keyByte).k);
        k[x + 1] = static_cast<std::uint8_t>(PixelAt<kBytes, kHalf>(row, std::min(x + 1, last), keyByte).k);
      }
    }
  }
}

bool GeometryFits(const ClipHeader& header) {
  return header.PlaneWidth >= 2 && header.PlaneWidth <= kMaxPlaneWidth && header.PlaneWidth % 2 == 0 &&
         header.PlaneHeight >= 1 && header.PlaneHeight <= kMaxPlaneHeight;
}

bool TargetsFit(const ClipHeader& header, const PlaneTargets& planes) {
  const std::size_t full = static_cast<std::size_t>(header.PlaneWidth) * static_cast<std::size_t>(header.PlaneHeight);
  const bool colour = !planes.Y.empty() || !planes.Cr.empty() || !planes.Cb.empty();
  if (colour && (planes.Y.size() < full || planes.Cr.size() < full / 2 || planes.Cb.size() < full / 2)) return false;
  return planes.Key.empty() || planes.Key.size() >= full;
}

template <int kBytes>
void ConvertPixelRows(const PixelRows& picture, const ClipHeader& header, const PlaneTargets& planes) {
  const bool half = header.HalfWidth != 0;
  const int width = half ? picture.width / 2 : picture.width;
  const int count = std::min(header.PlaneWidth, width);
  if (count <= 0) return;
  if (half) {
    ConvertRows<kBytes, true>(picture, width, count, header, planes);
  } else {
    ConvertRows<kBytes, false>(picture, width, count, header, planes);
  }
}

bool IsBgrx32(QImage::Format format) {
  return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 ||
         format == QImage::Format_ARGB32_Premultiplied;
}

bool NeedsPillarbox(const ClipHeader& header) {
  return header.StoredWidth == kHdWidth && header.StoredHeight == kHdHeight && header.SourceWidth == kSdWidth &&
         header.SourceHeight == kSdHeight;
}

// Where one output coordinate samples its source: two neighbours and the weight (0 .. 255)
// of the second. Pixel centres line up: output o sits at source (o + 0.5) · in / out − 0.5.
struct Tap {
  int first;
  int second;
  int weight;
};

Tap TapOf(int o, int in, int out) {
  const long long scaled = (2LL * o + 1) * in * 128 / out - 128;
  const long long pos = std::clamp<long long>(scaled, 0, (in - 1) * 256LL);
  const int first = static_cast<int>(pos >> 8);
  return {first, std::min(first + 1, in - 1), static_cast<int>(pos & 255)};
}

inline int Blend(int a, int b, int weight) { return a * (256 - weight) + b * weight; }

}  // namespace

bool ConvertPicture(const QImage& picture, const ClipHeader& header, const PlaneTargets& planes,
                    QImage& pillarbox) {
  if (picture.isNull() || !GeometryFits(header) || !TargetsFit(header, planes)) return false;
  QImage converted;
  const QImage* source = &picture;
  if (!IsBgrx32(picture.format())) {
    converted = picture.convertToFormat(QImage::Format_RGB32);
    source = &converted;
  }
  if (NeedsPillarbox(header)) {
    PillarboxSd(*source, pillarbox);
    source = &pillarbox;
  }
  const PixelRows rows{source->constBits(), source->bytesPerLine(), source->width(), source->height(), kAviKeyByte};
  ConvertPixelRows<4>(rows, header, planes);
  return true;
}

bool ConvertPicture(const TgaImage& image, const ClipHeader& header, const PlaneTargets& planes) {
  if (!GeometryFits(header) || !TargetsFit(header, planes)) return false;
  if (image.PixelDepth != 24 && image.PixelDepth != 32) return false;
  const std::size_t bytes = image.BytesPerPixel();
  const std::size_t rowBytes = static_cast<std::size_t>(image.Width) * bytes;
  if (image.Width == 0 || image.Height == 0 || image.Pixels.size() < rowBytes * image.Height) return false;
  const PixelRows rows{image.Pixels.data(), static_cast<std::ptrdiff_t>(rowBytes), image.Width, image.Height,
                       image.PixelDepth == 32 ? kTgaKeyByte : -1};
  if (image.PixelDepth == 32) {
    ConvertPixelRows<4>(rows, header, planes);
  } else {
    ConvertPixelRows<3>(rows, header, planes);
  }
  return true;
}

void PillarboxSd(const QImage& picture, QImage& boxed) {
  if (boxed.width() != kHdWidth || boxed.height() != kHdHeight || boxed.format() != QImage::Format_RGB32) {
    boxed = QImage(kHdWidth, kHdHeight, QImage::Format_RGB32);
  }
  QImage converted;
  const QImage* source = &picture;
  if (!picture.isNull() && !IsBgrx32(picture.format())) {
    converted = picture.convertToFormat(QImage::Format_RGB32);
    source = &converted;
  }
  const bool usable = !source->isNull();
  const int inWidth = source->width();
  const int inHeight = source->height();
  constexpr int kFieldRowsOut = kHdHeight / 2;

  std::array<Tap, kPillarboxWidth> columns;
  if (usable) {
    for (int o = 0; o < kPillarboxWidth; ++o) columns[o] = TapOf(o, inWidth, kPillarboxWidth);
  }
  uchar* base = boxed.bits();
  const qsizetype stride = boxed.bytesPerLine();
  for (int y = 0; y < kHdHeight; ++y) {
    QRgb* out = reinterpret_cast<QRgb*>(base + y * stride);
    std::fill(out, out + kPillarboxLeft, kOpaqueBlack);
    std::fill(out + kPillarboxLeft + kPillarboxWidth, out + kHdWidth, kOpaqueBlack);
    QRgb* box = out + kPillarboxLeft;
    if (!usable) {
      std::fill(box, box + kPillarboxWidth, kOpaqueBlack);
      continue;
    }
    // Each output field from the same field of the source; a one-row source has only one.
    int field = y & 1;
    int fieldRows = (inHeight - field + 1) / 2;
    if (fieldRows == 0) {
      field = 0;
      fieldRows = (inHeight + 1) / 2;
    }
    const Tap vertical = TapOf(y >> 1, fieldRows, kFieldRowsOut);
    const std::uint8_t* upper = source->constScanLine(2 * vertical.first + field);
    const std::uint8_t* lower = source->constScanLine(2 * vertical.second + field);
    for (int o = 0; o < kPillarboxWidth; ++o) {
      const Tap& c = columns[o];
      const std::uint8_t* u0 = upper + 4 * c.first;
      const std::uint8_t* u1 = upper + 4 * c.second;
      const std::uint8_t* l0 = lower + 4 * c.first;
      const std::uint8_t* l1 = lower + 4 * c.second;
      std::uint32_t pixel = kOpaqueBlack;
      for (int byte = kBlueByte; byte <= kRedByte; ++byte) {
        const int top = Blend(u0[byte], u1[byte], c.weight);
        const int bottom = Blend(l0[byte], l1[byte], c.weight);
        const int value = (Blend(top, bottom, vertical.weight) + (1 << 15)) >> 16;
        pixel |= static_cast<std::uint32_t>(value) << (8 * byte);
      }
      box[o] = pixel;
    }
  }
}

bool EncodePlane(std::span<std::uint8_t> plane, std::span<std::uint8_t> coded, int rowLength, int rows,
                 std::uint8_t start) {
  if (rowLength < 0 || rows < 0) return false;
  const std::size_t length = static_cast<std::size_t>(rowLength);
  const std::size_t codedLength = length / 2;
  const std::size_t count = static_cast<std::size_t>(rows);
  if (plane.size() < length * count || coded.size() < codedLength * count) return false;
  auto samplesOf = [&](std::size_t i) { return plane.subspan(i * length, length); };
  auto codesOf = [&](std::size_t i) { return coded.subspan(i * codedLength, codedLength); };
  // Rows are independent: two at a time overlap their serial chains.
  std::size_t i = 0;
  for (; i + 1 < count; i += 2) {
    EncodeDeltaLinePair(samplesOf(i), codesOf(i), samplesOf(i + 1), codesOf(i + 1), start);
  }
  if (i < count) EncodeDeltaLine(samplesOf(i), start, codesOf(i));
  return true;
}

std::optional<PlaneSet> PlaneSet::Allocate(const ClipHeader& header) {
  if (!GeometryFits(header)) return std::nullopt;
  PlaneSet set;
  set.width_ = header.PlaneWidth;
  set.height_ = header.PlaneHeight;
  set.coded_ = header.Coded != 0;
  const bool alpha = header.LayerMode == LayerMode::FillAlpha || header.LayerMode == LayerMode::FillAlphaWipe;
  const bool wipe = header.LayerMode == LayerMode::FillAlphaWipe;
  const std::array<bool, kPlanes> carried{true, true, true, alpha, wipe};
  const std::array<std::uint8_t, kPlanes> black{kLumaStart, kChromaStart, kChromaStart, kKeyStart, kKeyStart};
  for (std::size_t p = 0; p < kPlanes; ++p) {
    if (!carried[p]) continue;
    const auto plane = static_cast<Plane>(p);
    const std::size_t bytes = static_cast<std::size_t>(set.RowLength(plane)) * static_cast<std::size_t>(set.height_);
    set.samples_[p].assign(bytes, black[p]);
    if (set.coded_) set.codes_[p].assign(bytes / 2, 0);
  }
  set.Encode();
  if (NeedsPillarbox(header)) set.pillarbox_ = QImage(kHdWidth, kHdHeight, QImage::Format_RGB32);
  return set;
}

int PlaneSet::RowLength(Plane plane) const {
  return plane == Plane::Cr || plane == Plane::Cb ? width_ / 2 : width_;
}

void PlaneSet::Encode() {
  if (!coded_) return;
  const std::array<std::uint8_t, kPlanes> starts{kLumaStart, kChromaStart, kChromaStart, kKeyStart, kKeyStart};
  for (std::size_t p = 0; p < kPlanes; ++p) {
    if (samples_[p].empty()) continue;
    EncodePlane(samples_[p], codes_[p], RowLength(static_cast<Plane>(p)), height_, starts[p]);
  }
}

}  // namespace zantor::plus
