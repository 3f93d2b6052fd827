#include "plus_pipeline/PlusConversion.h"

#include "plus_flash/Channels.h"

#include <algorithm>
#include <bit>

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

// The row loops run in blocks of a fixed size over arrays padded to whole blocks: with a
// known trip count and unaliased arrays the compiler turns each block into vector code at
// the default optimisation level. Samples past a row's end are computed and never stored.
constexpr int kBlock = 32;
constexpr int kPaddedRow = (kMaxPlaneWidth + kBlock - 1) / kBlock * kBlock;

// One stored row's pixels split into channels, after any halving, and its samples.
struct RowWork {
  alignas(32) std::array<std::uint8_t, kPaddedRow> r, g, b, k;
  alignas(32) std::array<std::uint8_t, kPaddedRow> y;
  alignas(32) std::array<std::int16_t, kPaddedRow> crTerm, cbTerm;
  alignas(32) std::array<std::uint8_t, kPaddedRow / 2> cr, cb;
};

// A 32-bit pixel read as one word holds blue in its low byte, then green, red, fourth.
static_assert(std::endian::native == std::endian::little);

// Pixel i of a row of 32-bit pixels; with kHalf the mean of pixels 2i and 2i + 1, every
// byte rounded down ((a & b) + ((a ^ b) >> 1) per byte, kept inside each byte).
template <bool kHalf>
inline std::uint32_t Pixel32(const std::uint32_t* px, int i) {
  if constexpr (kHalf) {
    const std::uint32_t a = px[2 * i];
    const std::uint32_t c = px[2 * i + 1];
    return (a & c) + (((a ^ c) & 0xFEFEFEFEu) >> 1);
  } else {
    return px[i];
  }
}

// Channels of pixels 0 .. count - 1 of a row of 32-bit pixels; the key is the byte at
// `keyShift` bits.
template <bool kHalf>
void SplitRow32(const std::uint32_t* __restrict px, int count, int keyShift, std::uint8_t* __restrict r,
                std::uint8_t* __restrict g, std::uint8_t* __restrict b, std::uint8_t* __restrict k) {
  auto split = [&](const std::uint32_t* p, int l, int i) {
    const std::uint32_t m = Pixel32<kHalf>(p, l);
    b[i] = static_cast<std::uint8_t>(m >> (8 * kBlueByte));
    g[i] = static_cast<std::uint8_t>(m >> (8 * kGreenByte));
    r[i] = static_cast<std::uint8_t>(m >> (8 * kRedByte));
    k[i] = static_cast<std::uint8_t>(m >> keyShift);
  };
  constexpr int kStep = kHalf ? 2 : 1;
  const int whole = count / kBlock * kBlock;
  for (int base = 0; base < whole; base += kBlock) {
    const std::uint32_t* p = px + kStep * base;
    std::uint8_t* __restrict rb = r + base;
    std::uint8_t* __restrict gb = g + base;
    std::uint8_t* __restrict bb = b + base;
    std::uint8_t* __restrict kb = k + base;
    for (int l = 0; l < kBlock; ++l) {
      const std::uint32_t m = Pixel32<kHalf>(p, l);
      bb[l] = static_cast<std::uint8_t>(m >> (8 * kBlueByte));
      gb[l] = static_cast<std::uint8_t>(m >> (8 * kGreenByte));
      rb[l] = static_cast<std::uint8_t>(m >> (8 * kRedByte));
      kb[l] = static_cast<std::uint8_t>(m >> keyShift);
    }
  }
  for (int i = whole; i < count; ++i) split(px, i, i);
}

// The same for 24-bit pixels (blue, green, red), which carry no key.
template <bool kHalf>
void SplitRow24(const std::uint8_t* row, int count, std::uint8_t* r, std::uint8_t* g, std::uint8_t* b) {
  constexpr int kBytes = 3;
  for (int i = 0; i < count; ++i) {
    const std::uint8_t* a = row + (kHalf ? 2 * i : i) * kBytes;
    if constexpr (kHalf) {
      b[i] = static_cast<std::uint8_t>((a[kBlueByte] + a[kBytes + kBlueByte]) >> 1);
      g[i] = static_cast<std::uint8_t>((a[kGreenByte] + a[kBytes + kGreenByte]) >> 1);
      r[i] = static_cast<std::uint8_t>((a[kRedByte] + a[kBytes + kRedByte]) >> 1);
    } else {
      b[i] = a[kBlueByte];
      g[i] = a[kGreenByte];
      r[i] = a[kRedByte];
    }
  }
}

