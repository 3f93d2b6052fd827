#include "hd_clipstore/FrameConversion.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QString>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "codec/Modeling.h"
#include "platform/LittleEndian.h"

namespace zantor {
namespace {

using hd::kPictureHeight;
using hd::kPictureWidth;

constexpr QRgb kBlack = 0xFF000000u;
constexpr QRgb kOpaque = 0xFF000000u;
constexpr int kCentreShiftLeft = 30;  // the device's picture sits 30 pixels left of centre

// Byte positions inside a 32-bit pixel.
constexpr int kBlue = 0;
constexpr int kGreen = 1;
constexpr int kRed = 2;
constexpr int kPixelBytes = 4;

constexpr int Limit(int v) { return kHdYCbCrLimits.Clamp(v); }

inline int LumaAt(const std::uint8_t* px) { return Limit(LumaOf(px[kRed], px[kGreen], px[kBlue])); }
inline int CrOfPair(const std::uint8_t* px) {
  const int a0 = CrTerm(px[kRed], px[kGreen], px[kBlue]);
  const int a1 = CrTerm(px[kPixelBytes + kRed], px[kPixelBytes + kGreen], px[kPixelBytes + kBlue]);
  return Limit(PairChroma(a0, a1));
}
inline int CbOfPair(const std::uint8_t* px) {
  const int b0 = CbTerm(px[kRed], px[kGreen], px[kBlue]);
  const int b1 = CbTerm(px[kPixelBytes + kRed], px[kPixelBytes + kGreen], px[kPixelBytes + kBlue]);
  return Limit(PairChroma(b0, b1));
}

bool IsBgrx32(QImage::Format format) {
  return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 ||
         format == QImage::Format_ARGB32_Premultiplied;
}

// The working picture at its device size with storage of its own, so writing into it
// never reaches a picture it was copied from.
void PrepareWorking(QImage& working) {
  if (working.width() != kPictureWidth || working.height() != kPictureHeight ||
      working.format() != QImage::Format_RGB32) {
    working = QImage(kPictureWidth, kPictureHeight, QImage::Format_RGB32);
  }
}

// Row v of the frame doubled within its fields comes from source row r: rows r = 0, 1
// go to 0, 1 and again to 2, 3; rows 2, 3 to 4, 5 and 6, 7; and so on.
constexpr int SourceRowOfDoubledRow(int v) { return 2 * (v / 4) + (v % 2); }

void FitDoubled(QImage& working, const QImage& source) {
  const int w = source.width();
  const int h = source.height();
  const int doubledWidth = 2 * w;
  const int doubledHeight = 2 * h;
  const int crop = doubledHeight > kPictureHeight ? (doubledHeight - kPictureHeight) / 2 : 0;
  const int usedHeight = doubledHeight - 2 * crop;  // 1080 when cropped, else stretched to 1080
  const int left = (kPictureWidth - doubledWidth) / 2 - kCentreShiftLeft;
  const int firstX = std::max(left, 0);
  const int endX = std::min(left + doubledWidth, kPictureWidth);

  uchar* base = working.bits();
  const qsizetype stride = working.bytesPerLine();
  for (int y = 0; y < kPictureHeight; ++y) {
    QRgb* out = reinterpret_cast<QRgb*>(base + y * stride);
    const int doubledRow =
        crop + static_cast<int>(static_cast<long long>(y) * usedHeight / kPictureHeight);
    const int sourceRow = std::min(SourceRowOfDoubledRow(doubledRow), h - 1);
    const QRgb* in = reinterpret_cast<const QRgb*>(source.constScanLine(sourceRow));
    std::fill(out, out + firstX, kBlack);
    for (int x = firstX; x < endX; ++x) out[x] = in[(x - left) / 2] | kOpaque;
    std::fill(out + std::max(endX, firstX), out + kPictureWidth, kBlack);
  }
}

// The frame unchanged from the top-left corner, black where it does not reach.
void FitTopLeft(QImage& working, const QImage& source) {
  const int width = std::min(source.width(), kPictureWidth);
  const int height = std::min(source.height(), kPictureHeight);
  uchar* base = working.bits();
  const qsizetype stride = working.bytesPerLine();
  for (int y = 0; y < kPictureHeight; ++y) {
    QRgb* out = reinterpret_cast<QRgb*>(base + y * stride);
    int x = 0;
    if (y < height) {
      const QRgb* in = reinterpret_cast<const QRgb*>(source.constScanLine(y));
      for (; x < width; ++x) out[x] = in[x] | kOpaque;
    }
    std::fill(out + x, out + kPictureWidth, kBlack);
  }
}

// One row of the picture as the chip's 960 reduced samples; averages round down and are
// taken after the limits.
void ReducedLine(const std::uint8_t* row, hd::LineType type, std::uint8_t* out) {
  switch (type) {
    case hd::LineType::Luma:
      for (int i = 0; i < hd::kReducedSamples; ++i) {
        const std::uint8_t* px = row + 2 * i * kPixelBytes;
        out[i] = static_cast<std::uint8_t>((LumaAt(px) + LumaAt(px + kPixelBytes)) >> 1);
      }
      break;
    case hd::LineType::Chroma:
      // Samples 2m, 2m + 1: the mean Cr and mean Cb of the pixel pairs 2m and 2m + 1.
      for (int m = 0; m < hd::kChromaStreamSamples; ++m) {
        const std::uint8_t* px = row + 4 * m * kPixelBytes;
        const std::uint8_t* next = px + 2 * kPixelBytes;
        out[2 * m] = static_cast<std::uint8_t>((CrOfPair(px) + CrOfPair(next)) >> 1);
        out[2 * m + 1] = static_cast<std::uint8_t>((CbOfPair(px) + CbOfPair(next)) >> 1);
      }
      break;
    case hd::LineType::AlphaKey:
    case hd::LineType::WipeKey:
      // Alpha and wipe sources are grey: their blue byte is the key.
      for (int i = 0; i < hd::kReducedSamples; ++i) {
        const std::uint8_t* px = row + 2 * i * kPixelBytes;
        out[i] = static_cast<std::uint8_t>((px[kBlue] + px[kPixelBytes + kBlue]) >> 1);
      }
      break;
  }
}

// The first `count` samples of one full-resolution row (logos keep full resolution).
void FullLine(const std::uint8_t* row, hd::LineType type, std::uint8_t* out, int count) {
  switch (type) {
    case hd::LineType::Luma:
      for (int x = 0; x < count; ++x) out[x] = static_cast<std::uint8_t>(LumaAt(row + x * kPixelBytes));
      break;
    case hd::LineType::Chroma:
      for (int x = 0; x + 1 < count; x += 2) {
        const std::uint8_t* px = row + x * kPixelBytes;
        out[x] = static_cast<std::uint8_t>(CrOfPair(px));
        out[x + 1] = static_cast<std::uint8_t>(CbOfPair(px));
      }
      break;
    case hd::LineType::AlphaKey:
    case hd::LineType::WipeKey:
      for (int x = 0; x < count; ++x) out[x] = row[x * kPixelBytes + kBlue];
      break;
  }
}

// The Cr samples (even positions) and the Cb samples (odd positions) are two lines of
// their own, each coded from 128 by its own coder; byte m of the slot carries code m of
// both, Cr in the high nibble. Coding both in one loop lets their serial chains overlap.
void EncodeChromaLine(std::span<std::uint8_t> destination, std::span<std::uint8_t> samples) {
  const std::size_t coded = std::min(samples.size() / 2, destination.size());
  std::uint8_t* s = samples.data();
  int crPredictor = LineStart(hd::LineType::Chroma);
  int cbPredictor = LineStart(hd::LineType::Chroma);
  for (std::size_t m = 0; m < coded; ++m) {
    const std::uint8_t crCode = CodeDeltaSample(crPredictor, s[2 * m]);
    const std::uint8_t cbCode = CodeDeltaSample(cbPredictor, s[2 * m + 1]);
    s[2 * m] = static_cast<std::uint8_t>(crPredictor);
    s[2 * m + 1] = static_cast<std::uint8_t>(cbPredictor);
    destination[m] = static_cast<std::uint8_t>((crCode << 4) | cbCode);
  }
  std::fill(destination.begin() + coded, destination.end(), std::uint8_t{0});
}

}  // namespace

YCbCrPair RgbPairToYCbCr(Rgb p0, Rgb p1) { return RgbPairToYCbCr(p0, p1, kHdYCbCrLimits); }

void FitToFrame(QImage& working, const QImage& decoded, hd::MediaKind kind) {
  PrepareWorking(working);
  if (decoded.isNull()) {
    working.fill(kBlack);
    return;
  }
  QImage converted;
  const QImage* source = &decoded;
  if (!IsBgrx32(decoded.format())) {
    converted = decoded.convertToFormat(QImage::Format_RGB32);
    source = &converted;
  }
  if (kind == hd::MediaKind::Logo ||
      (source->width() == kPictureWidth && source->height() == kPictureHeight)) {
    FitTopLeft(working, *source);
  } else {
    FitDoubled(working, *source);
  }
}

std::string TimecodeText(int frameIndex) {
  const int n = std::max(frameIndex, 0);
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%02d:%02d:%02d:%02d", (n / 25 / 60 / 60) % 100,
                (n / 25 / 60) % 60, (n / 25) % 60, n % 25);
  return text.data();
}

