// The TGA reader against files ImageMagick writes (every orientation, 24 and 32 bit, raw
// and run-length coded, colour-mapped and grey), hand-made run-length packets, the flips,
// and hostile files that must fail cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "plus_pipeline/TgaReader.h"
#include "support/TempDir.h"
#include "tests/plus_pipeline/ReaderFixtures.h"

namespace zantor::testing {
namespace {

constexpr int kWidth = 300;  // a plasma third and a flat run of 200 pixels, longer than one packet
constexpr int kHeight = 12;

// One source picture and its pixels as ImageMagick itself lays them out (top row first).
class Source {
 public:
  // Built on the first call and kept until the program ends, so the pictures are made once and the
  // files MakeTga stores in the folder serve later tests too.
  static const Source& Get() {
    static const Source source;
    return source;
  }
  std::filesystem::path Png(bool alpha) const { return dir_.Path() / (alpha ? "rgba.png" : "rgb.png"); }
  const Bytes& Reference(bool alpha) const { return alpha ? bgra_ : bgr_; }
  const std::filesystem::path& Dir() const { return dir_.Path(); }

 private:
  // Each tool run needs the output of an earlier one: rgb.png comes first, rgba.png is made from
  // it, then both are dumped. EXPECT_TRUE is used because the ASSERT macros return from the
  // function, which a constructor does not allow. A failure counts for the test that first calls
  // Get.
  Source() {
    // The plasma is 100 x 12 and the flat part 200 x 12, joined side by side to 300 x 12. The flat
    // part exceeds the 128 pixels a packet can hold, so each of its runs needs at least two
    // packets. The fixed seed makes the picture repeatable.
    const std::string size = std::to_string(kWidth / 3) + "x" + std::to_string(kHeight);
    const std::string flat = std::to_string(kWidth - kWidth / 3) + "x" + std::to_string(kHeight);
    EXPECT_TRUE(RunTool("convert -size " + size + " plasma:fractal -seed 11 \\( -size " + flat +
                        " xc:'#336699' \\) +append -depth 8 " + Quoted(Png(false))));
    // Alpha changes from row to row only, so rows still hold long runs.
    EXPECT_TRUE(RunTool("convert " + Quoted(Png(false)) + " -alpha set -channel A -fx 'j/h' +channel -depth 8 " +
                        Quoted(Png(true))));
    // These formats are bare samples without a header, in the byte order TGA uses, so the reader's
    // pixels compare with them directly: 300 x 12 x 3 = 10800 bytes, and 14400 with alpha.
    EXPECT_TRUE(RunTool("convert " + Quoted(Png(false)) + " -depth 8 bgr:" + Quoted(Dir() / "ref.bgr")));
    EXPECT_TRUE(RunTool("convert " + Quoted(Png(true)) + " -depth 8 bgra:" + Quoted(Dir() / "ref.bgra")));
    bgr_ = ReadFile(Dir() / "ref.bgr");
    bgra_ = ReadFile(Dir() / "ref.bgra");
  }
  TempDir dir_;
  Bytes bgr_, bgra_;
};

// How ImageMagick is told to store the rows: it flips or flops the raster and tags the
// orientation, which together give a true copy of the picture in that order.
struct Orientation {
  const char* name;
  const char* options;
  // What the descriptor bits must say after reading; InFileOrder mirrors its model by the same two
  // flags.
  bool topDown;
  bool rightToLeft;
};
constexpr Orientation kTopLeft{"top_down", "-orient TopLeft", true, false};
// The flip reverses the rows and the tag says that the bottom row is stored first, so the file
// still shows the same picture. Without the tag it would show it upside down.
constexpr Orientation kBottomLeft{"bottom_up", "-flip -orient BottomLeft", false, false};
constexpr Orientation kTopRight{"top_down_right_to_left", "-flop -orient TopRight", true, true};
constexpr Orientation kBottomRight{"bottom_up_right_to_left", "-flip -flop -orient BottomRight", false, true};
constexpr Orientation kOrientations[] = {kTopLeft, kBottomLeft, kTopRight, kBottomRight};

struct Variant {
  bool alpha;
  bool runLength;
  Orientation orientation;
};

// Serves both as a gtest name, where only letters, digits and underscores are allowed, and as the
// file name in MakeTga, so two variants must not share a name. Example: 24bit_rle_bottom_up.
std::string Name(const Variant& v) {
  return std::string(v.alpha ? "32bit_" : "24bit_") + (v.runLength ? "rle_" : "raw_") + v.orientation.name;
}
// gtest finds this overload through the argument's namespace; without it a failure would print the
// raw bytes of the struct.
void PrintTo(const Variant& v, std::ostream* os) { *os << Name(v); }

std::filesystem::path MakeTga(const Variant& v) {
  const Source& source = Source::Get();
  const auto path = source.Dir() / (Name(v) + ".tga");
  // Several tests ask for the same variant, and only the first request has to run the tool.
  if (!std::filesystem::exists(path)) {
    EXPECT_TRUE(RunTool("convert " + Quoted(source.Png(v.alpha)) + " " + v.orientation.options + " -type " +
                        (v.alpha ? "TrueColorAlpha" : "TrueColor") + " -compress " + (v.runLength ? "RLE " : "None ") +
                        Quoted(path)));
  }
  return path;
}

// The picture in the order a file with these orientation bits stores it.
Bytes InFileOrder(const Bytes& topDown, std::size_t bytesPerPixel, const Orientation& o) {
  // Moves whole pixels, so the bytes inside one keep their order while rows and columns are
  // mirrored. For kBottomRight the pixel at x = 0, y = 0 goes to row 11, column 299; for kTopLeft
  // the result equals the input.
  Bytes out(topDown.size());
  const std::size_t rowBytes = kWidth * bytesPerPixel;
  for (int y = 0; y < kHeight; ++y) {
    const int fileRow = o.topDown ? y : kHeight - 1 - y;
    for (int x = 0; x < kWidth; ++x) {
      const int fileColumn = o.rightToLeft ? kWidth - 1 - x : x;
      std::copy_n(topDown.begin() + y * rowBytes + x * bytesPerPixel, bytesPerPixel,
                  out.begin() + fileRow * rowBytes + fileColumn * bytesPerPixel);
    }
  }
  return out;
}

// What the TGA sequence does after loading a frame: top row first, left to right.
void MakeTopDownLeftToRight(TgaImage& image) {
  // Each flip also toggles its own descriptor bit, so the two checks do not affect each other and
  // a second call changes nothing.
  if (!image.IsTopDown()) FlipVertical(image);
  if (image.IsRightToLeft()) FlipHorizontal(image);
}

class ImageMagickTgaTest : public ::testing::TestWithParam<Variant> {};

// Works in two steps, so that a reader error can be told from a flip error: the pixels must first
// come out as the file stores them, with the orientation only reported, and the flips must then
// give the dumped picture.
TEST_P(ImageMagickTgaTest, ReadsAsStoredAndTurnsIntoThePicture) {
  const Variant& v = GetParam();
  const std::size_t bytesPerPixel = v.alpha ? 4 : 3;
  TgaImage image;
  ASSERT_EQ(ReadTga(MakeTga(v), image), kTgaOk);

  // Types 2 and 10 are true colour, raw and run-length coded. The image keeps the file's type
  // although its pixels are already decoded.
  EXPECT_EQ(image.ImageType, v.runLength ? 10 : 2);
  EXPECT_EQ(image.ColorMapType, 0);
  EXPECT_EQ(image.Width, kWidth);
  EXPECT_EQ(image.Height, kHeight);
  EXPECT_EQ(image.PixelDepth, bytesPerPixel * 8);
  EXPECT_EQ(image.IsTopDown(), v.orientation.topDown);
  EXPECT_EQ(image.IsRightToLeft(), v.orientation.rightToLeft);
  EXPECT_TRUE(image.ColorMap.empty());
  const Bytes& picture = Source::Get().Reference(v.alpha);
  // Sizes are checked first, and the pixels are compared with == inside EXPECT_TRUE, so that a
  // mismatch does not print thousands of byte values.
  ASSERT_EQ(image.Pixels.size(), picture.size());
  EXPECT_TRUE(image.Pixels == InFileOrder(picture, bytesPerPixel, v.orientation)) << "pixels not in file order";

  // The low four bits hold the number of alpha bits in a pixel. A flip that wrote the whole byte
  // instead of toggling one bit would lose them.
  const std::uint8_t otherBits = image.Descriptor & 0x0F;  // alpha bits, kept through the flips
  MakeTopDownLeftToRight(image);
  EXPECT_TRUE(image.IsTopDown());
  EXPECT_FALSE(image.IsRightToLeft());
  EXPECT_EQ(image.Descriptor & 0x0F, otherBits);
  EXPECT_TRUE(image.Pixels == picture);
}

// 2 depths x 2 codings x 4 orientations give 16 variants.
std::vector<Variant> AllVariants() {
  std::vector<Variant> variants;
  for (bool alpha : {false, true})
    for (bool runLength : {false, true})
      for (const Orientation& o : kOrientations) variants.push_back({alpha, runLength, o});
  return variants;
}

INSTANTIATE_TEST_SUITE_P(Files, ImageMagickTgaTest, ::testing::ValuesIn(AllVariants()),
                         [](const auto& info) { return Name(info.param); });

TEST(TgaOrientation, BottomUpAndTopDownCopiesGiveIdenticalPixels) {
  for (bool alpha : {false, true}) {
    for (bool runLength : {false, true}) {
      TgaImage topDown;
      ASSERT_EQ(ReadTga(MakeTga({alpha, runLength, kTopLeft}), topDown), kTgaOk);
      for (const Orientation& o : {kBottomLeft, kTopRight, kBottomRight}) {
        const Variant v{alpha, runLength, o};
        TgaImage other;
        ASSERT_EQ(ReadTga(MakeTga(v), other), kTgaOk);
        // Guards the check below: if both files stored the same order, it could pass without the
        // flips having done their work.
        EXPECT_FALSE(other.Pixels == topDown.Pixels) << Name(v) << " is stored differently";
        MakeTopDownLeftToRight(other);
        EXPECT_TRUE(other.Pixels == topDown.Pixels) << Name(v);
      }
    }
  }
}

// Colour-mapped and grey images are read but not converted: indices and levels stay.
// ImageMagick's own decoding of each file is the reference (a palette of at most 256
// colours changes the plasma's colours).
TEST(TgaIndexedAndGrey, KeepIndicesWithTheirColourMapAndGreyLevels) {
  const Source& source = Source::Get();
  for (bool runLength : {false, true}) {
    SCOPED_TRACE(runLength ? "run-length" : "raw");
    const std::string compress = runLength ? " -compress RLE " : " -compress None ";
    const auto palette = source.Dir() / (runLength ? "palette-rle.tga" : "palette.tga");
    const auto grey = source.Dir() / (runLength ? "grey-rle.tga" : "grey.tga");
    ASSERT_TRUE(RunTool("convert " + Quoted(source.Png(false)) + " -orient TopLeft -type Palette" + compress +
                        Quoted(palette)));
    ASSERT_TRUE(RunTool("convert " + Quoted(source.Png(false)) + " -orient TopLeft -type Grayscale" + compress +
                        Quoted(grey)));
    ASSERT_TRUE(RunTool("convert " + Quoted(palette) + " -depth 8 bgr:" + Quoted(source.Dir() / "palette.bgr")));
    ASSERT_TRUE(RunTool("convert " + Quoted(grey) + " -depth 8 gray:" + Quoted(source.Dir() / "grey.raw")));

    TgaImage image;
    ASSERT_EQ(ReadTga(palette, image), kTgaOk);
    // Run-length coding adds 8 to the raw type: colour-mapped 1 becomes 9, and grey 3 becomes 11
    // further down.
    EXPECT_EQ(image.ImageType, runLength ? 9 : 1);
    EXPECT_EQ(image.PixelDepth, 8);
    ASSERT_EQ(image.ColorMapDepth, 24);
    // The map also has room for the entries below ColorMapFirst, so a pixel's index is used as it
    // is, without subtracting the first index.
    ASSERT_EQ(image.ColorMap.size(), (image.ColorMapFirst + image.ColorMapLength) * 3u);
    ASSERT_EQ(image.Pixels.size(), std::size_t{kWidth} * kHeight);
    Bytes mapped;
    for (std::uint8_t index : image.Pixels) {
      // An index past the map would take the iterators below out of the vector. Index 5, for
      // example, copies bytes 15 to 17.
      ASSERT_LT(index, image.ColorMapFirst + image.ColorMapLength);
      mapped.insert(mapped.end(), image.ColorMap.begin() + index * 3, image.ColorMap.begin() + index * 3 + 3);
    }
    EXPECT_TRUE(mapped == ReadFile(source.Dir() / "palette.bgr")) << "indices through the map differ";

    // The image still holds the palette file here, so the empty colour map below shows that a new
    // read drops the old contents.
    ASSERT_EQ(ReadTga(grey, image), kTgaOk);
    EXPECT_EQ(image.ImageType, runLength ? 11 : 3);
    EXPECT_TRUE(image.ColorMap.empty());
    EXPECT_TRUE(image.Pixels == ReadFile(source.Dir() / "grey.raw"));
  }
}

// The image id and a colour map that starts above index 0 land where they belong.
TEST(TgaIdAndColourMap, IdIsKeptAndEntriesSitAtTheirIndex) {
  // After the header the file holds the id, the map and the pixels, in that order. The map starts
  // at index 2, so entries 0 and 1 become 2 x 2 zero bytes in front of the stored ones, and the
  // pixels 3, 2, 2 stay unchanged.
  TempDir dir;
  const Bytes id{'f', 'r', 'a', 'm', 'e'};
  Bytes body = id;
  Append(body, {0x11, 0x12, 0x21, 0x22});  // entries 2 and 3, 16 bits each
  Append(body, {3, 2, 2});                 // three pixels
  WriteFile(dir.Path() / "mapped.tga", TgaFile({.idLength = 5, .colorMapType = 1, .imageType = 1, .colorMapFirst = 2,
                                                .colorMapLength = 2, .colorMapDepth = 16, .width = 3, .pixelDepth = 8},
                                               body));
  TgaImage image;
  ASSERT_EQ(ReadTga(dir.Path() / "mapped.tga", image), kTgaOk);
  EXPECT_EQ(image.IdData, id);
  EXPECT_EQ(image.ColorMap, (Bytes{0, 0, 0, 0, 0x11, 0x12, 0x21, 0x22}));
  EXPECT_EQ(image.Pixels, (Bytes{3, 2, 2}));
}

// Hand-made run-length data: packet heads and values, and where they must fail.
struct Packets {
  const char* name;
  std::uint16_t width, height;
  std::uint8_t depth;
  Bytes data;
  int result;
  Bytes pixels;  // when kTgaOk
};
void PrintTo(const Packets& p, std::ostream* os) { *os << p.name; }

class TgaRunLengthTest : public ::testing::TestWithParam<Packets> {};

// Failing cases expect an empty pixel list, so the last check also shows that pixels decoded
// before the error are not left behind.
TEST_P(TgaRunLengthTest, DecodesOrFails) {
  const Packets& p = GetParam();
  TempDir dir;
  WriteFile(dir.Path() / "rle.tga",
            TgaFile({.imageType = 10, .width = p.width, .height = p.height, .pixelDepth = p.depth}, p.data));
  TgaImage image;
  ASSERT_EQ(ReadTga(dir.Path() / "rle.tga", image), p.result);
  EXPECT_EQ(image.Pixels, p.pixels);
}

// All sixteen bytes differ, so a misplaced pixel or a shifted byte shows up.
const Bytes kA{1, 2, 3, 4}, kB{5, 6, 7, 8}, kC{9, 10, 11, 12}, kD{13, 14, 15, 16};

// A set top bit in the head means repeat, and the low seven bits hold the count minus one: 0xFF is
// 128 pixels, 0x82 three, here running over the end of a two-pixel row. Too many pixels is
// corrupt: 1 + 2 literals for a picture of 2. Too little data is a premature end: ends_early gives
// 2 + 1 + 1 of 8 pixels. In repeat_value_cut the counts fit, 16 + 4 = 20, but the last value has
// two of its four bytes.
INSTANTIATE_TEST_SUITE_P(
    Packets, TgaRunLengthTest,
    ::testing::Values(
        // 0x83: one value four times; 0x02: three literal values.
        Packets{"repeat_then_literal", 7, 1, 32, Concat({{0x83}, kA, {0x02}, kB, kC, kD}), kTgaOk,
                Concat({kA, kA, kA, kA, kB, kC, kD})},
        Packets{"packet_across_rows", 2, 2, 32, Concat({{0x82}, kA, {0x00}, kB}), kTgaOk, Concat({kA, kA, kA, kB})},
        Packets{"longest_packet_128", 130, 1, 8, Concat({{0xFF, 9}, {0x01, 1, 2}}), kTgaOk,
                Concat({Bytes(128, 9), {1, 2}})},
        Packets{"three_byte_pixels", 3, 1, 24, {0x81, 1, 2, 3, 0x00, 4, 5, 6}, kTgaOk, {1, 2, 3, 1, 2, 3, 4, 5, 6}},
        Packets{"repeat_past_the_picture", 3, 1, 32, Concat({{0x83}, kA}), kTgaCorruptRunLength, {}},
        Packets{"literal_past_the_picture", 2, 1, 32, Concat({{0x00}, kA, {0x01}, kB, kC}), kTgaCorruptRunLength, {}},
        Packets{"ends_early", 8, 1, 32, Concat({{0x81}, kA, {0x80}, kB, {0x80}, kC}), kTgaPrematureEnd, {}},
        Packets{"repeat_value_cut", 20, 1, 32, Concat({{0x8F}, kA, {0x83, 1, 2}}), kTgaPrematureEnd, {}},
        Packets{"literal_values_cut", 4, 1, 32, Concat({{0x03}, kA, kB}), kTgaPrematureEnd, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The flips against a pixel-by-pixel model, for several sizes and depths.
struct FlipCase {
  std::uint16_t width, height;
  std::uint8_t depth;
};
void PrintTo(const FlipCase& c, std::ostream* os) { *os << c.width << "x" << c.height << " " << int{c.depth} << " bit"; }

class TgaFlipTest : public ::testing::TestWithParam<FlipCase> {
 protected:
  // Builds the image in memory, so neither a file nor the reader is involved. 0x08 sets no
  // orientation bit: the image starts bottom-up and left to right. The byte pattern repeats only
  // after 256 bytes and the largest image has 84, so no two bytes are equal and a wrong move is
  // seen.
  void SetUp() override {
    const FlipCase& c = GetParam();
    image_.ImageType = 2;
    image_.Width = c.width;
    image_.Height = c.height;
    image_.PixelDepth = c.depth;
    image_.Descriptor = 0x08;
    image_.Pixels.resize(std::size_t{c.width} * c.height * (c.depth / 8));
    for (std::size_t i = 0; i < image_.Pixels.size(); ++i) image_.Pixels[i] = static_cast<std::uint8_t>(i * 7 + 1);
  }
  // Returns a copy of one pixel's bytes. In a 4 x 3 image of 32 bits, x = 2, y = 1 starts at byte
  // (4 + 2) x 4 = 24. Nothing checks the coordinates, so they must lie inside the image.
  Bytes Pixel(const TgaImage& image, int x, int y) const {
    const std::size_t n = image.BytesPerPixel();
    const auto at = image.Pixels.begin() + (std::size_t{image.Width} * y + x) * n;
    return Bytes(at, at + n);
  }
  TgaImage image_;
};

TEST_P(TgaFlipTest, FlipVerticalSwapsRowsAndTogglesTopDown) {
  // Flips a copy, so image_ stays as the model to compare with. With an odd height the middle row
  // keeps its place, and a second flip must restore both pixels and descriptor.
  TgaImage flipped = image_;
  FlipVertical(flipped);
  EXPECT_EQ(flipped.Descriptor, 0x08 | kTgaTopDown);
  for (int y = 0; y < image_.Height; ++y)
    for (int x = 0; x < image_.Width; ++x) ASSERT_EQ(Pixel(flipped, x, y), Pixel(image_, x, image_.Height - 1 - y));
  FlipVertical(flipped);
  EXPECT_EQ(flipped.Descriptor, 0x08);
  EXPECT_EQ(flipped.Pixels, image_.Pixels);
}

TEST_P(TgaFlipTest, FlipHorizontalSwapsColumnsAndTogglesRightToLeft) {
  TgaImage flipped = image_;
  // Pixels trade places within their row but keep their inner byte order; reversing the row byte
  // by byte would turn blue, green, red around and fail here.
  FlipHorizontal(flipped);
  EXPECT_EQ(flipped.Descriptor, 0x08 | kTgaRightToLeft);
  for (int y = 0; y < image_.Height; ++y)
    for (int x = 0; x < image_.Width; ++x) ASSERT_EQ(Pixel(flipped, x, y), Pixel(image_, image_.Width - 1 - x, y));
  FlipHorizontal(flipped);
  EXPECT_EQ(flipped.Descriptor, 0x08);
  EXPECT_EQ(flipped.Pixels, image_.Pixels);
}

// 1 x 1 has nothing to swap, odd sides have a middle row or column that must stay, and the depths
// cover pixels of one to four bytes.
INSTANTIATE_TEST_SUITE_P(Sizes, TgaFlipTest,
                         ::testing::Values(FlipCase{1, 1, 32}, FlipCase{3, 2, 24}, FlipCase{4, 3, 32},
                                           FlipCase{5, 1, 8}, FlipCase{2, 5, 16}, FlipCase{7, 4, 24}),
                         [](const auto& info) {
                           return std::to_string(info.param.width) + "x" + std::to_string(info.param.height) + "_" +
                                  std::to_string(info.param.depth) + "bit";
                         });

TEST(TgaFlip, ImageWithoutItsPixelsIsLeftAlone) {
  TgaImage image;
  image.Width = 4;
  image.Height = 2;
  image.PixelDepth = 32;
  // 4 x 2 pixels of 4 bytes need 32 bytes and 31 are there. The flips must notice before moving
  // anything, and must leave the descriptor alone too, as a toggled bit would claim a turn that
  // did not happen.
  image.Pixels = Bytes(4 * 2 * 4 - 1, 1);  // one byte short
  const TgaImage before = image;
  FlipVertical(image);
  FlipHorizontal(image);
  EXPECT_EQ(image.Descriptor, before.Descriptor);
  EXPECT_EQ(image.Pixels, before.Pixels);
  // Releases the pixels but keeps the dimensions, unlike a failed read, which sets them to 0.
  FreeTga(image);
  EXPECT_TRUE(image.Pixels.empty());
  EXPECT_EQ(image.Width, 4);
}

// Files that must fail with the given result and leave the record empty.
struct HostileTga {
  const char* name;
  Bytes file;
  int result;
};
void PrintTo(const HostileTga& h, std::ostream* os) { *os << h.name; }

class TgaHostileTest : public ::testing::TestWithParam<HostileTga> {};

TEST_P(TgaHostileTest, FailsCleanly) {
  TempDir dir;
  const auto path = dir.Path() / "hostile.tga";
  WriteFile(path, GetParam().file);
  // The record held an image before: a failed read must not leave any of it behind.
  TgaImage image;
  // One row of two 24-bit pixels, 6 bytes, which is enough to fill the image before the failing
  // read.
  WriteFile(dir.Path() / "good.tga", TgaFile({.width = 2}, Bytes(6, 0x42)));
  ASSERT_EQ(ReadTga(dir.Path() / "good.tga", image), kTgaOk);

  EXPECT_EQ(ReadTga(path, image), GetParam().result);
  EXPECT_TRUE(image.Pixels.empty());
  EXPECT_TRUE(image.ColorMap.empty());
  EXPECT_TRUE(image.IdData.empty());
  EXPECT_EQ(image.Width, 0);
  EXPECT_EQ(image.Height, 0);
}

// Shortens its own copy. The drop must not exceed the size, or the unsigned subtraction wraps
// round.
Bytes Truncated(Bytes b, std::size_t drop) {
  b.resize(b.size() - drop);
  return b;
}

// Longer than an 18-byte header, so the contents decide the result: 'r' (114) stands where the
// colour map type belongs and 'a' (97) where the image type belongs.
const Bytes kTgaText = [] {
  const std::string text = "Frame list for the opening titles\nframe0001.tga\nframe0002.tga\n";
  return Bytes(text.begin(), text.end());
}();

// kTgaPrematureEnd is for an acceptable header that announces more than the file holds: 16384 x
// 16384 x 4 is 1 GiB with 64 bytes behind it, and a map of 256 entries needs 768 bytes where 100
// are left. kTgaBadHeader is for values refused whatever follows. The largest side is 16384;
// height_above_16384 carries all its 16385 pixel bytes, so only the side can be at fault. For the
// same reason depth_15 has the 2 bytes its pixel would take.
INSTANTIATE_TEST_SUITE_P(
    Files, TgaHostileTest,
    ::testing::Values(
        HostileTga{"empty_file", {}, kTgaPrematureEnd},
        HostileTga{"header_cut_short", Truncated(TgaFile({}), 5), kTgaPrematureEnd},
        HostileTga{"text_file", kTgaText, kTgaBadHeader},
        HostileTga{"huge_raw_header_on_small_file", TgaFile({.width = 16384, .height = 16384, .pixelDepth = 32}, Bytes(64, 1)),
                kTgaPrematureEnd},
        HostileTga{"huge_rle_header_on_small_file",
                TgaFile({.imageType = 10, .width = 16384, .height = 16384, .pixelDepth = 32}, Bytes(640, 0xFF)),
                kTgaPrematureEnd},
        HostileTga{"sides_of_65535", TgaFile({.width = 65535, .height = 65535, .pixelDepth = 32}, Bytes(64, 1)),
                kTgaBadHeader},
        HostileTga{"pixels_one_byte_short", TgaFile({.width = 4, .height = 3}, Bytes(4 * 3 * 3 - 1, 9)), kTgaPrematureEnd},
        HostileTga{"id_past_the_end", TgaFile({.idLength = 200}, Bytes(30, 0)), kTgaPrematureEnd},
        HostileTga{"colour_map_past_the_end",
                TgaFile({.colorMapType = 1, .imageType = 1, .colorMapLength = 256, .colorMapDepth = 24, .pixelDepth = 8},
                        Bytes(100, 0)),
                kTgaPrematureEnd},
        HostileTga{"zero_width", TgaFile({.width = 0, .height = 10}, Bytes(30, 0)), kTgaBadHeader},
        HostileTga{"zero_height", TgaFile({.width = 10, .height = 0}, Bytes(30, 0)), kTgaBadHeader},
        // A run-length file can announce a side past the cap in a few bytes each 128 pixels.
        HostileTga{"width_above_16384_run_length", TgaFile({.imageType = 10, .width = 16385, .height = 1, .pixelDepth = 32},
                                                        Bytes(129 * 5, 0x80)),
                kTgaBadHeader},
        HostileTga{"height_above_16384", TgaFile({.width = 1, .height = 16385, .pixelDepth = 8}, Bytes(16385, 0)),
                kTgaBadHeader},
        HostileTga{"depth_15", TgaFile({.pixelDepth = 15}, Bytes(2, 0)), kTgaBadHeader},
        HostileTga{"depth_48", TgaFile({.pixelDepth = 48}, Bytes(6, 0)), kTgaBadHeader},
        HostileTga{"type_0_no_image", TgaFile({.imageType = 0}, Bytes(3, 0)), kTgaBadHeader},
        HostileTga{"type_32_huffman", TgaFile({.imageType = 32}, Bytes(3, 0)), kTgaBadHeader},
        HostileTga{"colour_map_type_2", TgaFile({.colorMapType = 2}, Bytes(3, 0)), kTgaBadHeader},
        HostileTga{"true_colour_with_colour_map",
                TgaFile({.colorMapType = 1, .colorMapLength = 1, .colorMapDepth = 24}, Bytes(6, 0)), kTgaBadHeader},
        HostileTga{"colour_mapped_without_colour_map", TgaFile({.imageType = 1, .pixelDepth = 8}, Bytes(1, 0)),
                kTgaBadHeader},
        HostileTga{"colour_mapped_16_bit_pixels",
                TgaFile({.colorMapType = 1, .imageType = 1, .colorMapLength = 1, .colorMapDepth = 24, .pixelDepth = 16},
                        Bytes(5, 0)),
                kTgaBadHeader},
        HostileTga{"colour_map_of_0_entries",
                TgaFile({.colorMapType = 1, .imageType = 1, .colorMapDepth = 24, .pixelDepth = 8}, Bytes(1, 0)),
                kTgaBadHeader},
        HostileTga{"colour_map_entries_of_15_bits",
                TgaFile({.colorMapType = 1, .imageType = 1, .colorMapLength = 1, .colorMapDepth = 15, .pixelDepth = 8},
                        Bytes(3, 0)),
                kTgaBadHeader}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TgaOpen, MissingFileFolderAndDeviceCannotBeOpened) {
  TempDir dir;
  TgaImage image;
  EXPECT_EQ(ReadTga(dir.Path() / "missing.tga", image), kTgaCannotOpen);
  EXPECT_EQ(ReadTga(dir.Path(), image), kTgaCannotOpen);
  // The device opens without error and gives zeros without end, so the reader has to refuse it for
  // not being a regular file, before it looks at a header.
  EXPECT_EQ(ReadTga("/dev/zero", image), kTgaCannotOpen);
  EXPECT_TRUE(image.Pixels.empty());
}

}  // namespace
}  // namespace zantor::testing