// Y of every pixel, Cr and Cb of every pair, over `blocks` whole blocks of pixels.
void ColourRow(const std::uint8_t* __restrict r, const std::uint8_t* __restrict g, const std::uint8_t* __restrict b,
               std::uint8_t* __restrict y, std::int16_t* __restrict crTerm, std::int16_t* __restrict cbTerm,
               std::uint8_t* __restrict cr, std::uint8_t* __restrict cb, int blocks) {
  constexpr YCbCrLimits limits = kPlusYCbCrLimits;
  for (int block = 0; block < blocks; ++block) {
    const int at = block * kBlock;
    // Separate loops for byte and 16-bit results keep each at full vector width.
    for (int l = 0; l < kBlock; ++l) {
      y[at + l] = static_cast<std::uint8_t>(limits.Clamp(LumaOf(r[at + l], g[at + l], b[at + l])));
    }
    for (int l = 0; l < kBlock; ++l) {
      crTerm[at + l] = static_cast<std::int16_t>(CrTerm(r[at + l], g[at + l], b[at + l]));
      cbTerm[at + l] = static_cast<std::int16_t>(CbTerm(r[at + l], g[at + l], b[at + l]));
    }
  }
  for (int block = 0; block < blocks; ++block) {
    const int at = block * kBlock;
    for (int l = 0; l < kBlock / 2; ++l) {
      const int pair = at / 2 + l;
      cr[pair] = static_cast<std::uint8_t>(limits.Clamp(PairChroma(crTerm[2 * pair], crTerm[2 * pair + 1])));
      cb[pair] = static_cast<std::uint8_t>(limits.Clamp(PairChroma(cbTerm[2 * pair], cbTerm[2 * pair + 1])));
    }
  }
}

