/*
 * Tests the page code in three ways: worked examples with known check bytes, comparison with a
 * bit-by-bit reference on random and damaged data, and whole pages with one flipped bit in every
 * group. The worked examples reach both implementations through a struct of function pointers, so
 * a row that only one of them fails shows which one departs from the example. Random data comes
 * from generators with fixed seeds, so a failure comes back with the same bytes on the next run.
 * Encoding, decoding and correcting work in place, which is why the tests keep untouched copies to
 * compare with.
 */
#include "codec/HammingCodec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "support/HammingReference.h"

namespace zantor {
namespace {

using testing::HammingReference;
using Group = std::array<std::uint8_t, HammingCodec::kGroupDataBytes>;
using Page = std::array<std::uint8_t, HammingCodec::kPageBytes>;

// A page has 910 groups. Each takes 9 coded bytes, 8 of data and 1 of check bits, so the groups
// fill bytes 0 to 8189 and leave 8190 and 8191 over. Decoded, the data fills the first 910 * 8 =
// 7280 bytes.
constexpr std::size_t kGroups = HammingCodec::kGroups;
constexpr std::size_t kGroupBytes = HammingCodec::kGroupBytes;
constexpr std::size_t kDataBytes = HammingCodec::kDataBytes;
constexpr std::size_t kCheckOffset = HammingCodec::kGroupDataBytes;  // within a coded group
// Comes to 71. The top bit of the check byte is not counted, because the code has only seven check
// bits.
constexpr int kGroupBits = 64 + HammingCodec::ParityBits;            // data bits, then check bits

// One implementation of the page code, so that the worked examples below hold for the
// table-driven codec and for the bit-by-bit reference alike.
struct Implementation {
  const char* name;
  std::uint8_t (*compute)(std::span<const std::uint8_t, HammingCodec::kGroupDataBytes>);
  // Returns true only when a data bit was changed. False therefore does not mean that the group
  // was intact: a wrong check bit and a syndrome that names no position give false as well.
  bool (*correct)(std::span<std::uint8_t, HammingCodec::kGroupDataBytes>, std::uint8_t);
  void (*encodePage)(std::span<std::uint8_t, HammingCodec::kPageBytes>);
  // Returns the number of repaired data bits in the page; wrong check bits are not in the count.
  int (*decodePage)(std::span<std::uint8_t, HammingCodec::kPageBytes>);
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Implementation. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const Implementation& implementation, std::ostream* out) { *out << implementation.name; }

const Implementation kTableDriven{"TableDriven", &HammingCodec::Compute, &HammingCodec::Correct,
                                  &HammingCodec::EncodePage, &HammingCodec::DecodePage};
const Implementation kBitByBit{"BitByBit", &HammingReference::Compute, &HammingReference::Correct,
                               &HammingReference::EncodePage, &HammingReference::DecodePage};

// Cuts one 64-bit number into bytes, lowest first, so bit n of the number becomes data bit n of
// the group.
Group RandomGroup(std::mt19937_64& random) {
  Group group;
  std::uint64_t word = random();
  for (auto& byte : group) {
    byte = static_cast<std::uint8_t>(word);
    word >>= 8;
  }
  return group;
}

// Random bytes over the whole page, tail included: the coder must ignore what lies beyond
// the data bytes.
Page RandomPage(std::mt19937_64& random) {
  Page page;
  std::uniform_int_distribution<int> byte(0, 255);
  for (auto& value : page) value = static_cast<std::uint8_t>(byte(random));
  return page;
}

// Flips bit `bit` of a group seen as 64 data bits followed by the 7 check bits.
void FlipGroupBit(Group& group, std::uint8_t& check, int bit) {
  // Bit 10 is mask 0x04 of byte 1; bit 66 is mask 0x04 of the check byte.
  if (bit < 64) {
    group[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
  } else {
    check ^= static_cast<std::uint8_t>(1u << (bit - 64));
  }
}

Group GroupWithByte(std::size_t index, std::uint8_t value) {
  Group group{};
  group[index] = value;
  return group;
}

// ---------------------------------------------------------------------------------------
// Worked examples, run against both implementations.

class HammingExamplesTest : public ::testing::TestWithParam<Implementation> {
 protected:
  const Implementation& code() const { return GetParam(); }
};

struct ComputeRow {
  std::string name;
  Group group;
  std::uint8_t check;
};

// The check byte is the exclusive-or of the positions of all set data bits. Positions count from 1
// and the powers of two belong to the check bits, so the data bits sit at 3, 5, 6, 7, 9 and so on
// up to 71. Bits 0 and 1 together give 3 ^ 5 = 6.
TEST_P(HammingExamplesTest, ComputeGivesTheCheckByteOfKnownGroups) {
  const std::vector<ComputeRow> rows = {
      {"AllZero", Group{}, 0x00},
      {"DataBit0AtPosition3", GroupWithByte(0, 0x01), 0x03},
      {"DataBit1AtPosition5", GroupWithByte(0, 0x02), 0x05},
      {"DataBit4SkipsPosition8", GroupWithByte(0, 0x10), 0x09},
      {"DataBit8AtPosition13", GroupWithByte(1, 0x01), 0x0D},
      {"DataBit63AtPosition71", GroupWithByte(7, 0x80), 0x47},
      {"Bits0And1CancelInCheckBit0", GroupWithByte(0, 0x03), 0x06},
      // Positions 1..71 exclusive-or to 0; without the seven powers of two that leaves 0x7F.
      {"AllOnes", Group{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0x7F},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(code().compute(row.group), row.check);
  }
}

struct CorrectRow {
  std::string name;
  Group group;
  std::uint8_t storedCheck;
  bool repaired;
  Group expected;
};

// The syndrome is the stored check byte exclusive-or the computed one. Zero means no error, a
// power of two names a check bit, another value up to 71 names the data bit to flip, and anything
// above changes nothing. The stored byte 0x83 shows that the top bit counts: its low seven bits
// alone would name position 3, yet no repair is made.
TEST_P(HammingExamplesTest, CorrectActsOnTheSyndrome) {
  // The group of all zeros computes to check 0x00, so the syndrome is what the stored
  // check byte and the flipped data bits make of it.
  const std::vector<CorrectRow> rows = {
      {"NoError", Group{}, 0x00, false, Group{}},
      {"DataBit0Flipped", GroupWithByte(0, 0x01), 0x00, true, Group{}},
      {"DataBit4Flipped", GroupWithByte(0, 0x10), 0x00, true, Group{}},
      {"DataBit63FlippedAtLastPosition", GroupWithByte(7, 0x80), 0x00, true, Group{}},
      {"CheckBit0Flipped", Group{}, 0x01, false, Group{}},
      {"CheckBit2Flipped", Group{}, 0x04, false, Group{}},
      {"CheckBit6Flipped", Group{}, 0x40, false, Group{}},
      {"Syndrome70NamesDataBit62", Group{}, 0x46, true, GroupWithByte(7, 0x40)},
      {"Syndrome72BeyondCodeLength", Group{}, 0x48, false, Group{}},
      {"Syndrome127", Group{}, 0x7F, false, Group{}},
      {"StoredBit7Set", Group{}, 0x83, false, Group{}},
      {"TwoDataBitsMisrepairedAsThird", GroupWithByte(0, 0x03), 0x00, true, GroupWithByte(0, 0x07)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Group group = row.group;
    EXPECT_EQ(code().correct(group, row.storedCheck), row.repaired);
    EXPECT_EQ(group, row.expected);
  }
}

// Encoding spreads the data within the same buffer: group 1 moves from byte 8 to byte 9, the last
// group from 7272 to 8181. The coded page is therefore compared with the original copy at g * 8,
// and each check byte with a fresh Compute over that data.
TEST_P(HammingExamplesTest, EncodeLaysOutGroupsAndDecodeGivesDataBack) {
  std::mt19937_64 random(11);
  const Page original = RandomPage(random);
  Page page = original;

  code().encodePage(page);
  for (std::size_t g = 0; g < kGroups; ++g) {
    SCOPED_TRACE("group " + std::to_string(g));
    const auto data = std::span<const std::uint8_t>(original).subspan(g * 8).first<8>();
    const auto coded = std::span<const std::uint8_t>(page).subspan(g * kGroupBytes).first<8>();
    ASSERT_TRUE(std::equal(data.begin(), data.end(), coded.begin()));
    ASSERT_EQ(page[g * kGroupBytes + kCheckOffset], code().compute(data));
  }
  // The random page had arbitrary values here, so the zeros show that the encoder writes the two
  // left-over bytes itself.
  EXPECT_EQ(page[8190], 0);
  EXPECT_EQ(page[8191], 0);

  // Decoding packs the data together again and clears everything behind it, so the old random tail
  // does not come back.
  EXPECT_EQ(code().decodePage(page), 0);
  EXPECT_TRUE(std::equal(original.begin(), original.begin() + kDataBytes, page.begin()));
  EXPECT_TRUE(std::all_of(page.begin() + kDataBytes, page.end(), [](std::uint8_t b) { return b == 0; }));
}

struct Flip {
  std::size_t offset;  // byte of the coded page
  // May hold several bits, which then all fall into the same group.
  std::uint8_t mask;
};

// The two lists use different offsets: flips count in the coded page, at 9 bytes a group, and
// dataChanges in the decoded one, at 8. For group 3 that is byte 27 against byte 24.
struct DecodeRow {
  std::string name;
  std::vector<Flip> flips;
  int corrected;
  std::vector<Flip> dataChanges;  // bytes of the decoded data that end up wrong
};

// In OneBitInEachOfThreeGroups the middle flip hits a check byte, so three errors give a count of
// 2. In the misrepaired row the decoder flips data bit 2 on top of the wrong bits 0 and 1: the
// byte ends up wrong by 0x07, and the count still reports one repair.
TEST_P(HammingExamplesTest, DecodeCountsOnlyRepairedDataBits) {
  const std::size_t lastGroup = (kGroups - 1) * kGroupBytes;
  const std::vector<DecodeRow> rows = {
      {"Clean", {}, 0, {}},
      {"DataBit0OfFirstGroup", {{0, 0x01}}, 1, {}},
      {"DataBit63OfLastGroup", {{lastGroup + 7, 0x80}}, 1, {}},
      {"CheckBit2", {{kCheckOffset, 0x04}}, 0, {}},
      {"CheckByteSyndrome127", {{5 * kGroupBytes + kCheckOffset, 0x7F}}, 0, {}},
      {"CheckByteBit7", {{kCheckOffset, 0x80}}, 0, {}},
      {"TrailingBytes", {{8190, 0xA5}, {8191, 0xFF}}, 0, {}},
      {"OneBitInEachOfThreeGroups", {{3, 0x10}, {kGroupBytes + 8, 0x02}, {lastGroup, 0x01}}, 2, {}},
      // Two flips in one group pass for a single error at position 3 ^ 5 = 6 (data bit 2).
      {"TwoBitsInOneGroupMisrepaired", {{3 * kGroupBytes, 0x03}}, 1, {{3 * 8, 0x07}}},
  };
  std::mt19937_64 random(12);
  Page data = RandomPage(random);
  // Decoding leaves zeros behind the data, so the tail must be zero here for the whole-page
  // comparison to hold.
  std::fill(data.begin() + kDataBytes, data.end(), 0);
  Page coded = data;
  code().encodePage(coded);

  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Every row starts from the same coded page, because decoding overwrites the one it is given.
    Page page = coded;
    for (const auto& flip : row.flips) page[flip.offset] ^= flip.mask;
    Page expected = data;
    for (const auto& change : row.dataChanges) expected[change.offset] ^= change.mask;

    EXPECT_EQ(code().decodePage(page), row.corrected);
    EXPECT_EQ(page, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(BothImplementations, HammingExamplesTest, ::testing::Values(kTableDriven, kBitByBit),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// The table-driven codec against the bit-by-bit reference.

TEST(HammingCodecMatchesReference, ComputeOnRandomGroups) {
  // Each test has its own seed, so changing or adding one does not shift the random data of the
  // others.
  std::mt19937_64 random(21);
  for (int i = 0; i < 20000; ++i) {
    const Group group = RandomGroup(random);
    ASSERT_EQ(HammingCodec::Compute(group), HammingReference::Compute(group)) << "group " << i;
  }
}

TEST(HammingCodecMatchesReference, CorrectWithEveryStoredCheckByte) {
  // Every stored byte against a group covers every syndrome 0..255.
  std::mt19937_64 random(22);
  for (int i = 0; i < 200; ++i) {
    const Group group = RandomGroup(random);
    // The computed check is fixed for a group, so running the stored byte through all 256 values
    // produces each syndrome exactly once.
    for (int stored = 0; stored < 256; ++stored) {
      Group fast = group;
      Group reference = group;
      const bool fastRepaired = HammingCodec::Correct(fast, static_cast<std::uint8_t>(stored));
      const bool referenceRepaired = HammingReference::Correct(reference, static_cast<std::uint8_t>(stored));
      ASSERT_EQ(fastRepaired, referenceRepaired) << "group " << i << " stored " << stored;
      ASSERT_EQ(fast, reference) << "group " << i << " stored " << stored;
    }
  }
}

TEST(HammingCodecMatchesReference, EverySingleBitErrorIsRepairedOrRecognised) {
  std::mt19937_64 random(23);
  for (int i = 0; i < 100; ++i) {
    const Group original = RandomGroup(random);
    // The check byte comes from the reference, so an error in the table-driven Compute cannot hide
    // one in Correct.
    const std::uint8_t check = HammingReference::Compute(original);
    for (int bit = 0; bit < kGroupBits; ++bit) {
      SCOPED_TRACE("group " + std::to_string(i) + " bit " + std::to_string(bit));
      Group fast = original;
      std::uint8_t stored = check;
      FlipGroupBit(fast, stored, bit);
      // Copied after the flip, so both implementations start from the same damage.
      Group reference = fast;

      const bool fastRepaired = HammingCodec::Correct(fast, stored);
      const bool referenceRepaired = HammingReference::Correct(reference, stored);
      ASSERT_EQ(fastRepaired, referenceRepaired);
      ASSERT_EQ(fast, reference);
      // A data bit is put right and counted; a check bit leaves the data as it is.
      ASSERT_EQ(fastRepaired, bit < 64);
      ASSERT_EQ(fast, original);
    }
  }
}

// Two errors are more than the code can repair, so the result is not compared with the original
// group. What counts is that both implementations make the same decision and leave the same bytes,
// even when the repair is a wrong one.
TEST(HammingCodecMatchesReference, RandomDoubleBitErrors) {
  std::mt19937_64 random(24);
  std::uniform_int_distribution<int> anyBit(0, kGroupBits - 1);
  for (int i = 0; i < 20000; ++i) {
    Group fast = RandomGroup(random);
    std::uint8_t stored = HammingReference::Compute(fast);
    const int first = anyBit(random);
    // Drawn again while it equals the first, since flipping one bit twice would leave the group
    // without an error.
    int second = anyBit(random);
    while (second == first) second = anyBit(random);
    FlipGroupBit(fast, stored, first);
    FlipGroupBit(fast, stored, second);
    Group reference = fast;

    SCOPED_TRACE("bits " + std::to_string(first) + ", " + std::to_string(second));
    ASSERT_EQ(HammingCodec::Correct(fast, stored), HammingReference::Correct(reference, stored));
    ASSERT_EQ(fast, reference);
  }
}

TEST(HammingCodecMatchesReference, WholePagesWithRandomNoise) {
  std::mt19937_64 random(25);
  std::uniform_int_distribution<std::size_t> anyByte(0, HammingCodec::kPageBytes - 1);
  std::uniform_int_distribution<int> anyBit(0, 7);
  // Up to 3000 flips over 910 groups average more than three a group, so the pages range from
  // nearly intact to groups with many errors.
  std::uniform_int_distribution<int> flipCount(0, 3000);
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE("page " + std::to_string(i));
    const Page data = RandomPage(random);
    Page fast = data;
    Page reference = data;
    HammingCodec::EncodePage(fast);
    HammingReference::EncodePage(reference);
    ASSERT_EQ(fast, reference);

    for (int flips = flipCount(random); flips > 0; --flips) {
      fast[anyByte(random)] ^= static_cast<std::uint8_t>(1u << anyBit(random));
    }
    // Until here the reference held the undamaged page; now both decode the same noise, which may
    // also have hit the two left-over bytes.
    reference = fast;
    ASSERT_EQ(HammingCodec::DecodePage(fast), HammingReference::DecodePage(reference));
    ASSERT_EQ(fast, reference);
  }
}

// ---------------------------------------------------------------------------------------
// A page read back with one wrong bit in every group.

struct OneFlipPerGroupRow {
  std::string name;
  int firstBit;  // range of the flipped bit within the coded group: data bits 0..63,
  int lastBit;   // then check byte bits 64..71 (71 is the unused top bit)
  int corrected;  // -1: as many as landed on data bits
};

void PrintTo(const OneFlipPerGroupRow& row, std::ostream* out) { *out << row.name; }

class HammingOneFlipPerGroupTest : public ::testing::TestWithParam<OneFlipPerGroupRow> {};

// With a single error in each group the decoded page must be exact wherever the errors fall. The
// count, however, has to match the flips that hit data bits only.
TEST_P(HammingOneFlipPerGroupTest, DecodesExactAndCountsDataRepairs) {
  const auto& row = GetParam();
  std::mt19937_64 random(31);
  std::uniform_int_distribution<int> pick(row.firstBit, row.lastBit);
  Page data = RandomPage(random);
  std::fill(data.begin() + kDataBytes, data.end(), 0);
  Page page = data;
  HammingCodec::EncodePage(page);

  int dataFlips = 0;
  for (std::size_t g = 0; g < kGroups; ++g) {
    const int bit = pick(random);
    // Bits 64 to 71 give bit / 8 = 8, the check byte of the group; bit 70, for example, is mask
    // 0x40 there.
    page[g * kGroupBytes + bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    if (bit < 64) ++dataFlips;
  }

  // A flip of bit 71 makes the syndrome 128, beyond the last position, so the data stays right and
  // nothing is counted.
  EXPECT_EQ(HammingCodec::DecodePage(page), row.corrected < 0 ? dataFlips : row.corrected);
  EXPECT_EQ(page, data);
}

// The expected 910 is one repair for each group of the page. AnyBitOfTheGroup mixes data and check
// bits at random, so its count is taken from the flips themselves.
INSTANTIATE_TEST_SUITE_P(
    Pages, HammingOneFlipPerGroupTest,
    ::testing::Values(OneFlipPerGroupRow{"DataBits", 0, 63, 910}, OneFlipPerGroupRow{"CheckBits", 64, 70, 0},
                      OneFlipPerGroupRow{"AnyBitOfTheGroup", 0, 71, -1}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zantor
