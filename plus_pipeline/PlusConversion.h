#pragma once
// Turning the pictures of one frame into the planes the newer device stores: luma (Y), the
// colour differences (Cr, Cb) at half the plane's width, and 8-bit keys, rows taken field
// by field; for clips and super wipes every plane is then delta coded to 4 bits a sample.
// The geometry and flags come from the ClipHeader of the write.
//
// Shared with the older generation: the colour arithmetic (codec/ColourSpace.h) and
// the delta coder (codec/Modeling.h). Kept apart, as named constants below: the
// sample limits (16 .. 239 here, 8 .. 247 there), the key byte (red of an AVI picture,
// alpha of a TGA image; blue there), the field order (any plane height, restarting at
// row 1; a fixed 1080 rows there) and logos (full width, every sample; 480 there).
//
// Integer arithmetic and direct row access only. Nothing here allocates per frame: the
// planes and the pillarbox picture belong to a PlaneSet made once per write.
#include <QImage>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "codec/ColourSpace.h"
#include "codec/Modeling.h"
#include "plus_flash/ClipHeader.h"
#include "plus_pipeline/TgaReader.h"

namespace zantor::plus {

// Every component sample is limited to this range.
inline constexpr YCbCrLimits kPlusYCbCrLimits{16, 239};

// DeltaSteps: the step of each magnitude index of a 4-bit code; the device's one table,
// shared with the older generation.
inline constexpr const std::array<std::int8_t, 8>& DeltaSteps = kDeltaSteps;

// Start values of EncodePlane: Y, Cr and Cb, keys.
inline constexpr std::uint8_t kLumaStart = kLumaLineStart;      // 16
inline constexpr std::uint8_t kChromaStart = kChromaLineStart;  // 128
inline constexpr std::uint8_t kKeyStart = kKeyLineStart;        // 0

// Byte positions in a pixel: AVI pictures are blue, green, red, unused; TGA images blue,
// green, red (24 bit) or blue, green, red, alpha (32 bit).
inline constexpr int kBlueByte = 0;
inline constexpr int kGreenByte = 1;
inline constexpr int kRedByte = 2;
inline constexpr int kFourthByte = 3;
// The byte that carries a key: alpha and wipe videos are grey, so their red byte; a 32-bit
// TGA image its alpha byte; a 24-bit TGA image has no key.
inline constexpr int kAviKeyByte = kRedByte;
inline constexpr int kTgaKeyByte = kFourthByte;

// FieldOrder 1: stored rows take the picture's even rows first, then its odd rows.
inline constexpr std::int32_t kFieldOrderByField = 1;

// The SD source that is pillarboxed into the HD frame, and where it lands.
inline constexpr int kSdWidth = 720;
inline constexpr int kSdHeight = 576;
inline constexpr int kHdWidth = 1920;
inline constexpr int kHdHeight = 1080;
inline constexpr int kPillarboxLeft = 210;
inline constexpr int kPillarboxWidth = 1440;  // 4:3 of 1080 rows, centred

// Largest plane a write can carry (the frame writer packs 1080 rows of at most 1920).
inline constexpr int kMaxPlaneWidth = kHdWidth;
inline constexpr int kMaxPlaneHeight = kHdHeight;

// Picture row that stored row n takes. FieldOrder 1: rows 0, 2, 4, ... while below `rows`,
// then 1, 3, 5, ... (1080 rows: stored 539 = row 1078, stored 540 = row 1); any other
// value: row n.
constexpr int PictureRowOfStoredRow(int storedRow, int rows, std::int32_t fieldOrder) {
  if (fieldOrder != kFieldOrderByField) return storedRow;
  const int evenRows = (rows + 1) / 2;
  return storedRow < evenRows ? 2 * storedRow : 2 * (storedRow - evenRows) + 1;
}

// Luma of each pixel, one Cr and one Cb for the pair, limited to 16 .. 239.
constexpr YCbCrPair RgbPairToYCbCr(Rgb pixel0, Rgb pixel1) {
  return zantor::RgbPairToYCbCr(pixel0, pixel1, kPlusYCbCrLimits);
}

// Planes one ConvertPicture call fills; not owned. Y, Cr and Cb are given together or all
// left empty; Key may be empty. Y and Key hold PlaneWidth × PlaneHeight samples, Cr and
// Cb PlaneWidth / 2 × PlaneHeight; row n of a plane is stored row n.
struct PlaneTargets {
  std::span<std::uint8_t> Y;
  std::span<std::uint8_t> Cr;
  std::span<std::uint8_t> Cb;
  std::span<std::uint8_t> Key;
};

// Fills the target planes from one AVI picture (32 bits a pixel, blue, green, red,
// unused: QImage::Format_RGB32 or ARGB32; other formats are converted first, which
// allocates). When the header has a 1920 × 1080 stored size and a 720 × 576 fill source,
// the picture is first pillarboxed into `pillarbox` (see PillarboxSd). With HalfWidth 1
// pixel pairs are averaged (rounded down) first. Each stored row n takes picture row
// PictureRowOfStoredRow(n); samples x, x + 1 are written for even x below both
// PlaneWidth and the picture's width (the last pixel of an odd-width picture stands in
// for its missing neighbour); rows and samples the picture does not reach keep what the
// planes held. Key: the red byte. False, nothing written, for a null picture, a
// PlaneWidth that is not even and 2 .. 1920, a PlaneHeight outside 1 .. 1080, or target
// planes shorter than the geometry needs (or Y, Cr, Cb not given together).
bool ConvertPicture(const QImage& picture, const ClipHeader& header, const PlaneTargets& planes,
                    QImage& pillarbox);

// The same for a TGA image of 24 or 32 bits a pixel whose rows run from the top and pixels
// from the left (TTgaProc's LoadFrame turns them so); never pillarboxed. Key: the alpha
// byte of a 32-bit image; a 24-bit image writes no key. False, nothing written, also for
// an image of another depth or with fewer pixel bytes than its size needs.
bool ConvertPicture(const TgaImage& image, const ClipHeader& header, const PlaneTargets& planes);

// Makes `boxed` a 1920 × 1080 Format_RGB32 picture, black, with `picture` (normally
// 720 × 576) scaled into the 1440 × 1080 rectangle from (210, 0). Bilinear, each field
// scaled on its own so that interlaced motion stays in its field. `boxed` keeps its
// storage when it already has that size and format; a picture in a format other than
// RGB32 / ARGB32 is converted first (which allocates). A null picture gives a black frame.
void PillarboxSd(const QImage& picture, QImage& boxed);

// Delta codes every row of a plane: row i's `rowLength` samples into rowLength / 2 code
// bytes at byte i × (rowLength / 2) of `coded`, each row from `start` (kLumaStart,
// kChromaStart, kKeyStart). The plane is left holding what the device rebuilds. False,
// nothing done, when either span is shorter than `rows` rows or the sizes are negative.
bool EncodePlane(std::span<std::uint8_t> plane, std::span<std::uint8_t> coded, int rowLength, int rows,
                 std::uint8_t start);

// The planes of one write, owned, made once and reused for every frame: Y, Cr, Cb, the
// alpha key (layer modes 1 and 2) and the wipe key (layer mode 2), each with its coded
// plane when the header says Coded; and the pillarbox picture when the header calls for
// one. Every plane starts black and transparent (Y 16, Cr and Cb 128, keys 0), with coded
// planes to match, so that parts no picture reaches carry the same bytes on every write
// (a zero Cr, Cb would show as green). Move-only.
class PlaneSet {
 public:
  enum class Plane { Y, Cr, Cb, Alpha, Wipe };