bool StampTimecode(QImage& picture, int frameIndex) {
  if (picture.isNull() || qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
    return false;
  }
  constexpr int kPointSize = 18;
  constexpr int kScreenDpi = 96;  // the operators' screens: 18 points are 24 pixels
  constexpr int kLeft = 50;
  constexpr int kTop = 40;
  QFont font(QStringLiteral("Arial"));
  font.setPixelSize(kPointSize * kScreenDpi / 72);
  const QString text = QString::fromStdString(TimecodeText(frameIndex));
  const QFontMetrics metrics(font);
  const QRect box(kLeft, kTop, metrics.horizontalAdvance(text), metrics.height());

  QPainter painter(&picture);
  painter.fillRect(box, Qt::black);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(box, Qt::AlignLeft | Qt::AlignTop, text);
  return true;
}

bool ConvertFrame(std::span<std::uint8_t> frameBuffer, const QImage& picture, hd::LineType type,
                  hd::WhatMedia medium) {
  if (frameBuffer.size() < hd::kFrameBytes || picture.width() != kPictureWidth ||
      picture.height() != kPictureHeight || !IsBgrx32(picture.format())) {
    return false;
  }
  const bool logo = medium == hd::WhatMedia::Logo;
  auto lineOf = [&](int stored) {
    std::uint8_t* slot = frameBuffer.data() + hd::FramePageOffset(hd::StoredRowPage(stored)) +
                         hd::LineSlotOffset(hd::StoredRowSlot(stored));
    slot[0] = 0;
    return std::span<std::uint8_t>(slot + hd::kLineSlotLeadBytes, hd::kLineBytes);
  };
  auto rowOf = [&](int stored) { return picture.constScanLine(hd::PictureRowOfStoredRow(stored)); };

  if (logo) {
    // Only the first 480 samples of a logo line reach the device.
    std::array<std::uint8_t, hd::kLineBytes> samples;
    for (int stored = 0; stored < kPictureHeight; ++stored) {
      FullLine(rowOf(stored), type, samples.data(), static_cast<int>(samples.size()));
      EncodeLine(lineOf(stored), samples, type, medium);
    }
  } else if (type == hd::LineType::Chroma) {
    std::array<std::uint8_t, hd::kReducedSamples> samples;
    for (int stored = 0; stored < kPictureHeight; ++stored) {
      ReducedLine(rowOf(stored), type, samples.data());
      EncodeLine(lineOf(stored), samples, type, medium);
    }
  } else {
    // Luma and keys: what EncodeLine does, two stored rows at a time (see EncodeDeltaLinePair).
    std::array<std::uint8_t, hd::kReducedSamples> first;
    std::array<std::uint8_t, hd::kReducedSamples> second;
    for (int stored = 0; stored < kPictureHeight; stored += 2) {
      ReducedLine(rowOf(stored), type, first.data());
      ReducedLine(rowOf(stored + 1), type, second.data());
      EncodeDeltaLinePair(first, lineOf(stored), second, lineOf(stored + 1), LineStart(type));
    }
  }
  for (std::uint32_t page = hd::kFirstPicturePage; page <= hd::kLastFramePage; ++page) {
    std::uint8_t* pad = frameBuffer.data() + hd::FramePageOffset(page) + hd::kLineSlotPadOffset;
    std::fill(pad, pad + hd::kLineSlotPadBytes, std::uint8_t{0});
    // The page code is applied in place on this buffer, so behind the link fields lies the
    // last frame's coded page unless it is cleared.
    std::uint8_t* tail = frameBuffer.data() + hd::FramePageOffset(page) + hd::kPageTailOffset;
    std::fill(tail, tail + hd::kPageTailBytes, std::uint8_t{0});
  }
  return true;
}

