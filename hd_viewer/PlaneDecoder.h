#pragma once
// What the viewer makes of one frame record: the picture of one chip's plane and the
// frame's sound.
//
// Picture: stored rows 0 .. rows - 1 (the first field) of the frame's picture pages, each
// a 480-byte line after its slot's lead byte, decoded by the chip's kind into a row of
// (U, Y0, V, Y1) groups, and every group into two pixels with the viewer's integer colour
// formulas. A chroma chip therefore shows as a grey picture of its chroma samples: the
// viewer shows one chip's plane, never a combined colour frame.
//
// Sound: the frame's audio page holds 1920 samples of the one channel that chip carries
// (left on luma chips, right on chroma chips, none on key and logo chips). The frame's
// 7680-byte stereo block plays each sample on both channels, so consecutive frames join
// sample to sample without gaps.
#include <QImage>
#include <QSize>

#include <cstddef>
#include <cstdint>
#include <span>

#include "hd_clipstore/FrameLayout.h"

namespace zantor::viewer {

// Geometry and coding of the plane a viewer shows.
struct PlaneFormat {
  int columns = 0;   // half the stored width, at most 960 (what a line slot holds)
  int rows = 0;      // half the stored height, at most 1080 (the frame's slots)
  int chip = 0;      // 0 .. 11; other values decode nothing
  std::uint8_t kind = 0;  // 2 = plain bytes (logo), else delta codes

  // From the stored clip's size, its kind and the chip. Sizes that a frame record cannot
  // hold are cut to what it holds, so decoding never reads outside the record.
  static PlaneFormat Of(int storedWidth, int storedHeight, std::uint8_t kind, int chip);
};

inline constexpr int kMaxPlaneColumns = 2 * static_cast<int>(hd::kLineBytes);  // 960
inline constexpr int kMaxPlaneRows = hd::kPictureHeight;                        // 1080

// Predictor at the start of every row of a delta-coded plane: 16 on luma chips and the
// unused chip 11, 0 on the key chips 6 and 7, 128 on the chroma chips 1, 3, 5 and 9. -1 for
// numbers that are not chips.
int PlaneStartValue(int chip);

// One pixel of a (Y, U, V) sample with the viewer's formulas (arithmetic shifts, every
// channel limited to 0 .. 255), as 0xffRRGGBB.
QRgb ViewerPixel(int y, int u, int v);

// Decodes the record's picture into `picture`, made Format_RGB32 of columns × rows (kept
// when it already is). A record shorter than a frame leaves the picture black.
void DecodePlane(std::span<const std::uint8_t> record, const PlaneFormat& format, QImage& picture);

// A colour picture of one frame from its luma chip's record and its chroma chip's record
// (chips 0 and 1 of Clip 1, for example): Y from the luma line, Cr and Cb from the two code
// streams of the chroma line (high and low nibble, each from 128), one Cr, Cb pair for
// every two columns; then the viewer's colour formulas with U = Cb, V = Cr. Plain (logo)
// lines give the first 480 columns: Y of each pixel, Cr, Cb of each pixel pair; the rest
// is black. `format` is the luma chip's. A record shorter than a frame gives black.
void DecodeColourFrame(std::span<const std::uint8_t> lumaRecord, std::span<const std::uint8_t> chromaRecord,
                       const PlaneFormat& format, QImage& picture);

// The picture the device plays, in full: 1920 × 1080 with both fields.
inline constexpr int kDevicePictureWidth = 1920;
inline constexpr int kDevicePictureHeight = 1080;

// A colour frame as the device plays it, made `picture` (Format_RGB32, 1920 × 1080): the
// two fields woven together again (stored lines 0 .. 539 are rows 0, 2, ..., 1078, lines
// 540 .. 1079 the odd rows), each luma sample on the two pixels it was averaged from and
// each Cr, Cb pair on the four; a logo's full-resolution lines (kind 2) keep their pixels
// at the left, the rest black. `plane` is working space (the stored 960 × 1080 lines).
void DecodeDeviceColourFrame(std::span<const std::uint8_t> lumaRecord, std::span<const std::uint8_t> chromaRecord,
                             std::uint8_t kind, int lumaChip, QImage& plane, QImage& picture);

// Makes `picture` a Format_RGB32 picture of `size`, black, with the plane at its top left
// (the viewer's picture: the plane cut or padded to the picture size).
void PlaceAtTopLeft(const QImage& plane, QSize size, QImage& picture);

// Stereo audio of one frame: 48000 Hz, 16-bit, 25 frames per second.
inline constexpr std::size_t kFrameAudioBytes = hd::kStereoFrameBytes;  // 7680

// Fills `stereo` (7680 bytes) from the record's audio page; silence for a short record.
void DecodeFrameAudio(std::span<const std::uint8_t> record, std::span<std::uint8_t, kFrameAudioBytes> stereo);
// Left from one record's audio page, right from the other's (the luma chip carries the
// left channel, the chroma chip the right); a short record gives silence on its side.
void DecodeStereoFrameAudio(std::span<const std::uint8_t> leftRecord, std::span<const std::uint8_t> rightRecord,
                            std::span<std::uint8_t, kFrameAudioBytes> stereo);

}  // namespace zantor::viewer
