#pragma once
// Reader of Truevision TGA images, one file per frame of a TGA sequence: the 18-byte
// header, the image id, an optional colour map and the pixels, raw or run-length coded,
// kept as the file stores them. FlipVertical / FlipHorizontal turn an image so that it
// runs top to bottom and left to right. Footer and extension area are not read.
//
// Every size the header announces is checked against the file before anything is
// allocated or read, so a hostile header cannot cause a large allocation or an overread.
// Depends only on the standard library and platform/LittleEndian.h.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <vector>

namespace zantor {

// ReadTga results: 0 success, anything else a failure (callers only tell success from failure).
enum TgaResult : int {
  kTgaOk = 0,
  kTgaCannotOpen = 1,        // missing, unreadable, or not a regular file
  kTgaPrematureEnd = 2,      // the file ends before the data its header announces
  kTgaBadHeader = 3,         // a type, colour map, size (a side above kTgaMaxSide) or depth this reader does not take
  kTgaCorruptRunLength = 4,  // a run-length packet fills more pixels than remain
  kTgaOutOfMemory = 5,
};

// `Descriptor` bits that say how the rows and pixels are ordered.
// Longest side taken, as the media reader: a run-length file can announce 65535 x 65535
// pixels in a few bytes, and the pixels are allocated before they are decoded.
inline constexpr std::uint16_t kTgaMaxSide = 16384;
inline constexpr std::uint8_t kTgaRightToLeft = 0x10;  // pixels of a row run right to left
inline constexpr std::uint8_t kTgaTopDown = 0x20;      // row 0 is the top row

// One image: the header fields as the file holds them, then the owned data (empty = none).
// Pixels are rows of Width pixels of PixelDepth / 8 bytes, in the file's byte order
// (24 bit: blue, green, red; 32 bit: blue, green, red, alpha) and the file's row order
// until flipped.
struct TgaImage {
  std::uint8_t IdLength = 0;
  std::uint8_t ColorMapType = 0;  // 0 none, 1 present
  std::uint8_t ImageType = 0;     // 1 colour-mapped, 2 true colour, 3 grey; 9, 10, 11 run-length coded
  std::uint16_t ColorMapFirst = 0;
  std::uint16_t ColorMapLength = 0;
  std::uint8_t ColorMapDepth = 0;
  std::uint16_t OriginX = 0;  // kept, not used
  std::uint16_t OriginY = 0;
  std::uint16_t Width = 0;
  std::uint16_t Height = 0;
  std::uint8_t PixelDepth = 0;  // 8, 16, 24 or 32
  std::uint8_t Descriptor = 0;  // kTgaRightToLeft, kTgaTopDown; other bits kept

  std::vector<std::uint8_t> IdData;
  // (ColorMapFirst + ColorMapLength) entries of ColorMapDepth / 8 bytes; the stored entries
  // sit at their own index, the ones below ColorMapFirst are zero. Not applied to Pixels.
  std::vector<std::uint8_t> ColorMap;
  std::vector<std::uint8_t> Pixels;

  std::size_t BytesPerPixel() const { return PixelDepth / 8u; }
  bool IsTopDown() const { return (Descriptor & kTgaTopDown) != 0; }
  bool IsRightToLeft() const { return (Descriptor & kTgaRightToLeft) != 0; }
};

// Reads the file at `path` into `image`, replacing whatever it held. Returns kTgaOk, or
// another TgaResult; after a failure `image` is empty (all fields zero, no data).
int ReadTga(const std::filesystem::path& path, TgaImage& image);
// The same for a whole seekable stream, read from its start to its end.
int ReadTga(std::istream& in, TgaImage& image);

// Swaps rows r and Height - 1 - r and toggles kTgaTopDown. Does nothing when the image
// holds no pixels of its announced size.
void FlipVertical(TgaImage& image);
// Swaps the pixels of columns c and Width - 1 - c in every row and toggles kTgaRightToLeft.
// Does nothing when the image holds no pixels of its announced size.
void FlipHorizontal(TgaImage& image);

// Frees the id, the colour map and the pixels; the header fields stay.
void FreeTga(TgaImage& image);

}  // namespace zantor