void EncodeLine(std::span<std::uint8_t> destination, std::span<std::uint8_t> samples,
                hd::LineType type, hd::WhatMedia medium) {
  destination = destination.first(std::min(destination.size(), hd::kLineBytes));
  if (medium == hd::WhatMedia::Logo) {
    const std::size_t copied = std::min(samples.size(), destination.size());
    std::copy_n(samples.begin(), copied, destination.begin());
    std::fill(destination.begin() + copied, destination.end(), std::uint8_t{0});
    return;
  }
  if (type == hd::LineType::Chroma) {
    EncodeChromaLine(destination, samples);
    return;
  }
  const TModeling line(samples, LineStart(type));
  const std::size_t coded = std::min(line.Codes().size(), destination.size());
  std::copy_n(line.Codes().begin(), coded, destination.begin());
  std::fill(destination.begin() + coded, destination.end(), std::uint8_t{0});
}

bool FillAudioPage(std::span<std::uint8_t> frameBuffer, std::span<const std::uint8_t> stereo,
                   int channel) {
  if (frameBuffer.size() < hd::kPageBytes) return false;
  const std::span<std::uint8_t> page = frameBuffer.first(hd::kPageBytes);
  std::fill(page.begin(), page.end(), std::uint8_t{0});
  if (channel != 0 && channel != 1) return true;
  const std::size_t frames = std::min<std::size_t>(hd::kAudioSamplesPerFrame, stereo.size() / 4);
  for (std::size_t i = 0; i < frames; ++i) {
    PutU16LE(page, 2 * i, GetU16LE(stereo, 4 * i + 2 * static_cast<std::size_t>(channel)));
  }
  return true;
}