  // Nothing when the header's PlaneWidth is not even and 2 .. 1920 or its PlaneHeight is
  // outside 1 .. 1080.
  static std::optional<PlaneSet> Allocate(const ClipHeader& header);

  PlaneSet(PlaneSet&&) = default;
  PlaneSet& operator=(PlaneSet&&) = default;

  int Width() const { return width_; }
  int Height() const { return height_; }
  bool IsCoded() const { return coded_; }
  // Samples per row of a plane: PlaneWidth, half of it for Cr and Cb.
  int RowLength(Plane plane) const;
  bool Carries(Plane plane) const { return !samples_[Index(plane)].empty(); }

  // The samples of a plane; empty when the layer mode does not carry it.
  std::span<std::uint8_t> Samples(Plane plane) { return samples_[Index(plane)]; }
  std::span<const std::uint8_t> Samples(Plane plane) const { return samples_[Index(plane)]; }
  // Its codes (half the bytes); empty when not coded or not carried.
  std::span<const std::uint8_t> Codes(Plane plane) const { return codes_[Index(plane)]; }
  // What the frame writer and a raw file receive: the codes when coded, else the samples.
  std::span<const std::uint8_t> Stored(Plane plane) const { return coded_ ? Codes(plane) : Samples(plane); }

  // Targets for ConvertPicture: the colour planes; the colour planes and the alpha key
  // (one TGA image); one key plane alone (an AVI alpha or wipe picture).
  PlaneTargets Fill() { return {Samples(Plane::Y), Samples(Plane::Cr), Samples(Plane::Cb), {}}; }
  PlaneTargets FillAndAlpha() { return {Samples(Plane::Y), Samples(Plane::Cr), Samples(Plane::Cb), Samples(Plane::Alpha)}; }
  PlaneTargets KeyOnly(Plane key) { return {{}, {}, {}, Samples(key)}; }

  // EncodePlane on every carried plane with its start value; nothing when not coded.
  void Encode();

  // Working picture of PillarboxSd.
  QImage& PillarboxPicture() { return pillarbox_; }

 private:
  static constexpr std::size_t kPlanes = 5;
  static constexpr std::size_t Index(Plane plane) { return static_cast<std::size_t>(plane); }

  PlaneSet() = default;

  int width_ = 0;
  int height_ = 0;
  bool coded_ = false;
  std::array<std::vector<std::uint8_t>, kPlanes> samples_;
  std::array<std::vector<std::uint8_t>, kPlanes> codes_;
  QImage pillarbox_;
};

}  // namespace zantor::plus
