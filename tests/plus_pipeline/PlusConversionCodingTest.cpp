// The Plus colour arithmetic and plane coder: RgbPairToYCbCr with its 16 .. 239 limits
// (next to the older generation's 8 .. 247 from the same core), and EncodePlane against
// hand-worked rows and against an independent decoder over random planes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "PlusConversionFixtures.h"
#include "hd_clipstore/FrameConversion.h"
#include "plus_pipeline/PlusConversion.h"

namespace zantor::plus {
namespace {

using testing::DecodeRow;
using testing::FirstBrokenCode;

// ---- RgbPairToYCbCr --------------------------------------------------------------------

enum class Generation { Plus, Hd };

// The name becomes the suffix of the generated test, so it must be unique in the list and hold
// only letters, digits and underscores.
struct ColourCase {
  std::string name;
  Generation generation;
  Rgb pixel0, pixel1;
  // Aggregate order matters here: the lists below fill Cr first, so {128, 16, 128, 239} means
  // neutral chroma with lumas 16 and 239.
  YCbCrPair expected;  // Cr, Y0, Cb, Y1
};
// GoogleTest finds this by argument-dependent lookup, so a failure shows the case's name instead
// of a dump of the struct's bytes.
void PrintTo(const ColourCase& c, std::ostream* os) { *os << c.name; }

class RgbPairToYCbCrTest : public ::testing::TestWithParam<ColourCase> {};

TEST_P(RgbPairToYCbCrTest, GivesComponentsWithinTheGenerationsLimits) {
  const ColourCase& c = GetParam();
  // Both calls are qualified because each namespace has its own function of this name taking the
  // same two pixels; the case's generation decides which limits apply.
  const YCbCrPair got = c.generation == Generation::Plus ? plus::RgbPairToYCbCr(c.pixel0, c.pixel1)
                                                         : zantor::RgbPairToYCbCr(c.pixel0, c.pixel1);
  EXPECT_EQ(got.cr, c.expected.cr);
  EXPECT_EQ(got.y0, c.expected.y0);
  EXPECT_EQ(got.cb, c.expected.cb);
  EXPECT_EQ(got.y1, c.expected.y1);
}

// Two pixels share one Cr and one Cb, while each keeps its own luma. The red and green pair also
// pins the order of steps: green's Cr term is 19 - 128 = -109, and limiting red to 239 (a term of
// 111) before averaging would give 128 + 1 = 129. The expected 138 needs red's unlimited term, so
// the limit comes after the halving.
INSTANTIATE_TEST_SUITE_P(
    Colours, RgbPairToYCbCrTest,
    ::testing::Values(
        ColourCase{"BlackLumaRaisedTo16", Generation::Plus, {0, 0, 0}, {0, 0, 0}, {128, 16, 128, 16}},
        ColourCase{"WhiteLumaLimitedTo239", Generation::Plus, {255, 255, 255}, {255, 255, 255}, {129, 239, 129, 239}},
        ColourCase{"PureRedCrLimitedTo239", Generation::Plus, {255, 0, 0}, {255, 0, 0}, {239, 76, 85, 76}},
        ColourCase{"PureGreenCrAtItsOwnValue", Generation::Plus, {0, 255, 0}, {0, 255, 0}, {19, 149, 42, 149}},
        ColourCase{"PureBlueCbLimitedTo239", Generation::Plus, {0, 0, 255}, {0, 0, 255}, {108, 28, 239, 28}},
        ColourCase{"MidGrey", Generation::Plus, {128, 128, 128}, {128, 128, 128}, {128, 127, 128, 127}},
        ColourCase{"BlackThenWhiteLumaPerPixel", Generation::Plus, {0, 0, 0}, {255, 255, 255}, {128, 16, 128, 239}},
        // Cb terms -43 and -86: their sum halves to -65 (arithmetic shift), not -64.
        ColourCase{"RedThenGreenShiftsNegativeSumDown", Generation::Plus, {255, 0, 0}, {0, 255, 0}, {138, 76, 63, 149}},
        // The same core with the older generation's limits.
        ColourCase{"HdBlackLumaRaisedTo8", Generation::Hd, {0, 0, 0}, {0, 0, 0}, {128, 8, 128, 8}},
        ColourCase{"HdWhiteLumaLimitedTo247", Generation::Hd, {255, 255, 255}, {255, 255, 255}, {129, 247, 129, 247}},
        ColourCase{"HdPureRedCrLimitedTo247", Generation::Hd, {255, 0, 0}, {255, 0, 0}, {247, 76, 85, 76}}),
    [](const ::testing::TestParamInfo<ColourCase>& info) { return info.param.name; });

// ---- EncodePlane: worked rows ------------------------------------------------------------

struct EncodeCase {
  std::string name;
  int rowLength;
  int rows;
  // The value the first sample of each row is coded against; later samples are coded against the
  // rebuilt value before them, not the source.
  std::uint8_t start;
  std::vector<std::uint8_t> samples;  // the whole plane
  // Two samples a byte, the earlier one in the low four bits.
  std::vector<std::uint8_t> codes;    // the whole coded plane
  // EncodePlane overwrites its input with these values, so they differ from the samples wherever a
  // step could not reach its target.
  std::vector<std::uint8_t> rebuilt;  // the plane afterwards
};
void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }

class EncodePlaneTest : public ::testing::TestWithParam<EncodeCase> {};

// The plane is a copy because coding changes it in place. The coded buffer starts as 0xEE, so a
// byte the coder skips shows up as a mismatch.
TEST_P(EncodePlaneTest, CodesEveryRowAndLeavesTheReconstruction) {
  const EncodeCase& c = GetParam();
  std::vector<std::uint8_t> plane = c.samples;
  std::vector<std::uint8_t> coded(c.codes.size(), 0xEE);
  ASSERT_TRUE(EncodePlane(plane, coded, c.rowLength, c.rows, c.start));
  EXPECT_EQ(coded, c.codes);
  EXPECT_EQ(plane, c.rebuilt);
}

std::vector<std::uint8_t> Repeat(std::vector<std::uint8_t> row, int times) {
  std::vector<std::uint8_t> out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), row.begin(), row.end());
  return out;
}

