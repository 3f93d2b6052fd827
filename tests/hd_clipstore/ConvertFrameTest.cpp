/*
 * Checks the path from a 1920 × 1080 picture to the stored frame at three depths: a pixel pair to
 * colour components, a line of samples to 480 bytes, and a whole picture to 1080 stored rows.
 * Whole-picture expectations are partly rebuilt from RgbPairToYCbCr and EncodeLine, so they rest
 * on the tests of those two functions. Coded lines are judged by decoding them, from a start value
 * of 16 for luma, 128 for chroma and 0 for keys, while logo lines are compared byte for byte.
 * Frame buffers begin filled with a marker value, which makes a write outside the expected areas
 * visible.
 */
#include <gtest/gtest.h>

#include <QImage>

#include <cstdint>
#include <random>
#include <ostream>
#include <string>
#include <vector>

#include "codec/DeltaDecoder.h"
#include "Pictures.h"
#include "hd_clipstore/FrameConversion.h"

namespace zantor {
namespace {

using hd::LineType;
using hd::WhatMedia;
using testing::DecodeDeltaCodes;
using testing::FilledPicture;
using testing::kUntouched;
using testing::LowNibbleFirst;
using testing::MarkedFrameBuffer;
using testing::Nibbles;
using testing::PageOf;
using testing::PaintedPicture;
using testing::StoredLine;

// ---- RgbPairToYCbCr ------------------------------------------------------------------

struct ColourCase {
  // Also becomes the generated test name through the lambda at the end of the suite, so it must be
  // unique and hold only letters, digits or underscores.
  std::string name;
  Rgb pixel0, pixel1;
  YCbCrPair expected;  // Cr, Y0, Cb, Y1
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case name on failure;
// without it the parameter would appear as a dump of raw bytes.
void PrintTo(const ColourCase& c, std::ostream* os) { *os << c.name; }

class RgbPairTest : public ::testing::TestWithParam<ColourCase> {};

TEST_P(RgbPairTest, GivesLimitedComponents) {
  const ColourCase& c = GetParam();
  const YCbCrPair got = RgbPairToYCbCr(c.pixel0, c.pixel1);
  // Compared one component at a time, so that a failure tells which of the four is off.
  EXPECT_EQ(got.cr, c.expected.cr);
  EXPECT_EQ(got.y0, c.expected.y0);
  EXPECT_EQ(got.cb, c.expected.cb);
  EXPECT_EQ(got.y1, c.expected.y1);
}

// The expected values are in the order Cr, Y0, Cb, Y1. RedThenBlueShareChroma also fixes when the
// limit applies: 183 and 171 come from averaging the two pixels before limiting. Averaging the
// limited values of the pure colours would give (247 + 108) / 2 = 177 and (85 + 247) / 2 = 166
// instead.
INSTANTIATE_TEST_SUITE_P(
    Colours, RgbPairTest,
    ::testing::Values(
        ColourCase{"BlackLumaRaisedToLowerLimit", {0, 0, 0}, {0, 0, 0}, {128, 8, 128, 8}},
        ColourCase{"WhiteLumaLimitedTo247", {255, 255, 255}, {255, 255, 255}, {129, 247, 129, 247}},
        ColourCase{"PureRedCrLimitedTo247", {255, 0, 0}, {255, 0, 0}, {247, 76, 85, 76}},
        ColourCase{"PureGreen", {0, 255, 0}, {0, 255, 0}, {19, 149, 42, 149}},
        ColourCase{"PureBlueCbLimitedTo247", {0, 0, 255}, {0, 0, 255}, {108, 28, 247, 28}},
        ColourCase{"MidGrey", {128, 128, 128}, {128, 128, 128}, {128, 127, 128, 127}},
        // One chroma pair for two different pixels; luma stays per pixel.
        ColourCase{"RedThenBlueShareChroma", {255, 0, 0}, {0, 0, 255}, {183, 76, 171, 28}},
        // (-109 + 0) >> 1 is -55 (arithmetic shift), not -54.
        ColourCase{"NegativeOddSumShiftsDown", {0, 255, 0}, {0, 0, 0}, {73, 149, 85, 8}}),
    [](const ::testing::TestParamInfo<ColourCase>& info) { return info.param.name; });

// ---- EncodeLine ----------------------------------------------------------------------

std::vector<std::uint8_t> ChromaSamples(std::uint8_t cr, std::uint8_t cb) {
  // 480 Cr and 480 Cb samples, interleaved with Cr first. This is the order EncodeLine expects for
  // a chroma line, and each Cr, Cb couple ends up in one output byte.
  std::vector<std::uint8_t> samples(960);
  for (int m = 0; m < 480; ++m) {
    samples[2 * m] = cr;
    samples[2 * m + 1] = cb;
  }
  return samples;
}

TEST(EncodeLine, ChromaPutsCrCodeInHighAndCbCodeInLowNibble) {
  std::vector<std::uint8_t> line(480);
  // Cr jumps 127 up once, Cb stays at its start: 0xF1, then 0x11.
  auto samples = ChromaSamples(255, 128);
  // Both streams start from 128, so Cr = 255 needs a single step of +127 (code 0xF), and code 1
  // then means no change. Cb already sits at 128 and yields only 1s.
  EncodeLine(line, samples, LineType::Chroma, WhatMedia::Clip1);
  EXPECT_EQ(line[0], 0xF1);
  EXPECT_EQ(std::vector<std::uint8_t>(line.begin() + 1, line.end()), std::vector<std::uint8_t>(479, 0x11));

  // Cb falls 127 then 1 (codes 0xE, 0x2): consecutive codes of one stream go to
  // consecutive destination bytes, not to the two halves of one byte.
  samples = ChromaSamples(128, 0);
  // The samples were built afresh because EncodeLine may rewrite them. Now Cr is the idle stream:
  // its 1 fills the high nibble while Cb sends 0xE and then 0x2 in the low nibbles of bytes 0 and
  // 1.
  EncodeLine(line, samples, LineType::Chroma, WhatMedia::Clip1);
  EXPECT_EQ(line[0], 0x1E);
  EXPECT_EQ(line[1], 0x12);
  EXPECT_EQ(line[2], 0x11);
  EXPECT_EQ(line[479], 0x11);
}

// The codes cannot express every jump exactly, so EncodeLine writes back into the samples the
// values a decoder will arrive at. Random lines check that decoding gives just those values, and
// that the chosen codes obey the magnitude rule when measured against the untouched originals.
TEST(EncodeLine, ChromaStreamsDecodeToWhatTheSamplesHoldAfterwards) {
  // A fixed seed makes a failing round repeatable.
  std::mt19937 random(77);
  for (int round = 0; round < 40; ++round) {
    std::vector<std::uint8_t> original(960);
    for (auto& s : original) s = static_cast<std::uint8_t>(random() & 0xFF);
    // EncodeLine works on a copy, since the magnitude check below needs the input as it was before
    // coding.
    std::vector<std::uint8_t> samples = original;
    std::vector<std::uint8_t> line(480);
    EncodeLine(line, samples, LineType::Chroma, WhatMedia::Clip2);

    std::vector<std::uint8_t> crOriginal, cbOriginal, crRebuilt, cbRebuilt;
    for (int m = 0; m < 480; ++m) {
      crOriginal.push_back(original[2 * m]);
      cbOriginal.push_back(original[2 * m + 1]);
      crRebuilt.push_back(samples[2 * m]);
      cbRebuilt.push_back(samples[2 * m + 1]);
    }
    // true picks the high nibbles, which carry Cr, and false the low ones, which carry Cb.
    const auto crCodes = Nibbles(line, true);
    const auto cbCodes = Nibbles(line, false);
    EXPECT_EQ(DecodeDeltaCodes(crCodes, 128), testing::AsInts(crRebuilt)) << "round " << round;
    EXPECT_EQ(DecodeDeltaCodes(cbCodes, 128), testing::AsInts(cbRebuilt)) << "round " << round;
    // -1 is the result when no code breaks the rule.
    EXPECT_EQ(testing::FirstCodeBreakingMagnitudeRule(crOriginal, crRebuilt, crCodes, 128), -1);
    EXPECT_EQ(testing::FirstCodeBreakingMagnitudeRule(cbOriginal, cbRebuilt, cbCodes, 128), -1);
  }
}

TEST(EncodeLine, LogoCopiesTheFirst480SamplesUncoded) {
  for (LineType type : {LineType::Luma, LineType::Chroma, LineType::AlphaKey}) {
    // A logo line arrives with its full 1920 samples instead of 960, because it is not averaged
    // down. Only a quarter of it fits the 480 bytes. The multiples of 7 repeat only after 256
    // samples, so a copy from a slightly shifted start would show.
    std::vector<std::uint8_t> samples(1920);
    for (int i = 0; i < 1920; ++i) samples[i] = static_cast<std::uint8_t>(i * 7);
    const auto before = samples;
    std::vector<std::uint8_t> line(480);
    EncodeLine(line, samples, type, WhatMedia::Logo);
    EXPECT_EQ(line, std::vector<std::uint8_t>(before.begin(), before.begin() + 480));
    EXPECT_EQ(samples, before);
  }
}

// ---- ConvertFrame: where rows land ---------------------------------------------------

class ConvertFrameTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so every test starts from a freshly
  // marked buffer.
  std::vector<std::uint8_t> buffer_ = MarkedFrameBuffer();
};

// Stored rows 0 to 539 hold the even picture rows and 540 to 1079 the odd ones. For example,
// stored row 50 is picture row 100, and stored row 589 is 2 · 49 + 1 = 99.
int PictureRowOf(int storedRow) { return storedRow < 540 ? 2 * storedRow : 2 * (storedRow - 540) + 1; }

// Uses a logo because its bytes are stored uncoded, which lets the row number be read straight
// from the buffer. The key line takes the blue bytes as they are, so row 1078 (0x436) appears as
// 0x36 followed by 0x04.
TEST_F(ConvertFrameTest, LogoRowsLandInFieldOrderOneSlotEach) {
  // Pixels 0 and 1 of every row carry the row number in their blue bytes (the key).
  const QImage picture = PaintedPicture(1920, 1080, [](int x, int y) {
    if (x == 0) return qRgb(0, 0, y & 0xFF);
    if (x == 1) return qRgb(0, 0, y >> 8);
    return qRgb(0, 0, 0x55);
  });
  ASSERT_TRUE(ConvertFrame(buffer_, picture, LineType::AlphaKey, WhatMedia::Logo));

  for (int n = 0; n < 1080; ++n) {
    const auto line = StoredLine(buffer_, n);
    ASSERT_EQ(line[0] | (line[1] << 8), PictureRowOf(n)) << "stored row " << n;
    ASSERT_EQ(line[479], 0x55);
    // Coded data starts at page 1, with 15 slots to a page, each a lead byte followed by 480 line
    // bytes. Stored row 16 therefore has its lead byte at 8192 · 2 + 481 · 1 = 16865. Fifteen
    // slots take 7215 bytes, which is where the pad checked below begins.
    ASSERT_EQ(buffer_[8192u * (1 + n / 15) + 481u * (n % 15)], 0) << "lead byte of stored row " << n;
  }
  // The field boundary: stored row 539 (page 36, last slot) is picture row 1078, stored
  // row 540 (page 37, first slot) is picture row 1.
  EXPECT_EQ(PageOf(buffer_, 36)[481 * 14 + 1], 1078 & 0xFF);
  // Index 1 skips the lead byte and reads the low byte of the row number.
  EXPECT_EQ(PageOf(buffer_, 37)[1], 1);
  EXPECT_EQ(PageOf(buffer_, 72)[481 * 14 + 1], 1079 & 0xFF);

  // The pad and what lies between the link fields and the end of the coded data are
  // cleared every frame (the buffer holds the last frame's coded pages); the link fields
  // are the writer's and the bytes past the coded data are not sent as data.
  for (std::uint32_t page = 1; page <= 72; ++page) {
    const auto bytes = PageOf(buffer_, page);
    for (std::size_t i = 7215; i < 7220; ++i) ASSERT_EQ(bytes[i], 0) << "page " << page << " byte " << i;
    for (std::size_t i = 7220; i < 7226; ++i) ASSERT_EQ(bytes[i], kUntouched) << "page " << page << " byte " << i;
    for (std::size_t i = 7226; i < 7280; ++i) ASSERT_EQ(bytes[i], 0) << "page " << page << " byte " << i;
    for (std::size_t i = 7280; i < 8192; ++i) ASSERT_EQ(bytes[i], kUntouched) << "page " << page << " byte " << i;
  }
  // Pages on both sides of the 72 data pages must keep their marker bytes.
  for (std::uint32_t page : {0u, 73u, 127u}) {
    for (std::uint8_t b : PageOf(buffer_, page)) ASSERT_EQ(b, kUntouched) << "page " << page;
  }
}

TEST_F(ConvertFrameTest, CodedKeyRowsLandInTheSameSlots) {
  // Flat rows of a row-dependent grey; the decoded line settles on that grey.
  auto greyOf = [](int row) { return (row * 7 + 3) & 0xFF; };
  // Since 7 is odd, rows less than 256 apart get different greys, so a row stored in a nearby slot
  // is noticed. Row 1 gives 10 and row 2 gives 17.
  const QImage picture = PaintedPicture(1920, 1080, [&](int, int y) {
    const int g = greyOf(y);
    return qRgb(g, g, g);
  });
  for (LineType type : {LineType::AlphaKey, LineType::WipeKey}) {
    ASSERT_TRUE(ConvertFrame(buffer_, picture, type, WhatMedia::SuperWipe));
    for (int n = 0; n < 1080; ++n) {
      // A key byte holds two codes with the earlier one in the low nibble, hence 960 decoded
      // values from 480 bytes. Only the last is compared, because the first ones are still
      // climbing from 0 to the grey.
      const auto decoded = DecodeDeltaCodes(LowNibbleFirst(StoredLine(buffer_, n)), 0);
      ASSERT_EQ(decoded.size(), 960u);
      ASSERT_EQ(decoded.back(), greyOf(PictureRowOf(n))) << "stored row " << n;
    }
  }
}

// Flat pictures whose reduced line settles on a known value.
struct FlatCase {
  std::string name;
  LineType type;
  std::vector<QRgb> pattern;  // repeated along every row
  int settlesOn;              // luma/key; for chroma the Cr stream
  int cbSettlesOn;            // chroma only
};
void PrintTo(const FlatCase& c, std::ostream* os) { *os << c.name; }

class ConvertFlatPicture : public ::testing::TestWithParam<FlatCase> {};

TEST_P(ConvertFlatPicture, ReducedLineSettlesOnTheExpectedSample) {
  const FlatCase& c = GetParam();
  // The pattern lengths in use (1, 2 and 4) fit the pixel groups that are averaged together, so
  // the reduced line is constant even where the picture is not.
  const QImage picture = PaintedPicture(1920, 1080, [&](int x, int) { return c.pattern[x % c.pattern.size()]; });
  std::vector<std::uint8_t> buffer = MarkedFrameBuffer();
  ASSERT_TRUE(ConvertFrame(buffer, picture, c.type, WhatMedia::Clip1));
  // The first and last rows of both fields, plus one ordinary row.
  for (int n : {0, 1, 539, 540, 1079}) {
    const auto line = StoredLine(buffer, n);
    if (c.type == LineType::Chroma) {
      EXPECT_EQ(DecodeDeltaCodes(Nibbles(line, true), 128).back(), c.settlesOn) << "stored row " << n;
      EXPECT_EQ(DecodeDeltaCodes(Nibbles(line, false), 128).back(), c.cbSettlesOn) << "stored row " << n;
    } else {
      EXPECT_EQ(DecodeDeltaCodes(LowNibbleFirst(line), 16).back(), c.settlesOn) << "stored row " << n;
    }
  }
}

// In the red and blue case each pixel pair has a single colour, so its chroma is limited before
// the neighbouring pairs are averaged: (247 + 108) / 2 = 177. Red and blue within one pair would
// give 183, as the pair conversion averages before it limits.
INSTANTIATE_TEST_SUITE_P(
    Pictures, ConvertFlatPicture,
    ::testing::Values(
        FlatCase{"BlackLuma", LineType::Luma, {qRgb(0, 0, 0)}, 8, 0},
        FlatCase{"WhiteLuma", LineType::Luma, {qRgb(255, 255, 255)}, 247, 0},
        // Each pixel is limited first (8 and 247), then the pair averaged: 127. Averaging
        // the colours first would give 126.
        FlatCase{"BlackWhitePixelsAverageAfterTheLimits", LineType::Luma,
                 {qRgb(0, 0, 0), qRgb(255, 255, 255)}, 127, 0},
        // Pairs 4m, 4m + 1 red and 4m + 2, 4m + 3 blue: Cr (247 + 108) / 2, Cb (85 + 247) / 2.
        FlatCase{"RedBluePairsAverageNeighbouringChroma", LineType::Chroma,
                 {qRgb(255, 0, 0), qRgb(255, 0, 0), qRgb(0, 0, 255), qRgb(0, 0, 255)}, 177, 166}),
    [](const ::testing::TestParamInfo<FlatCase>& info) { return info.param.name; });

// The reduction written out from the per-pair conversion: Y and K averaged over pixel
// pairs; C = Cr, Cb of each pair, then neighbouring Cr and neighbouring Cb averaged.
std::vector<std::uint8_t> ExpectedSamples(const QImage& picture, int row, LineType type, bool logo) {
  std::vector<std::uint8_t> y(1920), c(1920), k(1920);
  for (int x = 0; x < 1920; x += 2) {
    const QRgb p0 = picture.pixel(x, row), p1 = picture.pixel(x + 1, row);
    const YCbCrPair v = RgbPairToYCbCr({static_cast<std::uint8_t>(qRed(p0)), static_cast<std::uint8_t>(qGreen(p0)),
                                        static_cast<std::uint8_t>(qBlue(p0))},
                                       {static_cast<std::uint8_t>(qRed(p1)), static_cast<std::uint8_t>(qGreen(p1)),
                                        static_cast<std::uint8_t>(qBlue(p1))});
    y[x] = v.y0;
    y[x + 1] = v.y1;
    c[x] = v.cr;
    c[x + 1] = v.cb;
    // The key is the plain blue byte, without the limits that luma and chroma get.
    k[x] = static_cast<std::uint8_t>(qBlue(p0));
    k[x + 1] = static_cast<std::uint8_t>(qBlue(p1));
  }
  const std::vector<std::uint8_t>& line = type == LineType::Luma ? y : (type == LineType::Chroma ? c : k);
  // Logos skip the averaging, so the caller gets 1920 samples, of which EncodeLine uses the first
  // 480.
  if (logo) return line;
  std::vector<std::uint8_t> s(960);
  for (int i = 0; i < 960; ++i) {
    if (type == LineType::Chroma) {
      const int m = i / 2;
      // Like is averaged with like, two positions apart: i = 2 takes Cr from line[4] and line[6],
      // i = 3 takes Cb from line[5] and line[7]. The sum is formed as int, so it cannot overflow a
      // byte, and the division drops the half.
      s[i] = static_cast<std::uint8_t>((line[4 * m + i % 2] + line[4 * m + 2 + i % 2]) / 2);
    } else {
      s[i] = static_cast<std::uint8_t>((line[2 * i] + line[2 * i + 1]) / 2);
    }
  }
  return s;
}

struct NoiseCase {
  std::string name;
  LineType type;
  WhatMedia medium;
};
void PrintTo(const NoiseCase& c, std::ostream* os) { *os << c.name; }

class ConvertNoisyPicture : public ::testing::TestWithParam<NoiseCase> {};

// Noise makes neighbouring rows and samples differ, so a wrong row, a swapped component or a wrong
// averaging partner changes the line. The loop visits stored rows 0, 1, 38, 39, 76, 77 and so on,
// which reaches both fields without recomputing all 1080 rows.
TEST_P(ConvertNoisyPicture, EverySlotIsTheCodedLineOfItsPictureRow) {
  const NoiseCase& c = GetParam();
  std::mt19937 random(1920);
  const QImage picture = PaintedPicture(1920, 1080, [&](int, int) { return static_cast<QRgb>(random()); });
  std::vector<std::uint8_t> buffer = MarkedFrameBuffer();
  ASSERT_TRUE(ConvertFrame(buffer, picture, c.type, c.medium));
  const bool logo = c.medium == WhatMedia::Logo;
  for (int n = 0; n < 1080; n += (n % 2 == 0 ? 1 : 37)) {  // both rows of a pair, spread out
    // Not const, because EncodeLine takes the samples as a writable buffer.
    std::vector<std::uint8_t> samples = ExpectedSamples(picture, PictureRowOf(n), c.type, logo);
    std::vector<std::uint8_t> expected(480);
    EncodeLine(expected, samples, c.type, c.medium);
    const auto line = StoredLine(buffer, n);
    ASSERT_EQ(std::vector<std::uint8_t>(line.begin(), line.end()), expected) << "stored row " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Components, ConvertNoisyPicture,
    ::testing::Values(NoiseCase{"Luma", LineType::Luma, WhatMedia::Clip1},
                      NoiseCase{"Chroma", LineType::Chroma, WhatMedia::Clip2},
                      NoiseCase{"AlphaKey", LineType::AlphaKey, WhatMedia::SuperWipe},
                      NoiseCase{"WipeKey", LineType::WipeKey, WhatMedia::SuperWipe},
                      NoiseCase{"LogoLuma", LineType::Luma, WhatMedia::Logo},
                      NoiseCase{"LogoChroma", LineType::Chroma, WhatMedia::Logo},
                      NoiseCase{"LogoKey", LineType::AlphaKey, WhatMedia::Logo}),
    [](const ::testing::TestParamInfo<NoiseCase>& info) { return info.param.name; });

TEST_F(ConvertFrameTest, ConstantLumaOf16CodesToAllOnesInEverySlot) {
  // Green 28 alone has luma 28 · 75 >> 7 = 16.
  ASSERT_TRUE(ConvertFrame(buffer_, FilledPicture(1920, 1080, qRgb(0, 28, 0)), LineType::Luma, WhatMedia::Clip1));
  // Luma coding starts at 16, so a constant 16 never needs a step and both nibbles of every byte
  // are the no-change code 1.
  const std::vector<std::uint8_t> ones(480, 0x11);
  for (int n = 0; n < 1080; ++n) {
    const auto line = StoredLine(buffer_, n);
    ASSERT_EQ(std::vector<std::uint8_t>(line.begin(), line.end()), ones) << "stored row " << n;
  }
}

TEST_F(ConvertFrameTest, NarrowLogoContributesOnlyItsOwnWidth) {
  // A 200 × 100 red logo: the enlarged picture around it is black.
  QImage working;
  // ConvertFrame accepts only full-size pictures, so the logo is first placed at the top left of a
  // black 1920 × 1080 one.
  FitToFrame(working, FilledPicture(200, 100, qRgb(255, 0, 0)), hd::MediaKind::Logo);

  ASSERT_TRUE(ConvertFrame(buffer_, working, LineType::Luma, WhatMedia::Logo));
  // Luma has one byte per pixel: 200 bytes of red (76), then black, which is raised to the lower
  // limit 8.
  std::vector<std::uint8_t> logoRow(480, 8);
  std::fill(logoRow.begin(), logoRow.begin() + 200, 76);
  const auto row0 = StoredLine(buffer_, 0);
  EXPECT_EQ(std::vector<std::uint8_t>(row0.begin(), row0.end()), logoRow);
  const auto row100 = StoredLine(buffer_, 50);  // picture row 100, below the logo
  EXPECT_EQ(std::vector<std::uint8_t>(row100.begin(), row100.end()), std::vector<std::uint8_t>(480, 8));

  ASSERT_TRUE(ConvertFrame(buffer_, working, LineType::Chroma, WhatMedia::Logo));
  // Chroma has two bytes per pixel pair, so the 200 logo pixels again fill 200 bytes, as 100 Cr,
  // Cb couples. The black remainder is neutral 128.
  std::vector<std::uint8_t> chromaRow(480, 128);
  for (int m = 0; m < 100; ++m) {
    chromaRow[2 * m] = 247;     // Cr of a red pair
    chromaRow[2 * m + 1] = 85;  // Cb
  }
  const auto chroma99 = StoredLine(buffer_, 540 + 49);  // picture row 99
  EXPECT_EQ(std::vector<std::uint8_t>(chroma99.begin(), chroma99.end()), chromaRow);
}

// A refusal must leave the buffer exactly as it was, not half converted. The wrong size, the wrong
// pixel format at the right size, and a buffer one byte short are tried separately.
TEST_F(ConvertFrameTest, RefusesAPictureOfAnotherSizeOrAShortBuffer) {
  const QImage small = FilledPicture(1280, 720, qRgb(10, 20, 30));
  EXPECT_FALSE(ConvertFrame(buffer_, small, LineType::Luma, WhatMedia::Clip1));
  QImage wrongFormat(1920, 1080, QImage::Format_RGB888);
  wrongFormat.fill(Qt::white);
  EXPECT_FALSE(ConvertFrame(buffer_, wrongFormat, LineType::Luma, WhatMedia::Clip1));
  EXPECT_EQ(buffer_, MarkedFrameBuffer());

  std::vector<std::uint8_t> shortBuffer(hd::kFrameBytes - 1, kUntouched);
  EXPECT_FALSE(ConvertFrame(shortBuffer, FilledPicture(1920, 1080, qRgb(1, 2, 3)), LineType::Luma, WhatMedia::Clip1));
  EXPECT_EQ(shortBuffer, std::vector<std::uint8_t>(hd::kFrameBytes - 1, kUntouched));
}

}  // namespace
}  // namespace zantor