bool MakeThumbnail(const QImage& picture, hd::MediaKind kind, QSize fillSourceSize,
                   std::span<std::uint8_t, hd::kThumbnailSlotBytes> slot) {
  if (picture.isNull()) return false;
  QRect region = picture.rect();
  if (kind == hd::MediaKind::Logo) {
    const QRect logo = QRect(QPoint(0, 0), fillSourceSize).intersected(picture.rect());
    if (!logo.isEmpty()) region = logo;
  }
  const QImage part = region == picture.rect() ? picture : picture.copy(region);
  const QImage small = part.scaled(hd::kThumbnailWidth, hd::kThumbnailHeight, Qt::IgnoreAspectRatio,
                                   Qt::SmoothTransformation)
                           .convertToFormat(QImage::Format_RGB32);
  const std::span<std::uint8_t> out = slot.first(hd::kThumbnailBytes);
  std::size_t at = 0;
  for (int y = 0; y < hd::kThumbnailHeight; ++y) {
    const QRgb* row = reinterpret_cast<const QRgb*>(small.constScanLine(y));
    for (int x = 0; x < hd::kThumbnailWidth; ++x, at += hd::kThumbnailPixelBytes) {
      const QRgb c = row[x];
      const auto pixel = static_cast<std::uint16_t>(((qRed(c) / 8) << 11) | ((qGreen(c) / 4) << 5) | (qBlue(c) / 8));
      PutU16LE(out, at, pixel);
    }
  }
  return true;
}

}  // namespace zantor
