/*
 * Checks the delta coder that packs two samples into each code byte and overwrites the samples
 * with the values a decoder would rebuild. Hand-worked lines fix the exact bytes, and an
 * exhaustive loop over predictor and sample proves the rule for choosing a step. The remaining
 * tests cover the TModeling wrapper, the coding of two lines at once, and a round trip through a
 * separate test decoder. Each sample is coded against the rebuilt value before it, not the
 * original one, so coder and decoder stay in step.
 */
#include "codec/Modeling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <ostream>
#include <string>
#include <vector>

#include "codec/DeltaDecoder.h"

namespace zantor {
namespace {

using testing::DecodeDeltaCodes;
using testing::kDeviceSteps;
using testing::LowNibbleFirst;

// ---- Hand-worked lines ----------------------------------------------------------------

struct DeltaCase {
  std::string name;
  // Predictor for the first sample; later samples are predicted from the rebuilt one before them.
  std::uint8_t start;
  std::vector<std::uint8_t> samples;
  // The first sample of a pair sits in the low nibble. Bit 0 of a nibble is set for a step up or
  // no change, and the upper three bits are the step index.
  std::vector<std::uint8_t> codes;
  std::vector<std::uint8_t> rebuilt;  // what the samples hold afterwards
};
// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const DeltaCase& c, std::ostream* os) { *os << c.name; }

class DeltaLineTest : public ::testing::TestWithParam<DeltaCase> {};

TEST_P(DeltaLineTest, CodesAndRebuildsAsTheDeviceDoes) {
  const DeltaCase& c = GetParam();
  std::vector<std::uint8_t> samples = c.samples;
  // The filler 0xEE appears in no expected result, so a code byte left unwritten shows up in the
  // comparison.
  std::vector<std::uint8_t> codes(samples.size() / 2, 0xEE);
  EXPECT_EQ(EncodeDeltaLine(samples, c.start, codes), c.codes.size());
  EXPECT_EQ(codes, c.codes);
  EXPECT_EQ(samples, c.rebuilt);
}

// The case names become part of the test names, so they must be unique and free of spaces and
// punctuation. To trace one, JustBelowAStep goes from 100 to 111, a rise of 11, which takes step 4
// (index 2, nibble 5) and rebuilds 104; the fall of 4 back to 100 gives nibble 4, hence 0x45.
INSTANTIATE_TEST_SUITE_P(
    Lines, DeltaLineTest,
    ::testing::Values(
        DeltaCase{"FlatAtStartIsSignOneIndexZero", 16, {16, 16, 16, 16}, {0x11, 0x11}, {16, 16, 16, 16}},
        // 184 up: the largest step is 127, so 143; the next sample is coded against 143.
        DeltaCase{"JumpTo200RebuiltAs143ThenContinues", 16, {200, 200}, {0xBF}, {143, 191}},
        // 15 up: k 3 (12), never 24, which would pass the sample.
        DeltaCase{"NeverPassesTheSample", 240, {255, 255}, {0x37}, {252, 253}},
        DeltaCase{"DownwardStepsClearTheSignBit", 128, {0, 0}, {0x2E}, {1, 0}},
        DeltaCase{"KeyFromZeroToWhite", 0, {255, 255}, {0xFF}, {127, 254}},
        DeltaCase{"EveryStepExactly", 0, {1, 5, 17, 41, 89, 177, 177, 176}, {0x53, 0x97, 0xDB, 0x21},
                  {1, 5, 17, 41, 89, 177, 177, 176}},
        DeltaCase{"JustBelowAStepTakesTheSmallerOne", 100, {111, 100}, {0x45}, {104, 100}},
        DeltaCase{"OddLastSampleIsLeftAlone", 16, {16, 16, 99}, {0x11}, {16, 16, 99}}),
    [](const ::testing::TestParamInfo<DeltaCase>& info) { return info.param.name; });

// ---- The magnitude rule for every predictor and sample ---------------------------------

TEST(DeltaCoder, PicksTheLargestStepNotPassingTheSampleForEveryPair) {
  for (int p = 0; p < 256; ++p) {
    for (int sample = 0; sample < 256; ++sample) {
      // The coder works on whole pairs, so the 0 only fills the second place; the code under test
      // is the low nibble.
      std::vector<std::uint8_t> samples{static_cast<std::uint8_t>(sample), 0};
      std::uint8_t code = 0;
      EncodeDeltaLine(samples, static_cast<std::uint8_t>(p), std::span(&code, 1));
      const int nibble = code & 0x0F;
      const int d = sample - p;
      const int magnitude = d < 0 ? -d : d;
      const int k = nibble >> 1;
      ASSERT_EQ(nibble & 1, d >= 0 ? 1 : 0) << "p " << p << " sample " << sample;
      ASSERT_LE(kDeviceSteps[k], magnitude) << "p " << p << " sample " << sample;
      // Index 7 is the largest step, so there is no next entry to compare with, and a difference
      // of up to 255 may remain partly uncoded.
      if (k < 7) {
        ASSERT_GT(kDeviceSteps[k + 1], magnitude) << "p " << p << " sample " << sample;
      }
      const int rebuilt = d >= 0 ? p + kDeviceSteps[k] : p - kDeviceSteps[k];
      ASSERT_EQ(samples[0], rebuilt);
      // The rebuilt value lies between predictor and sample, both 0 to 255, so it can't leave the
      // byte range and needs no clamping.
      ASSERT_TRUE((p <= rebuilt && rebuilt <= sample) || (sample <= rebuilt && rebuilt <= p));
    }
  }
}

// ---- TModeling ---------------------------------------------------------------------

TEST(TModeling, ConstantLumaLineOf16IsAllOnesCodes) {
  std::vector<std::uint8_t> line(960, 16);
  const TModeling coded(line, kLumaLineStart);
  EXPECT_EQ(coded.Count(), 960u);
  EXPECT_EQ(coded.Start(), 16);
  EXPECT_EQ(std::vector<std::uint8_t>(coded.Codes().begin(), coded.Codes().end()),
            std::vector<std::uint8_t>(480, 0x11));
}

// The ten samples beyond kMaxCount must be neither coded nor rewritten. The first sample rises
// from 0 to 200, more than the largest step, so it is rebuilt as 127.
TEST(TModeling, CodesAtMostOneFullRowAndLeavesTheRestAlone) {
  std::vector<std::uint8_t> line(TModeling::kMaxCount + 10, 200);
  const TModeling coded(line, kKeyLineStart);
  EXPECT_EQ(coded.Count(), TModeling::kMaxCount);
  EXPECT_EQ(coded.Codes().size(), TModeling::kMaxCount / 2);
  EXPECT_EQ(line[0], 127);                       // rebuilt
  EXPECT_EQ(line[TModeling::kMaxCount], 200);    // never touched
}

TEST(DeltaCoder, TwoLinesSideBySideCodeAsEachAlone) {
  std::mt19937 random(4242);
  for (int round = 0; round < 20; ++round) {
    std::vector<std::uint8_t> a(960), b(960);
    for (auto& s : a) s = static_cast<std::uint8_t>(random());
    // Values from 100 to 131 give small steps beside the full-range noise of the other line, so a
    // predictor shared between the two lines would show.
    for (auto& s : b) s = static_cast<std::uint8_t>(random() % 32 + 100);
    std::vector<std::uint8_t> aloneA = a, aloneB = b;
    std::vector<std::uint8_t> codesAloneA(480), codesAloneB(480), codesA(480), codesB(480);
    EncodeDeltaLine(aloneA, 16, codesAloneA);
    EncodeDeltaLine(aloneB, 16, codesAloneB);
    EXPECT_EQ(EncodeDeltaLinePair(a, codesA, b, codesB, 16), 480u);
    EXPECT_EQ(codesA, codesAloneA);
    EXPECT_EQ(codesB, codesAloneB);
    EXPECT_EQ(a, aloneA);
    EXPECT_EQ(b, aloneB);
  }
  // Unequal lengths: only the pairs both lines have are coded.
  std::vector<std::uint8_t> longer(10, 50), shorter(6, 50), codesLong(5, 0xEE), codesShort(3, 0xEE);
  // The result counts the code bytes of one line, not the sum of both: six samples make three.
  EXPECT_EQ(EncodeDeltaLinePair(longer, codesLong, shorter, codesShort, 0), 3u);
  // A fourth code would have been 0x11, because the predictor climbs 48, 49, 50 and then stays.
  EXPECT_EQ(codesLong[3], 0xEE);
  EXPECT_EQ(longer[6], 50);
}

// Random lines of every kind the device stores; the decoder must land exactly where the
// coder's reconstruction did, and every code must follow the magnitude rule against the
// original sample.
struct LineKind {
  std::string name;
  std::uint8_t start;
  int count;
  // Written as a plain number so that a changed start constant fails the test instead of altering
  // both sides alike.
  std::uint8_t expectedStart;
};
void PrintTo(const LineKind& c, std::ostream* os) { *os << c.name; }

class TModelingRoundTrip : public ::testing::TestWithParam<LineKind> {};

TEST_P(TModelingRoundTrip, DecoderRebuildsExactlyWhatTheCoderLeft) {
  const LineKind& kind = GetParam();
  // The fixed seed repeats the same lines on each run, so a reported line number can be
  // reproduced.
  std::mt19937 random(20240611);
  for (int line = 0; line < 60; ++line) {
    std::vector<std::uint8_t> original(kind.count);
    // A third of the lines are noise (large jumps), the rest smooth ramps with small noise.
    if (line % 3 == 0) {
      for (auto& s : original) s = static_cast<std::uint8_t>(random() & 0xFF);
    } else {
      int level = static_cast<int>(random() % 256);
      for (auto& s : original) {
        // The cast comes before the subtraction to keep it signed, giving changes of -10 to 10.
        // Clamping keeps the level from wrapping at black or white, which would put a large jump
        // into a smooth ramp.
        level = std::clamp(level + static_cast<int>(random() % 21) - 10, 0, 255);
        s = static_cast<std::uint8_t>(level);
      }
    }
    // Coding overwrites its input, and the magnitude rule has to be checked against the untouched
    // samples.
    std::vector<std::uint8_t> samples = original;
    const TModeling coded(samples, kind.start);
    ASSERT_EQ(coded.Start(), kind.expectedStart);
    ASSERT_EQ(coded.Codes().size(), static_cast<std::size_t>(kind.count / 2));

    const auto codes = LowNibbleFirst(coded.Codes());
    EXPECT_EQ(DecodeDeltaCodes(codes, kind.expectedStart), testing::AsInts(samples)) << "line " << line;

    EXPECT_EQ(testing::FirstCodeBreakingMagnitudeRule(original, samples, codes, kind.expectedStart), -1)
        << "line " << line;
  }
}

INSTANTIATE_TEST_SUITE_P(
    LineTypes, TModelingRoundTrip,
    ::testing::Values(LineKind{"Luma", kLumaLineStart, 960, 16},
                      LineKind{"ChromaStream", kChromaLineStart, 480, 128},
                      LineKind{"Key", kKeyLineStart, 960, 0}),
    [](const ::testing::TestParamInfo<LineKind>& info) { return info.param.name; });

}  // namespace
}  // namespace zantor