// Writes samples x, x + 1 for even x below `count` (PlaneWidth and the picture's width,
// whichever is smaller) of every stored row whose picture row exists. When `count` is odd
// (an odd-width picture narrower than the plane) its last pixel also stands in for the
// missing neighbour.
template <int kBytes, bool kHalf>
void ConvertRows(const PixelRows& picture, int count, const ClipHeader& header, const PlaneTargets& planes) {
  const int planeWidth = header.PlaneWidth;
  const int rows = header.PlaneHeight;
  const int samples = count + (count & 1);
  const bool colour = !planes.Y.empty();
  const int keyByte = planes.Key.empty() ? -1 : picture.keyByte;
  if (!colour && keyByte < 0) return;
  RowWork work{};  // on the stack: no frame allocates
  for (int n = 0; n < rows; ++n) {
    const int source = PictureRowOfStoredRow(n, rows, header.FieldOrder);
    if (source >= picture.height) continue;
    const std::uint8_t* row = picture.top + source * picture.stride;
    if constexpr (kBytes == 4) {
      SplitRow32<kHalf>(reinterpret_cast<const std::uint32_t*>(row), count, 8 * std::max(keyByte, 0),
                        work.r.data(), work.g.data(), work.b.data(), work.k.data());
    } else {
      SplitRow24<kHalf>(row, count, work.r.data(), work.g.data(), work.b.data());
    }
    if (samples != count) {
      work.r[count] = work.r[count - 1];
      work.g[count] = work.g[count - 1];
      work.b[count] = work.b[count - 1];
      work.k[count] = work.k[count - 1];
    }
    const std::size_t at = static_cast<std::size_t>(n) * static_cast<std::size_t>(planeWidth);
    if (colour) {
      ColourRow(work.r.data(), work.g.data(), work.b.data(), work.y.data(), work.crTerm.data(), work.cbTerm.data(),
                work.cr.data(), work.cb.data(), (samples + kBlock - 1) / kBlock);
      std::copy_n(work.y.data(), samples, planes.Y.data() + at);
      std::copy_n(work.cr.data(), samples / 2, planes.Cr.data() + at / 2);
      std::copy_n(work.cb.data(), samples / 2, planes.Cb.data() + at / 2);
    }
    if (keyByte >= 0) std::copy_n(work.k.data(), samples, planes.Key.data() + at);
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
    ConvertRows<kBytes, true>(picture, count, header, planes);
  } else {
    ConvertRows<kBytes, false>(picture, count, header, planes);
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

// Each byte of a pixel moved `weight` / 256 of the way towards the same byte of b,
// rounded; two bytes at a time in 16-bit lanes (255 · 256 + 128 fits a lane). The fourth
// byte is set, as RGB32 wants it.
inline std::uint32_t LerpPixel(std::uint32_t a, std::uint32_t b, std::uint32_t weight) {
  constexpr std::uint32_t kLanes = 0x00FF00FFu;
  constexpr std::uint32_t kHalfStep = 0x00800080u;
  const std::uint32_t keep = 256 - weight;
  const std::uint32_t redBlue = (((a & kLanes) * keep + (b & kLanes) * weight + kHalfStep) >> 8) & kLanes;
  const std::uint32_t green = ((((a >> 8) & kLanes) * keep + ((b >> 8) & kLanes) * weight + kHalfStep) >> 8) & kLanes;
  return redBlue | (green << 8) | kOpaqueBlack;
}

// LerpPixel over a row of the box with one weight.
void LerpRow(const std::uint32_t* __restrict a, const std::uint32_t* __restrict b, std::uint32_t weight,
             std::uint32_t* __restrict out) {
  for (int o = 0; o < kPillarboxWidth; ++o) out[o] = LerpPixel(a[o], b[o], weight);
}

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
  if (&picture == &boxed) {
    // Drawing a picture into itself: work from a copy (writing then detaches `boxed`).
    const QImage copy = picture;
    PillarboxSd(copy, boxed);
    return;
  }
  if (boxed.width() != kHdWidth || boxed.height() != kHdHeight || boxed.format() != QImage::Format_RGB32) {
    boxed = QImage(kHdWidth, kHdHeight, QImage::Format_RGB32);
  }
  QImage converted;
  const QImage* source = &picture;
  if (!picture.isNull() && !IsBgrx32(picture.format())) {
    converted = picture.convertToFormat(QImage::Format_RGB32);
    source = &converted;
  }
  uchar* base = boxed.bits();
  const qsizetype stride = boxed.bytesPerLine();
  auto outRow = [&](int y) { return reinterpret_cast<QRgb*>(base + y * stride); };
  for (int y = 0; y < kHdHeight; ++y) {
    QRgb* out = outRow(y);
    std::fill(out, out + kPillarboxLeft, kOpaqueBlack);
    std::fill(out + kPillarboxLeft + kPillarboxWidth, out + kHdWidth, kOpaqueBlack);
    if (source->isNull()) std::fill(out + kPillarboxLeft, out + kPillarboxLeft + kPillarboxWidth, kOpaqueBlack);
  }
  if (source->isNull()) return;

  const int inWidth = source->width();
  const int inHeight = source->height();
  constexpr int kFieldRowsOut = kHdHeight / 2;
  std::array<Tap, kPillarboxWidth> columns;
  for (int o = 0; o < kPillarboxWidth; ++o) columns[o] = TapOf(o, inWidth, kPillarboxWidth);

  // Source rows scaled to the box's width, each made once: the rows of one field are
  // walked downwards, so the two last made are the ones the next output row needs.
  struct ScaledRow {
    int row = -1;
    std::array<std::uint32_t, kPillarboxWidth> px;
  };
  std::array<ScaledRow, 2> scaled;
  auto scaledRow = [&](int row, int keep) -> const std::uint32_t* {
    for (ScaledRow& s : scaled) {
      if (s.row == row) return s.px.data();
    }
    ScaledRow& s = scaled[0].row == keep ? scaled[1] : scaled[0];
    const auto* in = reinterpret_cast<const std::uint32_t*>(source->constScanLine(row));
    for (int o = 0; o < kPillarboxWidth; ++o) {
      const Tap& c = columns[o];
      s.px[o] = LerpPixel(in[c.first], in[c.second], c.weight);
    }
    s.row = row;
    return s.px.data();
  };

  for (int field = 0; field < 2; ++field) {
    // Each output field from the same field of the source; a one-row source has only one.
    const int sourceField = (inHeight - field + 1) / 2 == 0 ? 0 : field;
    const int fieldRows = (inHeight - sourceField + 1) / 2;
    for (int line = 0; line < kFieldRowsOut; ++line) {
      const Tap vertical = TapOf(line, fieldRows, kFieldRowsOut);
      const int upperRow = 2 * vertical.first + sourceField;
      const int lowerRow = 2 * vertical.second + sourceField;
      const std::uint32_t* upper = scaledRow(upperRow, lowerRow);
      const std::uint32_t* lower = scaledRow(lowerRow, upperRow);
      LerpRow(upper, lower, vertical.weight, outRow(2 * line + field) + kPillarboxLeft);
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
  const KeyPlanes keys = KeyPlanesOf(header.LayerMode);
  const std::array<bool, kPlanes> carried{true, true, true, keys.Alpha, keys.Wipe};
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