// In the step case, 0xBF holds F (+127, 16 to 143) and then B (+48, 143 to 191). 0x55 adds 4
// twice, giving 195 and 199, and 0x13 adds 1 and then 0 to settle on 200. Falling works alike:
// 0x2E takes 128 down by 127 to 1, then by 1 to 0. Equal code bytes in the repeated rows prove the
// restart, since carrying on from 191 would need a much smaller first step.
INSTANTIATE_TEST_SUITE_P(
    Rows, EncodePlaneTest,
    ::testing::Values(
        EncodeCase{"ConstantLuma16CodesTo0x11", 960, 2, kLumaStart, std::vector<std::uint8_t>(1920, 16),
                   std::vector<std::uint8_t>(960, 0x11), std::vector<std::uint8_t>(1920, 16)},
        // 16 -> 200 is rebuilt as 16 + 127 = 143, and the next sample is coded against 143.
        EncodeCase{"StepFrom16To200RebuiltAs143ThenContinues", 6, 1, kLumaStart, {200, 200, 200, 200, 200, 200},
                   {0xBF, 0x55, 0x13}, {143, 191, 195, 199, 200, 200}},
        EncodeCase{"ChromaFallsFrom128ToZero", 2, 1, kChromaStart, {0, 0}, {0x2E}, {1, 0}},
        EncodeCase{"KeyRisesFromZeroToFull", 4, 1, kKeyStart, {255, 255, 255, 255}, {0xFF, 0x13}, {127, 254, 255, 255}},
        // Three rows: a pair of rows coded together and a last row alone, each from start.
        EncodeCase{"EveryRowRestartsFromStart", 2, 3, kLumaStart, Repeat({200, 200}, 3), {0xBF, 0xBF, 0xBF},
                   Repeat({143, 191}, 3)},
        // An odd row length codes the pairs and leaves the last sample of each row alone.
        EncodeCase{"OddRowLengthLeavesLastSample", 3, 2, kLumaStart, Repeat({16, 16, 99}, 2), {0x11, 0x11},
                   Repeat({16, 16, 99}, 2)}),
    [](const ::testing::TestParamInfo<EncodeCase>& info) { return info.param.name; });

struct RefusedEncode {
  std::string name;
  std::size_t planeBytes;
  std::size_t codedBytes;
  int rowLength;
  int rows;
};
void PrintTo(const RefusedEncode& c, std::ostream* os) { *os << c.name; }

class EncodePlaneRefusesTest : public ::testing::TestWithParam<RefusedEncode> {};

// The fill values make partial work visible: coding 200 from the luma start would turn the first
// sample into 143 and write 0xBF over the first 0xEE. The sizes must therefore be checked before
// the first write.
TEST_P(EncodePlaneRefusesTest, LeavesBothSpansAlone) {
  const RefusedEncode& c = GetParam();
  std::vector<std::uint8_t> plane(c.planeBytes, 200);
  std::vector<std::uint8_t> coded(c.codedBytes, 0xEE);
  EXPECT_FALSE(EncodePlane(plane, coded, c.rowLength, c.rows, kLumaStart));
  EXPECT_TRUE(std::all_of(plane.begin(), plane.end(), [](std::uint8_t b) { return b == 200; }));
  EXPECT_TRUE(std::all_of(coded.begin(), coded.end(), [](std::uint8_t b) { return b == 0xEE; }));
}

