#pragma once
// Turning one source frame into the pages of one HD chip: fit the picture to 1920 × 1080,
// stamp the timecode, convert it to the chip's component in field order, reduce and code
// each line into its LineSlot, fill the audio page, and make the clip's thumbnail.
//
// Pictures are QImage, 32 bits a pixel, bytes blue, green, red, unused (Format_RGB32; the
// ARGB32 formats are read the same way), top row first. None of these functions allocates
// per frame except FitToFrame for a source in another pixel format, StampTimecode (text
// layout) and MakeThumbnail (once per chip write). No Qt Widgets; a QGuiApplication is
// needed only by StampTimecode.
#include <QImage>
#include <QSize>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "codec/ColourSpace.h"
#include "codec/Modeling.h"
#include "hd_clipstore/FrameLayout.h"

namespace zantor {

// Every component sample is limited to this range (the newer generation uses 16 .. 239).
inline constexpr int kYCbCrMin = 8;
inline constexpr int kYCbCrMax = 247;
inline constexpr YCbCrLimits kHdYCbCrLimits{kYCbCrMin, kYCbCrMax};

// Start value of the line coder for each kind of line a chip holds.
constexpr std::uint8_t LineStart(hd::LineType type) {
  switch (type) {
    case hd::LineType::Luma: return kLumaLineStart;
    case hd::LineType::Chroma: return kChromaLineStart;
    default: return kKeyLineStart;
  }
}
static_assert(TModeling::kMaxCount == hd::kPictureWidth);

// Luma of each pixel, one Cr and one Cb for the pair; integer arithmetic, limited to 8 .. 247.
YCbCrPair RgbPairToYCbCr(Rgb pixel0, Rgb pixel1);

// Makes `working` a 1920 × 1080 Format_RGB32 copy of the decoded frame fitted for the device
// (the working picture keeps its own storage and is reused frame after frame):
//  - logo: the frame unchanged in the top-left corner, the rest black;
//  - a 1920 × 1080 frame: unchanged;
//  - otherwise doubled both ways (lines doubled within their field), cropped to the middle
//    1080 lines or stretched to 1080 when shorter, centred and moved 30 pixels left, on
//    black. A null frame gives a black picture.
void FitToFrame(QImage& working, const QImage& decoded, hd::MediaKind kind);

// "hh:mm:ss:ff" of a frame index at 25 frames per second (hours modulo 100); negative
// indices count as 0.
std::string TimecodeText(int frameIndex);

// Draws TimecodeText in white on black at (50, 40), "Arial" 18 points (at 96 dpi). False,
// and nothing drawn, when the picture is null or no QGuiApplication exists.
bool StampTimecode(QImage& picture, int frameIndex);

// Fills LineSlots of picture pages 1 .. 72 of the frame buffer from a 1920 × 1080 32-bit
// picture: picture rows 0, 2, .., 1078 then 1, 3, .., 1079, stored row n in slot n mod 15
// of page 1 + n / 15, lead byte 0 and bytes 7215 .. 7219 and 7226 .. 7279 zeroed; the
// link fields and the audio page are left alone. Logo lines are stored uncoded at full resolution, all other
// lines reduced to 960 samples and delta coded. False (buffer untouched) when the buffer
// is shorter than a frame or the picture is not 1920 × 1080 at 32 bits a pixel.
bool ConvertFrame(std::span<std::uint8_t> frameBuffer, const QImage& picture, hd::LineType type,
                  hd::WhatMedia medium);

// Codes one line into the 480 bytes of a LineSlot. Logo: the first 480 samples copied.
// Luma and keys: TModeling over the (960) samples. Chroma: the interleaved Cr, Cb samples
// split into two streams, each coded from 128, and byte m = Cr code m · 16 + Cb code m.
// Afterwards the samples hold what the device rebuilds (unchanged for a logo). Bytes of
// the destination that the samples do not reach are zeroed.
void EncodeLine(std::span<std::uint8_t> destination, std::span<std::uint8_t> samples,
                hd::LineType type, hd::WhatMedia medium);

// Clears page 0 of the frame buffer and writes one channel (0 left, 1 right) of one frame
// of interleaved signed 16-bit stereo (7680 bytes) into its first 3840 bytes. An empty
// `stereo` or a channel other than 0 and 1 leaves the page silent; a shorter `stereo`
// gives silence after its end. False when the buffer is shorter than a page.
bool FillAudioPage(std::span<std::uint8_t> frameBuffer, std::span<const std::uint8_t> stereo,
                   int channel);

// The frame of a clip that yields its thumbnail (frame count / 2).
constexpr int ThumbnailFrameIndex(int frameCount) { return frameCount / 2; }

// Scales the picture (for a logo only its top-left fillSourceSize part) to 90 × 72 and
// stores it as 5-6-5 at the start of a clip's 16384-byte thumbnail slot (ChipLayout's
// Thumbnail(clip index)); the rest of the slot is left alone. False, nothing written, for
// a null picture.
bool MakeThumbnail(const QImage& picture, hd::MediaKind kind, QSize fillSourceSize,
                   std::span<std::uint8_t, hd::kThumbnailSlotBytes> slot);

}  // namespace zantor
