// ConvertPicture for AVI pictures and TGA images: which picture row each stored row takes,
// half-width averaging, the key byte of each source, what a picture smaller than the plane
// leaves unwritten, the SD pillarbox, the inputs it refuses, and the PlaneSet the
// pipelines convert into.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <ostream>
#include <string>
#include <vector>

#include "PlusConversionFixtures.h"
#include "plus_pipeline/PlusConversion.h"

namespace zantor::plus {
namespace {

using testing::AviPicture;
using testing::DecodeRow;
using testing::PlusHeader;
using testing::SmallHeader;
using testing::TgaPicture;
using Plane = PlaneSet::Plane;

// The value has to differ from the results a test expects in written samples. Otherwise a sample
// that was skipped and one that was converted would look the same.
constexpr std::uint8_t kMarker = 0x5A;  // bytes nothing should have written

// Target planes of a header's geometry, filled with the marker.
struct MarkedPlanes {
  // Y and key hold one sample per plane pixel, while Cr and Cb hold one per horizontal pair, hence
  // half the size. A 4 × 2 plane gives 8, 4, 4 and 8 bytes. The sizes of cr, cb and key are read
  // from y, so y must stay the first of the four in the declaration below: members are initialised
  // in declaration order.
  explicit MarkedPlanes(const ClipHeader& h)
      : y(static_cast<std::size_t>(h.PlaneWidth) * h.PlaneHeight, kMarker),
        cr(y.size() / 2, kMarker),
        cb(y.size() / 2, kMarker),
        key(y.size(), kMarker) {}
  // The targets are views into the vectors here, so the MarkedPlanes object must outlive them and
  // its vectors must not be resized while they are in use.
  PlaneTargets All() { return {y, cr, cb, key}; }
  // An empty key target asks for a colour-only conversion. The opposite, key without colour, is
  // written out at the call as {{}, {}, {}, planes.key}.
  PlaneTargets Fill() { return {y, cr, cb, {}}; }
  std::vector<std::uint8_t> y, cr, cb, key;
};

// Copies row n out of a plane stored without padding. rowLength is in samples of that plane, so a
// chroma row takes half the luma length: 960 for a plane 1920 wide.
std::vector<std::uint8_t> Row(const std::vector<std::uint8_t>& plane, int rowLength, int n) {
  return {plane.begin() + n * rowLength, plane.begin() + (n + 1) * rowLength};
}

// ---- PictureRowOfStoredRow -------------------------------------------------------------

struct RowOrderCase {
  // Becomes part of the GoogleTest name, so it must be unique within its list and hold letters,
  // digits or underscores, without spaces or dashes.
  std::string name;
  // 1 stores the even picture rows first and then the odd ones; 0 stores rows in picture order.
  std::int32_t fieldOrder;
  int rows;
  int storedRow;
  int pictureRow;
};
// GoogleTest finds this through the namespace of the case type and prints the name in failure
// messages. Without it the message would fall back to a dump of the struct's bytes.
void PrintTo(const RowOrderCase& c, std::ostream* os) { *os << c.name; }

// By field, the even rows fill the first (rows + 1) / 2 stored rows. With 1080 rows, stored row n
// below 540 is picture row 2n, so 539 gives 1078; from 540 on it is 2(n - 540) + 1, so 1079 gives
// 1079. With 5 rows the even field has three rows (0, 2, 4), and stored row 3 is the first odd
// one.
std::vector<RowOrderCase> RowOrderCases() {
  return {
      {"ByFieldFirstRow", 1, 1080, 0, 0},
      {"ByFieldSecondStoredRowIsPictureRow2", 1, 1080, 1, 2},
      {"ByFieldRow539IsPictureRow1078", 1, 1080, 539, 1078},
      {"ByFieldRow540RestartsAtPictureRow1", 1, 1080, 540, 1},
      {"ByFieldLastRow", 1, 1080, 1079, 1079},
      {"InOrderRow539", 0, 1080, 539, 539},
      {"InOrderRow540", 0, 1080, 540, 540},
      // Odd height: the even field has one row more, then the odd field restarts at 1.
      {"OddHeightLastEvenRow", 1, 5, 2, 4},
      {"OddHeightRestartsAt1", 1, 5, 3, 1},
  };
}

class PictureRowOfStoredRowTest : public ::testing::TestWithParam<RowOrderCase> {};

TEST_P(PictureRowOfStoredRowTest, MapsStoredRowToPictureRow) {
  const RowOrderCase& c = GetParam();
  EXPECT_EQ(PictureRowOfStoredRow(c.storedRow, c.rows, c.fieldOrder), c.pictureRow);
}

INSTANTIATE_TEST_SUITE_P(Rows, PictureRowOfStoredRowTest, ::testing::ValuesIn(RowOrderCases()),
                         [](const ::testing::TestParamInfo<RowOrderCase>& info) { return info.param.name; });

// The same rows through a whole 1080p picture: every row carries its own key value.
class StoredRowOrderTest : public ::testing::TestWithParam<RowOrderCase> {
 protected:
  // The remainder keeps the value within a byte. The picture rows used by the cases give 0, 1, 2,
  // 37, 38, 74 and 75, all distinct and none equal to the marker, so a wrong row or a row never
  // written fails the comparison.
  static int KeyOfRow(int row) { return row % 251; }
  // Built once for the suite, because filling 1920 × 1080 pixels calls a std::function for each
  // pixel. The row value goes into the red byte, which is where an AVI picture's key is taken
  // from.
  static void SetUpTestSuite() {
    picture_ = new QImage(AviPicture(1920, 1080, [](int, int y) {
      return std::array<std::uint8_t, 4>{0, 0, static_cast<std::uint8_t>(KeyOfRow(y)), 0};
    }));
  }
  // The pointer is reset so that a repeated run of the suite in the same process starts from null
  // again.
  static void TearDownTestSuite() {
    delete picture_;
    picture_ = nullptr;
  }
  static QImage* picture_;
};
QImage* StoredRowOrderTest::picture_ = nullptr;

TEST_P(StoredRowOrderTest, StoredRowCarriesItsPictureRow) {
  const RowOrderCase& c = GetParam();
  // A super wipe is reduced to half width, so the key row is 960 samples long. Both pixels of a
  // pair carry the same value, and averaging them leaves the row's value unchanged.
  ClipHeader h = PlusHeader(LayerMode::FillAlphaWipe);
  h.FieldOrder = c.fieldOrder;
  MarkedPlanes planes(h);
  QImage pillarbox;
  // The three empty colour targets make this a key-only conversion, which must succeed without any
  // Y, Cr or Cb storage.
  ASSERT_TRUE(ConvertPicture(*picture_, h, {{}, {}, {}, planes.key}, pillarbox));
  EXPECT_EQ(Row(planes.key, 960, c.storedRow), std::vector<std::uint8_t>(960, KeyOfRow(c.pictureRow)));
}

// The shared picture has 1080 rows, so the five-row cases cannot be checked against it and are
// left to the plain mapping test.
std::vector<RowOrderCase> FullFrameRowCases() {
  std::vector<RowOrderCase> cases = RowOrderCases();
  cases.erase(std::remove_if(cases.begin(), cases.end(), [](const RowOrderCase& c) { return c.rows != 1080; }),
              cases.end());
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Rows, StoredRowOrderTest, ::testing::ValuesIn(FullFrameRowCases()),
                         [](const ::testing::TestParamInfo<RowOrderCase>& info) { return info.param.name; });

// ---- Pixels: half width, key byte, colour -----------------------------------------------

enum class Source { Avi, Tga24, Tga32 };

struct PixelCase {
  std::string name;
  Source source;
  bool halfWidth;
  // Plane samples per row after any halving, not picture pixels. With halfWidth set, four source
  // pixels fill a plane width of 2.
  int planeWidth;
  std::vector<std::array<std::uint8_t, 4>> pixels;  // one row: blue, green, red, fourth/alpha
  // In these lists cr and cb need half as many entries as y, because one chroma sample serves two
  // luma samples.
  std::vector<int> y;                               // expected; empty: not looked at
  std::vector<int> cr, cb;
  // Unlike the colour lists this one is compared in every case, so a source without a key must
  // still list a -1 for each plane sample.
  std::vector<int> key;  // expected; -1: left as it was
};
void PrintTo(const PixelCase& c, std::ostream* os) { *os << c.name; }

class ConvertPixelsTest : public ::testing::TestWithParam<PixelCase> {};

// Turns the marker into -1, which no byte can be, so that untouched samples stand out in the
// expected lists. A sample truly converted to 0x5A (90) would also read as -1, so a new case must
// not expect 90.
std::vector<int> AsInts(const std::vector<std::uint8_t>& bytes) {
  std::vector<int> out;
  for (std::uint8_t b : bytes) out.push_back(b == kMarker ? -1 : b);
  return out;
}

TEST_P(ConvertPixelsTest, WritesTheExpectedSamples) {
  const PixelCase& c = GetParam();
  // A single row leaves nothing for the field order to rearrange, so these cases depend on the
  // pixel arithmetic alone.
  const ClipHeader h = SmallHeader(c.planeWidth, 1, c.halfWidth);
  MarkedPlanes planes(h);
  const int width = static_cast<int>(c.pixels.size());
  if (c.source == Source::Avi) {
    const QImage picture = AviPicture(width, 1, [&](int x, int) { return c.pixels[x]; });
    QImage pillarbox;
    ASSERT_TRUE(ConvertPicture(picture, h, planes.All(), pillarbox));
  } else {
    const int bytes = c.source == Source::Tga24 ? 3 : 4;
    std::vector<std::uint8_t> data;
    // For 24 bits the fourth value of the case is dropped before the image is built, so the zeros
    // listed there never reach the converter.
    for (const auto& px : c.pixels) data.insert(data.end(), px.begin(), px.begin() + bytes);
    ASSERT_TRUE(ConvertPicture(TgaPicture(width, 1, 8 * bytes, data), h, planes.All()));
  }
  if (!c.y.empty()) {
    EXPECT_EQ(AsInts(planes.y), c.y);
  }
  if (!c.cr.empty()) {
    EXPECT_EQ(AsInts(planes.cr), c.cr);
  }
  if (!c.cb.empty()) {
    EXPECT_EQ(AsInts(planes.cb), c.cb);
  }
  EXPECT_EQ(AsInts(planes.key), c.key);
}

// Halving rounds down: red 10 and 13 give 11, 20 and 21 give 20, and alpha 0 and 255 give 127. In
// the wide picture, plane samples 0 and 1 take pixels 0 and 1, and pixels 2 and 3 are dropped. In
// the narrow one, two pixels fill two of six samples and the other four keep the marker.
INSTANTIATE_TEST_SUITE_P(
    Pixels, ConvertPixelsTest,
    ::testing::Values(
        PixelCase{"AviKeyIsTheRedByte", Source::Avi, false, 2, {{1, 2, 3, 4}, {5, 6, 7, 8}}, {}, {}, {}, {3, 7}},
        PixelCase{"Tga32KeyIsTheAlphaByte", Source::Tga32, false, 2, {{1, 2, 3, 4}, {5, 6, 7, 8}}, {}, {}, {}, {4, 8}},
        PixelCase{"Tga24GivesNoKeyButColour", Source::Tga24, false, 2, {{255, 0, 0, 0}, {0, 255, 0, 0}},
                  {28, 149}, {63}, {150}, {-1, -1}},
        PixelCase{"AviHalfWidthAveragesRedIgnoringFourthByte", Source::Avi, true, 2,
                  {{0, 0, 10, 200}, {0, 0, 13, 0}, {0, 0, 20, 255}, {0, 0, 21, 255}}, {}, {}, {}, {11, 20}},
        PixelCase{"Tga32HalfWidthAveragesAlpha", Source::Tga32, true, 2,
                  {{0, 0, 0, 100}, {0, 0, 0, 103}, {0, 0, 0, 0}, {0, 0, 0, 255}}, {}, {}, {}, {101, 127}},
        PixelCase{"FullWidthRedThenBlack", Source::Avi, false, 2, {{0, 0, 255, 0}, {0, 0, 0, 0}}, {76, 16}, {193},
                  {106}, {255, 0}},
        // Red 255 and 0 average to 127 (rounded down) before the colour arithmetic.
        PixelCase{"HalfWidthAveragesBeforeConverting", Source::Avi, true, 2,
                  {{0, 0, 255, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}, {38, 16}, {160}, {117}, {127, 0}},
        // White and black average to grey 127 (luma 126); rounding up would give 128 (luma 127).
        PixelCase{"HalfWidthRoundsEveryByteDown", Source::Avi, true, 2,
                  {{255, 255, 255, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}, {126, 16}, {128}, {128}, {127, 0}},
        // An odd-width picture: its last pixel stands in for the missing neighbour.
        PixelCase{"OddWidthRepeatsLastPixel", Source::Tga32, false, 4, {{0, 0, 0, 10}, {0, 0, 0, 20}, {0, 0, 0, 30}},
                  {}, {}, {}, {10, 20, 30, 30}},
        PixelCase{"PictureWiderThanPlaneIsCut", Source::Avi, false, 2,
                  {{0, 0, 1, 0}, {0, 0, 2, 0}, {0, 0, 3, 0}, {0, 0, 4, 0}}, {}, {}, {}, {1, 2}},
        PixelCase{"PictureNarrowerThanPlaneLeavesTheRest", Source::Avi, false, 6, {{0, 0, 9, 0}, {0, 0, 8, 0}},
                  {}, {}, {}, {9, 8, -1, -1, -1, -1}}),
    [](const ::testing::TestParamInfo<PixelCase>& info) { return info.param.name; });

// ---- Whole rows against the pair arithmetic ----------------------------------------------

struct RandomRowCase {
  std::string name;
  Source source;
  bool halfWidth;
  // The odd width of 203 in the cases exercises both edges: at full width the last pixel has no
  // partner, and at half width pixel 202 is dropped, leaving 101 averaged pixels, again an odd
  // count.
  int width;       // picture width
  int planeWidth;  // above or below the (halved) width
};
void PrintTo(const RandomRowCase& c, std::ostream* os) { *os << c.name; }

class ConvertRandomRowsTest : public ::testing::TestWithParam<RandomRowCase> {};

// Every sample of long random rows equals RgbPairToYCbCr of its pixel pair (pixels
// averaged by hand when halved), and every key sample the source's key byte.
TEST_P(ConvertRandomRowsTest, EverySampleMatchesItsPixelPair) {
  const RandomRowCase& c = GetParam();
  constexpr int kRows = 3;
  const int bytes = c.source == Source::Tga24 ? 3 : 4;
  // The seed is fixed and the sequence of std::mt19937 is set by the C++ standard, so a failure
  // repeats with the same bytes on any platform.
  std::mt19937 random(203);
  std::vector<std::uint8_t> data(static_cast<std::size_t>(c.width) * kRows * bytes);
  for (auto& b : data) b = static_cast<std::uint8_t>(random());

  // Field order 0 keeps stored row y equal to picture row y, so the loops below can use one row
  // index for the source data and the planes.
  const ClipHeader h = SmallHeader(c.planeWidth, kRows, c.halfWidth, 0);
  MarkedPlanes planes(h);
  if (c.source == Source::Avi) {
    const QImage picture = AviPicture(c.width, kRows, [&](int x, int y) {
      const std::uint8_t* p = &data[(static_cast<std::size_t>(y) * c.width + x) * 4];
      return std::array<std::uint8_t, 4>{p[0], p[1], p[2], p[3]};
    });
    QImage pillarbox;
    ASSERT_TRUE(ConvertPicture(picture, h, planes.All(), pillarbox));
  } else {
    ASSERT_TRUE(ConvertPicture(TgaPicture(c.width, kRows, 8 * bytes, data), h, planes.All()));
  }

  // Byte 2 is red in an AVI pixel and byte 3 is alpha in a 32-bit TGA pixel. For 24 bits the index
  // would run into the next pixel, which is why the key comparison below is skipped for that
  // source.
  const int keyByte = c.source == Source::Avi ? 2 : 3;
  const int width = c.halfWidth ? c.width / 2 : c.width;
  // Bounds the covered part of a row by whichever ends first, picture or plane: 203 pixels halved
  // to 101 against a plane of 256 give 101, while 203 at full width against a plane of 64 give 64.
  const int count = std::min(width, c.planeWidth);
  // Byte b of pixel x of row y after halving; the last pixel stands in past the end.
  auto byteOf = [&](int y, int x, int b) {
    // The limit is the halved picture width, not the plane width. With 101 averaged pixels, the
    // pair at x = 100 asks for pixel 101 and gets pixel 100 again.
    x = std::min(x, width - 1);
    auto at = [&](int sx) { return data[(static_cast<std::size_t>(y) * c.width + sx) * bytes + b]; };
    // The two bytes are promoted to int before the addition, so 255 + 255 does not wrap. The
    // division then rounds down as the converter is expected to.
    return c.halfWidth ? (at(2 * x) + at(2 * x + 1)) / 2 : static_cast<int>(at(x));
  };
  auto rgb = [&](int y, int x) {
    return Rgb{static_cast<std::uint8_t>(byteOf(y, x, 2)), static_cast<std::uint8_t>(byteOf(y, x, 1)),
               static_cast<std::uint8_t>(byteOf(y, x, 0))};
  };
  for (int y = 0; y < kRows; ++y) {
    // Steps by pairs because one Cr and one Cb sample belong to two luma samples. The plane widths
    // in the cases are even, so at + 1 stays within the row.
    for (int x = 0; x < c.planeWidth; x += 2) {
      const std::size_t at = static_cast<std::size_t>(y) * c.planeWidth + x;
      // A pair is written when its first pixel exists. With a count of 101, the pair at 100 is
      // covered through the repeated pixel, and the first untouched pair starts at 102.
      if (x >= count) {
        ASSERT_EQ(planes.y[at], kMarker) << y << "," << x;
        continue;
      }
      const YCbCrPair v = plus::RgbPairToYCbCr(rgb(y, x), rgb(y, x + 1));
      ASSERT_EQ(planes.y[at], v.y0) << y << "," << x;
      ASSERT_EQ(planes.y[at + 1], v.y1) << y << "," << x;
      ASSERT_EQ(planes.cr[at / 2], v.cr) << y << "," << x;
      ASSERT_EQ(planes.cb[at / 2], v.cb) << y << "," << x;
      if (c.source != Source::Tga24) {
        ASSERT_EQ(planes.key[at], byteOf(y, x, keyByte)) << y << "," << x;
        ASSERT_EQ(planes.key[at + 1], byteOf(y, x + 1, keyByte)) << y << "," << x;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ConvertRandomRowsTest,
    ::testing::Values(RandomRowCase{"AviFullWidthOddPictureWidth", Source::Avi, false, 203, 256},
                      RandomRowCase{"AviHalfWidth", Source::Avi, true, 203, 256},
                      RandomRowCase{"AviFullWidthCutByPlane", Source::Avi, false, 203, 64},
                      RandomRowCase{"Tga32HalfWidth", Source::Tga32, true, 203, 256},
                      RandomRowCase{"Tga32FullWidthCutByPlane", Source::Tga32, false, 203, 96},
                      RandomRowCase{"Tga24FullWidth", Source::Tga24, false, 203, 256},
                      RandomRowCase{"Tga24HalfWidth", Source::Tga24, true, 203, 256}),
    [](const ::testing::TestParamInfo<RandomRowCase>& info) { return info.param.name; });

// ---- What a small logo leaves unwritten ---------------------------------------------------

TEST(ConvertPictureCoverageTest, Logo1280x720LeavesRightColumnsAndLowRowsUnwritten) {
  // A logo keeps the full 1920 × 1080 plane whatever the picture size, so a 1280 × 720 picture
  // lands in its top left part without scaling.
  const ClipHeader h = PlusHeader(LayerMode::FillAlpha, 1280, 720);
  MarkedPlanes planes(h);
  QImage pillarbox;
  const QImage fill = AviPicture(1280, 720, [](int, int) { return std::array<std::uint8_t, 4>{255, 255, 255, 0}; });
  const QImage alpha = AviPicture(1280, 720, [](int, int) { return std::array<std::uint8_t, 4>{200, 200, 200, 0}; });
  ASSERT_TRUE(ConvertPicture(fill, h, planes.Fill(), pillarbox));
  // Fill and key come from two separate pictures. The second call fills the key alone and must
  // leave the colour written by the first call as it is.
  ASSERT_TRUE(ConvertPicture(alpha, h, {{}, {}, {}, planes.key}, pillarbox));

  for (int n = 0; n < 1080; ++n) {
    // Field by field: stored rows 0 .. 359 are picture rows 0 .. 718, 540 .. 899 rows 1 .. 719.
    const bool covered = n < 360 || (n >= 540 && n < 900);
    // Rows are covered whole or not at all. In a covered row, 1280 luma and key samples are
    // written but 640 chroma samples.
    const int written = covered ? 1280 : 0;
    std::vector<std::uint8_t> y(1920, kMarker), key(1920, kMarker), c(960, kMarker);
    std::fill(y.begin(), y.begin() + written, 239);
    std::fill(key.begin(), key.begin() + written, 200);
    std::fill(c.begin(), c.begin() + written / 2, 129);
    ASSERT_EQ(Row(planes.y, 1920, n), y) << "stored row " << n;
    ASSERT_EQ(Row(planes.key, 1920, n), key) << "stored row " << n;
    ASSERT_EQ(Row(planes.cr, 960, n), c) << "stored row " << n;
    ASSERT_EQ(Row(planes.cb, 960, n), c) << "stored row " << n;
  }
}

// ---- SD pillarbox ---------------------------------------------------------------------

struct PillarboxCase {
  std::string name;
  int width;
  int height;
  bool pillarboxed;
};
void PrintTo(const PillarboxCase& c, std::ostream* os) { *os << c.name; }

class PillarboxChoiceTest : public ::testing::TestWithParam<PillarboxCase> {};

TEST_P(PillarboxChoiceTest, OnlyPal720x576IsPillarboxed) {
  const PillarboxCase& c = GetParam();
  const ClipHeader h = PlusHeader(LayerMode::Fill, c.width, c.height);
  std::optional<PlaneSet> planes = PlaneSet::Allocate(h);
  ASSERT_TRUE(planes);
  const QImage white = AviPicture(c.width, c.height, [](int, int) { return std::array<std::uint8_t, 4>{255, 255, 255, 0}; });
  // Pillarboxing is chosen from the picture size inside the conversion; the caller hands over the
  // working picture in all cases, including those that do not need it.
  ASSERT_TRUE(ConvertPicture(white, h, planes->Fill(), planes->PillarboxPicture()));

  // The samples are read before any coding, so Encode need not be called although a clip is stored
  // coded.
  const auto y = planes->Samples(Plane::Y);
  for (int n = 0; n < 1080; ++n) {
    // Half width: picture columns 210 .. 1649 are plane samples 105 .. 824.
    const bool rowCovered = c.pillarboxed || PictureRowOfStoredRow(n, 1080, 1) < c.height;
    const int first = c.pillarboxed ? 105 : 0;
    // Without a pillarbox the picture starts at column 0 and fills half its width in samples: 360
    // for 720, 352 for 704, 960 for 1920. An uncovered row ends at 0, which makes the fill below
    // empty.
    const int end = !rowCovered ? 0 : (c.pillarboxed ? 825 : c.width / 2);
    // Luma 16 is black. It is expected for the pillarbox bars, which are converted like other
    // pixels, and equally for places a smaller picture never reaches, where the initial value of
    // the PlaneSet remains.
    std::vector<std::uint8_t> expected(960, 16);
    std::fill(expected.begin() + first, expected.begin() + std::max(first, end), 239);
    ASSERT_EQ(std::vector<std::uint8_t>(y.begin() + n * 960, y.begin() + (n + 1) * 960), expected) << "row " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, PillarboxChoiceTest,
                         ::testing::Values(PillarboxCase{"Pal720x576", 720, 576, true},
                                           PillarboxCase{"Ntsc720x480", 720, 480, false},
                                           PillarboxCase{"Pal704x576", 704, 576, false},
                                           PillarboxCase{"Hd1920x1080", 1920, 1080, false}),
                         [](const ::testing::TestParamInfo<PillarboxCase>& info) { return info.param.name; });

TEST(PillarboxSdTest, ScalesEachFieldOnItsOwnIntoTheCentredBox) {
  // Even rows white, odd rows black: a field-blind scaler would mix them into grey.
  const QImage fields = AviPicture(720, 576, [](int, int y) {
    const std::uint8_t v = y % 2 == 0 ? 255 : 0;
    return std::array<std::uint8_t, 4>{v, v, v, 0};
  });
  QImage boxed;
  PillarboxSd(fields, boxed);
  ASSERT_EQ(boxed.size(), QSize(1920, 1080));
  ASSERT_EQ(boxed.format(), QImage::Format_RGB32);
  for (int y = 0; y < 1080; ++y) {
    // Rows of the even field must stay pure white and those of the odd field pure black after
    // scaling from 576 to 1080 lines. The source's fourth byte is 0, so this also requires that it
    // is not treated as transparency.
    const QRgb inside = y % 2 == 0 ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
    // Columns 209 and 1650 are the last and first bar columns around the box. Its 1440 columns by
    // 1080 rows have the 4:3 shape, with 240 - 30 = 210 columns on either side.
    ASSERT_EQ(boxed.pixel(209, y), qRgb(0, 0, 0)) << y;
    ASSERT_EQ(boxed.pixel(210, y), inside) << y;
    ASSERT_EQ(boxed.pixel(960, y), inside) << y;
    ASSERT_EQ(boxed.pixel(1649, y), inside) << y;
    ASSERT_EQ(boxed.pixel(1650, y), qRgb(0, 0, 0)) << y;
  }
}

TEST(PillarboxSdTest, KeepsTheBoxedPicturesStorageAndBlanksANullPicture) {
  QImage boxed(1920, 1080, QImage::Format_RGB32);
  // A grey that is neither bar nor picture colour, so leftovers of an earlier frame would show if
  // the picture were not cleared.
  boxed.fill(qRgb(9, 9, 9));
  // constBits does not detach a shared QImage, so taking the address cannot itself cause a new
  // allocation. The bits functions without const could.
  const uchar* storage = boxed.constBits();
  PillarboxSd(QImage(), boxed);
  EXPECT_EQ(boxed.constBits(), storage);
  EXPECT_EQ(boxed.pixel(960, 540), qRgb(0, 0, 0));
  EXPECT_EQ(boxed.pixel(0, 0), qRgb(0, 0, 0));
}

TEST(PillarboxSdTest, DrawsAPictureIntoItself) {
  QImage picture = AviPicture(720, 576, [](int, int) { return std::array<std::uint8_t, 4>{255, 255, 255, 255}; });
  // Source and target are the same object, so the SD pixels must still be readable after the
  // target has taken on its new size. The checks at both ends of the box would fail if they were
  // lost.
  PillarboxSd(picture, picture);
  ASSERT_EQ(picture.size(), QSize(1920, 1080));
  EXPECT_EQ(picture.pixel(209, 0), qRgb(0, 0, 0));
  EXPECT_EQ(picture.pixel(210, 0), qRgb(255, 255, 255));
  EXPECT_EQ(picture.pixel(1649, 1079), qRgb(255, 255, 255));
  EXPECT_EQ(picture.pixel(1650, 1079), qRgb(0, 0, 0));
}

// ---- Refused inputs -------------------------------------------------------------------

struct RefusedCase {
  std::string name;
  Source source;
  // Changes one thing in an otherwise valid set of inputs, through references, so the case states
  // just what makes the conversion fail.
  std::function<void(ClipHeader&, MarkedPlanes&, PlaneTargets&, QImage&, TgaImage&)> spoil;
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class ConvertPictureRefusesTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(ConvertPictureRefusesTest, ReturnsFalseAndWritesNothing) {
  const RefusedCase& c = GetParam();
  // The starting point is a valid 4 × 2 conversion. The planes are sized from it before the header
  // is spoiled, so an altered PlaneWidth or PlaneHeight does not change the buffers.
  ClipHeader h = SmallHeader(4, 2, false);
  MarkedPlanes planes(h);
  PlaneTargets targets = planes.All();
  QImage avi = AviPicture(4, 2, [](int, int) { return std::array<std::uint8_t, 4>{1, 2, 3, 4}; });
  // 4 × 2 pixels of 4 bytes make exactly 32 bytes, so removing one is enough to make the image too
  // short.
  TgaImage tga = TgaPicture(4, 2, 32, std::vector<std::uint8_t>(32, 7));
  c.spoil(h, planes, targets, avi, tga);
  QImage pillarbox;
  const bool converted = c.source == Source::Avi ? ConvertPicture(avi, h, targets, pillarbox)
                                                 : ConvertPicture(tga, h, targets);
  EXPECT_FALSE(converted);
  // The vectors are examined rather than the targets, since a case may have shortened or emptied a
  // target. Any changed byte means the inputs were not all checked before writing began.
  for (const auto* plane : {&planes.y, &planes.cr, &planes.cb, &planes.key}) {
    EXPECT_TRUE(std::all_of(plane->begin(), plane->end(), [](std::uint8_t b) { return b == kMarker; }));
  }
}

// The short-plane cases cut one sample off the view and leave the vector whole. Colour is all or
// nothing: Cr missing beside Y is refused, whereas leaving out all three colour planes is accepted
// elsewhere as a key-only conversion.
INSTANTIATE_TEST_SUITE_P(
    Inputs, ConvertPictureRefusesTest,
    ::testing::Values(
        RefusedCase{"OddPlaneWidth", Source::Avi, [](ClipHeader& h, auto&, auto&, auto&, auto&) { h.PlaneWidth = 3; }},
        RefusedCase{"ZeroPlaneWidth", Source::Tga32, [](ClipHeader& h, auto&, auto&, auto&, auto&) { h.PlaneWidth = 0; }},
        RefusedCase{"PlaneWidthAbove1920", Source::Avi,
                    [](ClipHeader& h, auto&, auto&, auto&, auto&) { h.PlaneWidth = 1922; }},
        RefusedCase{"ZeroPlaneHeight", Source::Avi, [](ClipHeader& h, auto&, auto&, auto&, auto&) { h.PlaneHeight = 0; }},
        RefusedCase{"PlaneHeightAbove1080", Source::Tga32,
                    [](ClipHeader& h, auto&, auto&, auto&, auto&) { h.PlaneHeight = 1081; }},
        RefusedCase{"YPlaneShort", Source::Avi,
                    [](ClipHeader&, auto&, PlaneTargets& t, auto&, auto&) { t.Y = t.Y.first(t.Y.size() - 1); }},
        RefusedCase{"CbPlaneShort", Source::Tga32,
                    [](ClipHeader&, auto&, PlaneTargets& t, auto&, auto&) { t.Cb = t.Cb.first(t.Cb.size() - 1); }},
        RefusedCase{"CrMissingBesideY", Source::Avi, [](ClipHeader&, auto&, PlaneTargets& t, auto&, auto&) { t.Cr = {}; }},
        RefusedCase{"KeyPlaneShort", Source::Avi,
                    [](ClipHeader&, auto&, PlaneTargets& t, auto&, auto&) { t.Key = t.Key.first(t.Key.size() - 1); }},
        RefusedCase{"NullPicture", Source::Avi, [](ClipHeader&, auto&, auto&, QImage& avi, auto&) { avi = QImage(); }},
        RefusedCase{"Tga16Bit", Source::Tga32,
                    [](ClipHeader&, auto&, auto&, auto&, TgaImage& tga) { tga.PixelDepth = 16; }},
        RefusedCase{"TgaPixelsShort", Source::Tga32,
                    [](ClipHeader&, auto&, auto&, auto&, TgaImage& tga) { tga.Pixels.pop_back(); }}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

// ---- PlaneSet ---------------------------------------------------------------------------

struct PlaneSetCase {
  std::string name;
  std::int32_t layerMode;
  // Coded planes pack two 4-bit codes into a byte: 960 × 1080 samples become 518400 bytes. An
  // uncoded logo stores one byte per sample, 1920 × 1080 = 2073600.
  std::size_t storedY;      // bytes the writer receives
  // Half of storedY whether coded or not, and used for Cb as well.
  std::size_t storedCr;
  std::size_t storedAlpha;  // 0: not carried
  std::size_t storedWipe;
};
void PrintTo(const PlaneSetCase& c, std::ostream* os) { *os << c.name; }

class PlaneSetLayoutTest : public ::testing::TestWithParam<PlaneSetCase> {};

// A plane the layer mode does not use must come back as an empty span, so its size is compared
// with 0.
TEST_P(PlaneSetLayoutTest, CarriesTheLayerModesPlanesAtTheWritersSizes) {
  const PlaneSetCase& c = GetParam();
  std::optional<PlaneSet> planes = PlaneSet::Allocate(PlusHeader(c.layerMode));
  ASSERT_TRUE(planes);
  EXPECT_EQ(planes->Stored(Plane::Y).size(), c.storedY);
  EXPECT_EQ(planes->Stored(Plane::Cr).size(), c.storedCr);
  EXPECT_EQ(planes->Stored(Plane::Cb).size(), c.storedCr);
  EXPECT_EQ(planes->Stored(Plane::Alpha).size(), c.storedAlpha);
  EXPECT_EQ(planes->Stored(Plane::Wipe).size(), c.storedWipe);
}

INSTANTIATE_TEST_SUITE_P(LayerModes, PlaneSetLayoutTest,
                         ::testing::Values(PlaneSetCase{"ClipCoded", LayerMode::Fill, 518400, 259200, 0, 0},
                                           PlaneSetCase{"LogoFullWidthUncoded", LayerMode::FillAlpha, 2073600,
                                                        1036800, 2073600, 0},
                                           PlaneSetCase{"SuperWipeCoded", LayerMode::FillAlphaWipe, 518400, 259200,
                                                        518400, 518400}),
                         [](const ::testing::TestParamInfo<PlaneSetCase>& info) { return info.param.name; });

// The list covers zero, odd, too large and negative values. -960 is even, so a check for odd
// widths alone would let it through, and as an unsigned size it would become enormous.
TEST(PlaneSetTest, RefusesGeometriesTheWriterCannotCarry) {
  for (auto [width, height] : {std::pair{0, 1080}, std::pair{961, 1080}, std::pair{1922, 1080}, std::pair{960, 0},
                               std::pair{960, 1081}, std::pair{-960, 1080}}) {
    ClipHeader h = PlusHeader(LayerMode::Fill);
    h.PlaneWidth = width;
    h.PlaneHeight = height;
    EXPECT_FALSE(PlaneSet::Allocate(h)) << width << " x " << height;
  }
}

TEST(PlaneSetTest, StartsBlackAndTransparentWithMatchingCodes) {
  // The super wipe mode is used because it carries all five planes, so the starting value of each
  // can be checked on one object.
  std::optional<PlaneSet> planes = PlaneSet::Allocate(PlusHeader(LayerMode::FillAlphaWipe));
  ASSERT_TRUE(planes);
  auto all = [](std::span<const std::uint8_t> s, std::uint8_t v) {
    return std::all_of(s.begin(), s.end(), [v](std::uint8_t b) { return b == v; });
  };
  EXPECT_TRUE(all(planes->Samples(Plane::Y), 16));
  EXPECT_TRUE(all(planes->Samples(Plane::Cr), 128));
  EXPECT_TRUE(all(planes->Samples(Plane::Cb), 128));
  EXPECT_TRUE(all(planes->Samples(Plane::Alpha), 0));
  EXPECT_TRUE(all(planes->Samples(Plane::Wipe), 0));
  // Every black or transparent sample is coded as "no step": 0x11 in every code byte.
  for (Plane p : {Plane::Y, Plane::Cr, Plane::Cb, Plane::Alpha, Plane::Wipe}) {
    // Code 1 has its sign bit set and step index 0, so the device adds 0. The sign is 1 because a
    // sample equal to the predictor counts as not below it; a byte of 0x00 would also decode to no
    // change but would break that rule.
    EXPECT_TRUE(all(planes->Codes(p), 0x11)) << static_cast<int>(p);
  }
}

// A 720 × 480 clip is not pillarboxed: the rows and columns it does not reach reach the
// device as black, the same on every write.
TEST(PlaneSetTest, UncoveredAreaOfACodedClipDecodesAsBlack) {
  const ClipHeader h = PlusHeader(LayerMode::Fill, 720, 480);
  std::optional<PlaneSet> planes = PlaneSet::Allocate(h);
  ASSERT_TRUE(planes);
  const QImage red = AviPicture(720, 480, [](int, int) { return std::array<std::uint8_t, 4>{0, 0, 255, 0}; });
  ASSERT_TRUE(ConvertPicture(red, h, planes->Fill(), planes->PillarboxPicture()));
  // Conversion fills the samples; this turns them into the codes read below, so it has to come
  // after ConvertPicture.
  planes->Encode();

  auto decoded = [&](Plane p, int start, int n) {
    const int length = planes->RowLength(p);
    // A row of length samples takes length / 2 bytes, so row n starts at byte n * length / 2. The
    // start value must be the one the device begins each row with: 16 for luma, 128 for chroma.
    return DecodeRow(planes->Codes(p).subspan(static_cast<std::size_t>(n) * length / 2, length / 2), start);
  };
  // Stored row 300 takes picture row 600, below the picture.
  ASSERT_GE(PictureRowOfStoredRow(300, 1080, 1), 480);
  EXPECT_EQ(decoded(Plane::Y, 16, 300), std::vector<int>(960, 16));
  EXPECT_EQ(decoded(Plane::Cr, 128, 300), std::vector<int>(480, 128));
  EXPECT_EQ(decoded(Plane::Cb, 128, 300), std::vector<int>(480, 128));
  // A covered row: red over its 360 samples, then back down to black before the row ends.
  const std::vector<int> row = decoded(Plane::Y, 16, 0);
  // From 16 the distance to 76 is 60, which takes steps of 48 and 12. After the red ends, the same
  // two steps lead down: 76, 28, 16. The 600 samples that follow the red leave ample room for
  // this.
  EXPECT_EQ(row[359], 76);
  EXPECT_EQ(row.back(), 16);
  EXPECT_EQ(decoded(Plane::Cr, 128, 0).back(), 128);
}

TEST(PlaneSetTest, PillarboxPictureIsMadeOnceAndReused) {
  const ClipHeader h = PlusHeader(LayerMode::Fill, 720, 576);
  std::optional<PlaneSet> planes = PlaneSet::Allocate(h);
  ASSERT_TRUE(planes);
  // The picture has its full size before the first conversion, so even the first frame must find
  // storage ready and keep it.
  ASSERT_EQ(planes->PillarboxPicture().size(), QSize(1920, 1080));
  const uchar* storage = planes->PillarboxPicture().constBits();
  const QImage sd = AviPicture(720, 576, [](int x, int y) {
    return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 0, 0};
  });
  // Two frames are converted so that both the first use and a reuse are checked for a changed
  // address, which would mean a new allocation per frame.
  for (int frame = 0; frame < 2; ++frame) {
    ASSERT_TRUE(ConvertPicture(sd, h, planes->Fill(), planes->PillarboxPicture()));
    EXPECT_EQ(planes->PillarboxPicture().constBits(), storage);
  }
}

}  // namespace
}  // namespace zantor::plus
