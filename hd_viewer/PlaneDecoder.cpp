/*
 * Turns raw frame records into RGB32 pictures and stereo sound. A picture row is located by its
 * page and slot, its bytes are expanded into Y, U and V samples, either copied directly or summed
 * from 4-bit steps, and integer formulas make the pixels. DecodePlane shows one chip alone, while
 * DecodeColourFrame joins a luma and a chroma record. DecodeDeviceColourFrame runs the latter on
 * both fields and weaves the result to full size. No state is kept between calls except the
 * caller's images, which are reused when size and format fit.
 */
#include "hd_viewer/PlaneDecoder.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "codec/Modeling.h"
#include "hd_viewer/ReadBackFile.h"
#include "platform/LittleEndian.h"

namespace zantor::viewer {
namespace {

// A group of the row buffer: two pixels sharing one U and one V.
struct Group {
  std::uint8_t u, y0, v, y1;
};

// Plain lines: the viewer takes bytes 4g + 3 and 4g + 4 of the line for group g < 120.
inline constexpr int kPlainGroups = 120;
inline constexpr int kPlainFirstByte = 3;
inline constexpr std::uint8_t kNeutral = 128;

constexpr int Clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// The signed step of each 4-bit code (bit 0 = add, bits 1 .. 3 = magnitude index).
constexpr std::array<int, 16> MakeCodeSteps() {
  std::array<int, 16> steps{};
  for (int code = 0; code < 16; ++code) {
    // Code 5 (binary 0101) has magnitude index 2 and bit 0 set, so it adds kDeltaSteps[2]; code 4
    // subtracts the same amount.
    const int magnitude = kDeltaSteps[(code >> 1) & 7];
    steps[code] = (code & 1) ? magnitude : -magnitude;
  }
  return steps;
}
constexpr std::array<int, 16> kCodeSteps = MakeCodeSteps();

// What U and V add to Y for red, green and blue (`>>` an arithmetic shift, rounding
// toward minus infinity).
struct ColourTerms {
  int red, green, blue;
};
// U = V = 128 makes all three terms 0, which leaves a grey of value Y. V = 255 adds 22225 >> 7 =
// 173 to red, and V = 127 adds -175 >> 7 = -2, not -1, because the shift rounds down.
constexpr ColourTerms ColourTermsOf(int u, int v) {
  return {((v - 128) * 175) >> 7, -(((v - 128) * 89) >> 7) - ((u * 43 - 5504) >> 7), (u * 445 - 56960) >> 8};
}
inline QRgb PixelOf(int y, ColourTerms t) {
  return qRgb(Clamp255(y + t.red), Clamp255(y + t.green), Clamp255(y + t.blue));
}

enum class PlainRole { Luma, Chroma, None };
PlainRole PlainRoleOf(int chip) {
  if (chip == 8 || chip == 10) return PlainRole::Luma;
  if (chip == 9) return PlainRole::Chroma;
  return PlainRole::None;
}

// `line` is the slot's 481 bytes after the lead byte and one more (s[0 .. 480]).
void FillPlainRow(std::span<const std::uint8_t> line, PlainRole role, std::span<Group> groups) {
  // The last group, g = 119, reads bytes 479 and 480, which is why the caller passes one byte more
  // than the 480 of the line.
  const int count = std::min<int>(kPlainGroups, static_cast<int>(groups.size()));
  for (int g = 0; g < count; ++g) {
    const std::uint8_t a = line[4 * g + kPlainFirstByte];
    const std::uint8_t b = line[4 * g + kPlainFirstByte + 1];
    if (role == PlainRole::Luma)
      groups[g] = {kNeutral, a, kNeutral, b};
    else
      groups[g] = {b, kNeutral, a, kNeutral};
  }
}

void FillDeltaRow(std::span<const std::uint8_t> line, int start, std::span<Group> groups) {
  int p = start;
  for (std::size_t k = 0; k < groups.size(); ++k) {
    const std::uint8_t b = line[k];
    const int d1 = p + kCodeSteps[b & 0x0F];
    // With p = 250 and steps of +20 and -20, d1 is 270, so y0 shows 255 but y1 returns to 250.
    // DecodeColourFrame limits after each step and would give 235 for the second pixel.
    const int d2 = d1 + kCodeSteps[b >> 4];  // from d1 before it is limited
    const int y0 = Clamp255(d1);
    const int y1 = Clamp255(d2);
    groups[k] = {kNeutral, static_cast<std::uint8_t>(y0), kNeutral, static_cast<std::uint8_t>(y1)};
    // The next group continues from the limited value, so the predictor stays within 0 .. 255
    // between groups.
    p = y1;
  }
}

}  // namespace

PlaneFormat PlaneFormat::Of(int storedWidth, int storedHeight, std::uint8_t kind, int chip) {
  PlaneFormat f;
  // A 1920 × 1080 clip gives 960 columns and 540 rows, which is one field. The lower bound of 0
  // keeps a negative size out of the image constructor.
  f.columns = std::clamp(storedWidth / 2, 0, kMaxPlaneColumns);
  f.rows = std::clamp(storedHeight / 2, 0, kMaxPlaneRows);
  f.kind = kind;
  f.chip = chip;
  return f;
}

int PlaneStartValue(int chip) {
  switch (chip) {
    case 0: case 2: case 4: case 8: case 10: case 11: return kLumaLineStart;
    case 6: case 7: return kKeyLineStart;
    case 1: case 3: case 5: case 9: return kChromaLineStart;
    // DecodePlane tests for this negative value and then skips the delta decoding.
    default: return -1;
  }
}

QRgb ViewerPixel(int y, int u, int v) { return PixelOf(y, ColourTermsOf(u, v)); }

void DecodePlane(std::span<const std::uint8_t> record, const PlaneFormat& format, QImage& picture) {
  const int columns = std::clamp(format.columns, 0, kMaxPlaneColumns);
  const int rows = std::clamp(format.rows, 0, kMaxPlaneRows);
  if (picture.size() != QSize(columns, rows) || picture.format() != QImage::Format_RGB32)
    picture = QImage(columns, rows, QImage::Format_RGB32);
  if (picture.isNull()) return;
  // This one check covers the row loop below, whose subspan calls do not test their bounds
  // themselves.
  if (record.size() < hd::kFrameBytes) {
    picture.fill(Qt::black);
    return;
  }

  // The row buffer is cleared once per frame: groups a row does not write keep zeros.
  std::array<Group, hd::kLineBytes> buffer{};
  // Two pixels per group, so 960 columns use all 480 groups; a narrower plane also shortens what
  // the row fillers write.
  const std::span<Group> groups(buffer.data(), static_cast<std::size_t>(columns / 2));
  const bool plain = format.kind == kPlainLinesKind;
  const PlainRole plainRole = PlainRoleOf(format.chip);
  const int start = PlaneStartValue(format.chip);

  for (int r = 0; r < rows; ++r) {
    const std::size_t at = hd::FramePageOffset(hd::StoredRowPage(r)) + hd::LineSlotDataOffset(hd::StoredRowSlot(r));
    // The line's 480 bytes and the byte after them (the next slot's lead byte or padding).
    const auto line = record.subspan(at, hd::kLineBytes + 1);
    if (plain) {
      if (plainRole != PlainRole::None) FillPlainRow(line, plainRole, groups);
    } else if (start >= 0) {
      FillDeltaRow(line, start, groups);
    }
    auto* out = reinterpret_cast<QRgb*>(picture.scanLine(r));
    for (std::size_t k = 0; k < groups.size(); ++k) {
      // The two pixels of a group share their colour terms.
      const Group& g = groups[k];
      // A group still at zero does not come out black: U = V = 0 gives the terms -175, 132 and
      // -223, so with Y = 0 the pixel is (0, 132, 0).
      const ColourTerms terms = ColourTermsOf(g.u, g.v);
      out[2 * k] = PixelOf(g.y0, terms);
      out[2 * k + 1] = PixelOf(g.y1, terms);
    }
    // The groups cover an even number of columns, and a newly made QImage has undefined contents,
    // so the odd last column must be written here.
    if (columns % 2 == 1) out[columns - 1] = qRgb(0, 0, 0);
  }
}

namespace {

// Sample i of the record's audio page, 0 for a short record.
std::uint16_t AudioSample(std::span<const std::uint8_t> record, int i) {
  // The limit is one page, not a whole frame, so a record cut down to its audio page still gives
  // sound.
  if (record.size() < hd::kPageBytes) return 0;
  return GetU16LE(record, hd::FramePageOffset(hd::kAudioPage) + 2 * static_cast<std::size_t>(i));
}

}  // namespace

void DecodeStereoFrameAudio(std::span<const std::uint8_t> leftRecord, std::span<const std::uint8_t> rightRecord,
                            std::span<std::uint8_t, kFrameAudioBytes> stereo) {
  for (int i = 0; i < hd::kAudioSamplesPerFrame; ++i) {
    // Each stereo sample takes four bytes, left then right: sample 1 fills bytes 4 .. 7, and
    // sample 1919 ends at byte 7679.
    PutU16LE(stereo, 4 * static_cast<std::size_t>(i), AudioSample(leftRecord, i));
    PutU16LE(stereo, 4 * static_cast<std::size_t>(i) + 2, AudioSample(rightRecord, i));
  }
}

void DecodeFrameAudio(std::span<const std::uint8_t> record, std::span<std::uint8_t, kFrameAudioBytes> stereo) {
  DecodeStereoFrameAudio(record, record, stereo);
}

void PlaceAtTopLeft(const QImage& plane, QSize size, QImage& picture) {
  if (picture.size() != size || picture.format() != QImage::Format_RGB32) picture = QImage(size, QImage::Format_RGB32);
  // The black fill comes before the format test, so a null or differently formatted plane yields a
  // black picture, and so does any area the plane does not reach.
  picture.fill(Qt::black);
  const int rows = std::min(plane.height(), picture.height());
  const int columns = std::min(plane.width(), picture.width());
  if (plane.format() != QImage::Format_RGB32) return;
  for (int y = 0; y < rows; ++y)
    std::memcpy(picture.scanLine(y), plane.constScanLine(y), static_cast<std::size_t>(columns) * sizeof(QRgb));
}

void DecodeColourFrame(std::span<const std::uint8_t> lumaRecord, std::span<const std::uint8_t> chromaRecord,
                       const PlaneFormat& format, QImage& picture) {
  const int columns = std::clamp(format.columns, 0, kMaxPlaneColumns);
  const int rows = std::clamp(format.rows, 0, kMaxPlaneRows);
  if (picture.size() != QSize(columns, rows) || picture.format() != QImage::Format_RGB32)
    picture = QImage(columns, rows, QImage::Format_RGB32);
  if (picture.isNull()) return;
  // Filling first settles both the short-record return and the columns that plain lines leave
  // unwritten.
  picture.fill(Qt::black);
  if (lumaRecord.size() < hd::kFrameBytes || chromaRecord.size() < hd::kFrameBytes) return;

  const bool plain = format.kind == kPlainLinesKind;
  std::array<std::uint8_t, kMaxPlaneColumns> y{};
  std::array<std::uint8_t, hd::kLineBytes> cr{}, cb{};
  for (int r = 0; r < rows; ++r) {
    const std::size_t at = hd::FramePageOffset(hd::StoredRowPage(r)) + hd::LineSlotDataOffset(hd::StoredRowSlot(r));
    const auto luma = lumaRecord.subspan(at, hd::kLineBytes);
    const auto chroma = chromaRecord.subspan(at, hd::kLineBytes);
    int shown = columns;
    if (plain) {
      // Full-resolution bytes: Y per pixel, Cr and Cb per pixel pair.
      shown = std::min<int>(columns, static_cast<int>(hd::kLineBytes));
      std::copy(luma.begin(), luma.end(), y.begin());
      // 480 chroma bytes make 240 pairs, so pixels 4 and 5 both take Cr from byte 4 and Cb from
      // byte 5.
      for (std::size_t m = 0; m < hd::kLineBytes / 2; ++m) {
        cr[m] = chroma[2 * m];
        cb[m] = chroma[2 * m + 1];
      }
    } else {
      // Each luma byte holds two steps, low nibble first, so 480 bytes give 960 samples. The
      // predictor restarts on each row, which keeps rows independent of one another.
      int p = kLumaLineStart;
      for (std::size_t k = 0; k < hd::kLineBytes; ++k) {
        p = Clamp255(p + kCodeSteps[luma[k] & 0x0F]);
        y[2 * k] = static_cast<std::uint8_t>(p);
        p = Clamp255(p + kCodeSteps[luma[k] >> 4]);
        y[2 * k + 1] = static_cast<std::uint8_t>(p);
      }
      // Cr and Cb run as separate predictors, so a step in one never shifts the other. One chroma
      // byte advances both by one pair.
      int pcr = kChromaLineStart, pcb = kChromaLineStart;
      for (std::size_t m = 0; m < hd::kLineBytes; ++m) {
        pcr = Clamp255(pcr + kCodeSteps[chroma[m] >> 4]);
        pcb = Clamp255(pcb + kCodeSteps[chroma[m] & 0x0F]);
        cr[m] = static_cast<std::uint8_t>(pcr);
        cb[m] = static_cast<std::uint8_t>(pcb);
      }
    }
    auto* out = reinterpret_cast<QRgb*>(picture.scanLine(r));
    for (int x = 0; x < shown; ++x) out[x] = PixelOf(y[x], ColourTermsOf(cb[x / 2], cr[x / 2]));
  }
}

void DecodeDeviceColourFrame(std::span<const std::uint8_t> lumaRecord, std::span<const std::uint8_t> chromaRecord,
                             std::uint8_t kind, int lumaChip, QImage& plane, QImage& picture) {
  // The size is fixed at 960 × 1080 rather than taken from the clip, because the weave below needs
  // the stored lines of both fields.
  PlaneFormat stored;
  stored.columns = kMaxPlaneColumns;
  stored.rows = kMaxPlaneRows;
  stored.chip = lumaChip;
  stored.kind = kind;
  DecodeColourFrame(lumaRecord, chromaRecord, stored, plane);
  if (picture.size() != QSize(kDevicePictureWidth, kDevicePictureHeight) || picture.format() != QImage::Format_RGB32)
    picture = QImage(kDevicePictureWidth, kDevicePictureHeight, QImage::Format_RGB32);
  if (picture.isNull() || plane.isNull()) return;
  const bool plain = kind == kPlainLinesKind;
  const int fieldRows = kDevicePictureHeight / 2;
  for (int y = 0; y < kDevicePictureHeight; ++y) {
    const int line = (y % 2 == 0) ? y / 2 : fieldRows + y / 2;
    const auto* in = reinterpret_cast<const QRgb*>(plane.constScanLine(line));
    auto* out = reinterpret_cast<QRgb*>(picture.scanLine(y));
    for (int x = 0; x < kDevicePictureWidth; ++x) {
      // Delta-coded samples are doubled sideways, so pixels 10 and 11 both show column 5. Plain
      // pixels map one to one, and from x = 960 on they pass the plane's width and turn black.
      const int column = plain ? x : x / 2;
      out[x] = column < plane.width() ? in[column] : qRgb(0, 0, 0);
    }
  }
}

}  // namespace zantor::viewer