// The first two cases miss an exact fit by one byte: 960 x 4 needs 3840 samples and 1920 code
// bytes. In the negative cases the buffers would be large enough for the same sizes without the
// sign, so only the sign can cause the refusal.
INSTANTIATE_TEST_SUITE_P(
    Sizes, EncodePlaneRefusesTest,
    ::testing::Values(RefusedEncode{"PlaneOneSampleShort", 960 * 4 - 1, 480 * 4, 960, 4},
                      RefusedEncode{"CodedOneByteShort", 960 * 4, 480 * 4 - 1, 960, 4},
                      RefusedEncode{"NegativeRowLength", 16, 8, -2, 4},
                      RefusedEncode{"NegativeRows", 16, 8, 4, -1}),
    [](const ::testing::TestParamInfo<RefusedEncode>& info) { return info.param.name; });

// ---- EncodePlane against the device's decoder ----------------------------------------

struct RandomPlane {
  std::string name;
  int rowLength;
  int rows;
  // Also varies the random seed, so planes with the same start draw the same sequence: the
  // seven-row plane repeats the first seven rows of the full luma plane.
  std::uint8_t start;
};
void PrintTo(const RandomPlane& c, std::ostream* os) { *os << c.name; }

class EncodePlaneDecoderTest : public ::testing::TestWithParam<RandomPlane> {};

// Camera-like content: runs of gentle drift broken by hard edges, so both the small and
// the large steps are exercised. Fixed seed.
std::vector<std::uint8_t> RandomSamples(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> drift(-6, 6);
  std::uniform_int_distribution<int> anyValue(0, 255);
  std::uniform_int_distribution<int> edge(0, 40);
  std::vector<std::uint8_t> samples(count);
  int value = anyValue(random);
  for (auto& s : samples) {
    // One sample in 41 on average jumps to any value; the others move by at most 6 and are
    // clamped, because a wrap from 255 to 0 would add unintended edges. The value runs on across
    // row ends, as the function knows nothing of rows.
    value = edge(random) == 0 ? anyValue(random) : std::clamp(value + drift(random), 0, 255);
    s = static_cast<std::uint8_t>(value);
  }
  return samples;
}

TEST_P(EncodePlaneDecoderTest, DeviceRebuildsExactlyWhatThePlaneHolds) {
  const RandomPlane& c = GetParam();
  const std::size_t length = static_cast<std::size_t>(c.rowLength);
  // Kept apart from the plane, which coding overwrites, so that the codes can still be judged
  // against the true source.
  const std::vector<std::uint8_t> original = RandomSamples(length * c.rows, 1080u + c.start);
  std::vector<std::uint8_t> plane = original;
  std::vector<std::uint8_t> coded(length / 2 * c.rows);
  ASSERT_TRUE(EncodePlane(plane, coded, c.rowLength, c.rows, c.start));

  for (int row = 0; row < c.rows; ++row) {
    const std::span<const std::uint8_t> codes(coded.data() + row * (length / 2), length / 2);
    const std::span<const std::uint8_t> source(original.data() + row * length, length);
    const std::vector<int> decoded = DecodeRow(codes, c.start);
    const std::vector<int> held(plane.begin() + row * length, plane.begin() + (row + 1) * length);
    // Comparing as int keeps a decoded value outside 0 .. 255 from wrapping into a matching byte.
    ASSERT_EQ(decoded, held) << "row " << row;
    // The check above only shows that coder and decoder agree, which poor codes could satisfy too;
    // this one holds the codes against the original samples.
    ASSERT_EQ(FirstBrokenCode(source, codes, c.start), -1) << "row " << row;
  }
}

// Seven rows make three pairs and a single row at the end, so the path for a last row alone meets
// random data as well.
INSTANTIATE_TEST_SUITE_P(Planes, EncodePlaneDecoderTest,
                         ::testing::Values(RandomPlane{"ClipLuma", 960, 1080, kLumaStart},
                                           RandomPlane{"ClipChroma", 480, 1080, kChromaStart},
                                           RandomPlane{"ClipKey", 960, 1080, kKeyStart},
                                           RandomPlane{"OddRowCount", 960, 7, kLumaStart}),
                         [](const ::testing::TestParamInfo<RandomPlane>& info) { return info.param.name; });

}  // namespace
}  // namespace zantor::plus
