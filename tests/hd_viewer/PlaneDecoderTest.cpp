// Pictures of known stored lines for every kind of chip, against the viewer's formulas
// worked out by hand.
#include <gtest/gtest.h>

#include <QImage>

#include <string>
#include <vector>

#include "hd_viewer/PlaneDecoder.h"
#include "hd_viewer/ReadBackFixture.h"

namespace zantor::viewer {
namespace {

using testing::ReadBackClip;

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Rgb& c) {
  return os << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}
Rgb At(const QImage& picture, int x, int y) {
  const QRgb p = picture.pixel(x, y);
  return {qRed(p), qGreen(p), qBlue(p)};
}
Rgb Grey(int v) { return {v, v, v}; }

// ---- the colour formulas --------------------------------------------------------------

struct PixelCase {
  const char* name;
  int y, u, v;
  Rgb expected;
};

class ViewerPixelTest : public ::testing::TestWithParam<PixelCase> {};

TEST_P(ViewerPixelTest, GivesTheFormulasColour) {
  const PixelCase& c = GetParam();
  const QRgb p = ViewerPixel(c.y, c.u, c.v);
  EXPECT_EQ((Rgb{qRed(p), qGreen(p), qBlue(p)}), c.expected);
  EXPECT_EQ(qAlpha(p), 255);
}

// R = Y + ((V-128)·175 >> 7); G = Y - ((V-128)·89 >> 7) - ((U·43 - 5504) >> 7);
// B = Y + ((U·445 - 56960) >> 8); shifts round toward minus infinity, results limited.
INSTANTIATE_TEST_SUITE_P(Formulas, ViewerPixelTest,
                         ::testing::Values(PixelCase{"NeutralGrey", 128, 128, 128, {128, 128, 128}},
                                           PixelCase{"BlackLevel", 16, 128, 128, {16, 16, 16}},
                                           // -22400>>7 = -175, -11392>>7 = -89, -5504>>7 = -43, -56960>>8 = -223
                                           PixelCase{"ZeroGroup", 0, 0, 0, {0, 132, 0}},
                                           // 22225>>7 = 173, 11303>>7 = 88, 5461>>7 = 42, 56515>>8 = 220
                                           PixelCase{"AllHigh", 255, 255, 255, {255, 125, 255}},
                                           PixelCase{"BlueWithoutRed", 100, 255, 0, {0, 147, 255}},
                                           // 12600>>7 = 98, 6408>>7 = 50, -3354>>7 = -27, -34710>>8 = -136
                                           PixelCase{"ChromaPair", 128, 50, 200, {226, 105, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- whole rows per chip kind -----------------------------------------------------------

// Decodes frame 0 of the clip as chip `chip` would show it.
QImage Decode(const ReadBackClip& clip, int chip) {
  QImage picture;
  DecodePlane(clip.records[0], PlaneFormat::Of(clip.width, clip.height, clip.kind, chip), picture);
  return picture;
}

struct DeltaRowCase {
  const char* name;
  int chip;
  std::vector<std::uint8_t> bytes;  // first bytes of the line; the rest 0x00 (no step)
  std::vector<int> samples;         // expected grey levels of the first pixels
};

class DeltaRowTest : public ::testing::TestWithParam<DeltaRowCase> {};

TEST_P(DeltaRowTest, RowDecodesToTheSamples) {
  const DeltaRowCase& c = GetParam();
  ReadBackClip clip(1);
  const int row = 17;  // picture page 2, slot 2
  auto line = clip.Line(0, row);
  std::copy(c.bytes.begin(), c.bytes.end(), line.begin());
  const QImage picture = Decode(clip, c.chip);
  ASSERT_EQ(picture.size(), QSize(960, 540));
  for (std::size_t x = 0; x < c.samples.size(); ++x)
    EXPECT_EQ(At(picture, static_cast<int>(x), row), Grey(c.samples[x])) << "column " << x;
}

INSTANTIATE_TEST_SUITE_P(
    EveryChip, DeltaRowTest,
    ::testing::Values(
        // 0x00: sign 0, index 0 -> no step from the start value.
        DeltaRowCase{"LumaChip0Flat", 0, {0x00, 0x00}, {16, 16, 16, 16}},
        DeltaRowCase{"LumaChip2Flat", 2, {0x00}, {16, 16}},
        DeltaRowCase{"LumaChip4Flat", 4, {0x00}, {16, 16}},
        DeltaRowCase{"LogoLumaChip8Coded", 8, {0x00}, {16, 16}},
        DeltaRowCase{"LogoKeyChip10Coded", 10, {0x00}, {16, 16}},
        DeltaRowCase{"UnusedChip11", 11, {0x00}, {16, 16}},
        DeltaRowCase{"KeyChip6StartsAtZero", 6, {0x00, 0x33}, {0, 0, 1, 2}},
        DeltaRowCase{"WipeKeyChip7StartsAtZero", 7, {0x00}, {0, 0}},
        DeltaRowCase{"ChromaChip1StartsAt128", 1, {0x00, 0x33}, {128, 128, 129, 130}},
        DeltaRowCase{"ChromaChip3", 3, {0x00}, {128, 128}},
        DeltaRowCase{"ChromaChip5", 5, {0x00}, {128, 128}},
        DeltaRowCase{"LogoChromaChip9Coded", 9, {0x00}, {128, 128}},
        // 0x33: +1 twice per byte.
        DeltaRowCase{"StepsUpByOne", 0, {0x33, 0x33, 0x33}, {17, 18, 19, 20, 21, 22}},
        // 0xF5: low nibble 5 = add index 2 (+4), high nibble F = add index 7 (+127).
        DeltaRowCase{"SmallThenLargeStep", 0, {0xF5}, {20, 147}},
        // 0xEE: -127 twice: limited at 0 and the predictor stays 0.
        DeltaRowCase{"LimitedAtZero", 0, {0xEE, 0x03}, {0, 0, 1, 1}},
        // 0x3F from 128: +127 -> 255, +1 -> 256 limited to 255. 0xEF: d1 = 255 + 127 = 382
        // (shown 255), d2 = d1 - 127 = 255 taken from d1 before limiting (not 128).
        DeltaRowCase{"SecondStepFromUnlimitedFirst", 1, {0x3F, 0xEF}, {255, 255, 255, 255}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeltaRows, ClimbToTheTopAndStayThere) {
  ReadBackClip clip(1);
  clip.SetLine(0, 0, 0x33);
  const QImage picture = Decode(clip, 0);
  EXPECT_EQ(At(picture, 0, 0), Grey(17));
  EXPECT_EQ(At(picture, 237, 0), Grey(254));
  EXPECT_EQ(At(picture, 238, 0), Grey(255));
  EXPECT_EQ(At(picture, 959, 0), Grey(255));
}

TEST(DeltaRows, EveryRowStartsAgainFromTheStartValue) {
  ReadBackClip clip(1);
  clip.SetLine(0, 0, 0x33);
  clip.SetLine(0, 1, 0x00);
  const QImage picture = Decode(clip, 0);
  EXPECT_EQ(At(picture, 959, 1), Grey(16));
}

TEST(DeltaRows, OnlyTheFirstFieldIsShown) {
  ReadBackClip clip(1);
  clip.SetLine(0, 539, 0x33);  // last row shown: page 36, slot 14
  clip.SetLine(0, 540, 0x55);  // first row of the second field, never shown
  const QImage picture = Decode(clip, 0);
  ASSERT_EQ(picture.height(), 540);
  EXPECT_EQ(At(picture, 1, 539), Grey(18));
}

// ---- plain (logo) rows -----------------------------------------------------------------

// Line byte i holds i mod 256; the byte after the line (the next slot's lead) is 0x5A.
ReadBackClip CountingLogoClip() {
  ReadBackClip clip(1, /*kind=*/2);
  auto line = clip.Line(0, 5);
  for (int i = 0; i < 480; ++i) line[i] = static_cast<std::uint8_t>(i & 0xFF);
  line[480] = 0x5A;
  return clip;
}

TEST(PlainRows, LumaChipsTakeBytesThreeAndFourOfEveryFour) {
  const ReadBackClip clip = CountingLogoClip();
  for (int chip : {8, 10}) {
    const QImage picture = Decode(clip, chip);
    EXPECT_EQ(At(picture, 0, 5), Grey(3)) << chip;
    EXPECT_EQ(At(picture, 1, 5), Grey(4)) << chip;
    EXPECT_EQ(At(picture, 2, 5), Grey(7)) << chip;
    EXPECT_EQ(At(picture, 3, 5), Grey(8)) << chip;
    EXPECT_EQ(At(picture, 238, 5), Grey(479 & 0xFF)) << chip;
    EXPECT_EQ(At(picture, 239, 5), Grey(0x5A)) << chip;  // the byte after the line
    // Groups past 120 are never written: the zero group.
    EXPECT_EQ(At(picture, 240, 5), (Rgb{0, 132, 0})) << chip;
    EXPECT_EQ(At(picture, 959, 5), (Rgb{0, 132, 0})) << chip;
  }
}

TEST(PlainRows, ChromaChipShowsColourOnFlatLuma) {
  ReadBackClip clip(1, 2);
  auto line = clip.Line(0, 0);
  line[3] = 200;  // V of group 0
  line[4] = 50;   // U of group 0
  line[7] = 128;
  line[8] = 128;
  const QImage picture = Decode(clip, 9);
  EXPECT_EQ(At(picture, 0, 0), (Rgb{226, 105, 0}));
  EXPECT_EQ(At(picture, 1, 0), (Rgb{226, 105, 0}));
  EXPECT_EQ(At(picture, 2, 0), Grey(128));
  EXPECT_EQ(At(picture, 3, 0), Grey(128));
  // A row of zeros: V = U = 0 on Y 128.
  EXPECT_EQ(At(picture, 0, 1), (Rgb{0, 255, 0}));
}

TEST(PlainRows, OtherChipsLeaveTheClearedBuffer) {
  ReadBackClip clip(1, 2);
  clip.SetLine(0, 0, 0x80);
  for (int chip : {0, 1, 6, 11, 12}) {
    const QImage picture = Decode(clip, chip);
    EXPECT_EQ(At(picture, 0, 0), (Rgb{0, 132, 0})) << chip;
    EXPECT_EQ(At(picture, 959, 539), (Rgb{0, 132, 0})) << chip;
  }
}

// ---- sizes and short records -------------------------------------------------------------

TEST(PlaneFormat, HalvesTheStoredSizeAndKeepsInsideTheRecord) {
  EXPECT_EQ(PlaneFormat::Of(1920, 1080, 0, 0).columns, 960);
  EXPECT_EQ(PlaneFormat::Of(1920, 1080, 0, 0).rows, 540);
  EXPECT_EQ(PlaneFormat::Of(65535, 65535, 0, 0).columns, 960);
  EXPECT_EQ(PlaneFormat::Of(65535, 65535, 0, 0).rows, 1080);
  EXPECT_EQ(PlaneFormat::Of(0, 1, 0, 0).rows, 0);
}

TEST(PlaneFormat, LargestHeaderDecodesBothFieldsWithoutReadingPastTheRecord) {
  ReadBackClip clip(1);
  clip.width = clip.height = 65535;
  clip.SetLine(0, 1079, 0x33);  // last slot of page 72
  const QImage picture = Decode(clip, 0);
  ASSERT_EQ(picture.size(), QSize(960, 1080));
  EXPECT_EQ(At(picture, 1, 1079), Grey(18));
}

TEST(PlaneFormat, OddWidthLeavesTheLastColumnBlack) {
  ReadBackClip clip(1);
  clip.width = 14;  // 7 columns: 3 groups and one column without a pair
  clip.SetLine(0, 0, 0x33);
  const QImage picture = Decode(clip, 0);
  ASSERT_EQ(picture.width(), 7);
  EXPECT_EQ(At(picture, 5, 0), Grey(22));
  EXPECT_EQ(At(picture, 6, 0), Grey(0));
}

TEST(PlaneFormat, ShortRecordGivesBlack) {
  std::vector<std::uint8_t> record(1000, 0x33);
  QImage picture;
  DecodePlane(record, PlaneFormat::Of(1920, 1080, 0, 0), picture);
  ASSERT_EQ(picture.size(), QSize(960, 540));
  EXPECT_EQ(At(picture, 10, 10), Grey(0));
}

// ---- sound ------------------------------------------------------------------------------

TEST(FrameAudio, EverySampleOfTheChannelPlaysOnBothSides) {
  ReadBackClip clip(1);
  for (int i = 0; i < 1920; ++i) clip.SetSample(0, i, static_cast<std::int16_t>(i * 17 - 16000));
  std::array<std::uint8_t, kFrameAudioBytes> stereo{};
  DecodeFrameAudio(clip.records[0], stereo);
  for (int i : {0, 1, 959, 960, 1919}) {
    const auto left = static_cast<std::int16_t>(stereo[4 * i] | (stereo[4 * i + 1] << 8));
    const auto right = static_cast<std::int16_t>(stereo[4 * i + 2] | (stereo[4 * i + 3] << 8));
    EXPECT_EQ(left, i * 17 - 16000) << i;
    EXPECT_EQ(right, i * 17 - 16000) << i;
  }
}

}  // namespace
}  // namespace zantor::viewer
