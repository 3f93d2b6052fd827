// Register memory (0x82): addressed writes and reads, bounds, the control claim, cue strobes.
#include <gtest/gtest.h>

#include "devsim/Fixture.h"

namespace zantor::devsim::testing {
namespace {

using wire::Generation;
using Registers = BothGenerations;

TEST_P(Registers, WritesLandAtTheirAddressAndReadBack) {
  struct Case {
    const char* name;
    std::uint16_t address;
    Bytes bytes;
  };
  // Address 35 is byte 3 of record 1, with records of 32 bytes. The last case ends exactly at
  // address 1439, the end of the memory.
  const std::vector<Case> cases = {
      {"claim byte", 0, {1}},
      {"record 1 offset 3", 35, {0x5A}},
      {"two bytes", 700, {0xDE, 0xAD}},
      {"last two bytes", 1438, {0x01, 0x02}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(Host().WriteRegisters(c.address, c.bytes)) << c.name;
    EXPECT_EQ(Host().ReadRegisters(c.address, c.bytes.size()), c.bytes) << c.name;
    // This looks at the first byte inside the device; the remaining bytes are covered by the read
    // over the wire.
    EXPECT_EQ(Sim().Register(c.address), c.bytes[0]) << c.name;
  }
  // The whole memory in one read (1456-byte reply on the older device).
  const auto all = Host().ReadRegisters(0, kRegisterSize);
  ASSERT_TRUE(all);
  // Comparing the complete memory would also reveal a write that touched a neighbouring address.
  EXPECT_EQ(*all, Sim().Registers());
}

TEST_P(Registers, BytesPastTheEndAreDroppedWithoutHarm) {
  const Bytes before = Sim().Registers();
  // Of the four bytes, 7 and 8 fit at 1438 and 1439. The other two are dropped and must not wrap
  // round to address 0, where the claim byte is.
  ASSERT_TRUE(Host().WriteRegisters(1438, Bytes{7, 8, 9, 10})) << "acknowledged all the same";
  ASSERT_TRUE(Host().WriteRegisters(2000, Bytes{1, 2}));
  Bytes expected = before;
  expected[1438] = 7;
  expected[1439] = 8;
  EXPECT_EQ(Sim().Registers(), expected);
  // Reading across the end gives zeros for the missing bytes.
  EXPECT_EQ(Host().ReadRegisters(1438, 4), (Bytes{7, 8, 0, 0}));
  EXPECT_EQ(Host().ReadRegisters(5000, 2), (Bytes{0, 0}));
}

TEST_P(Registers, CueStrobesAreRecorded) {
  struct Write {
    std::uint16_t address;
    Bytes bytes;
  };
  struct Case {
    const char* name;
    std::vector<Write> writes;
    std::vector<CueEvent> expectedLog;
  };
  // A cue is a write of two bytes, clip and strobe, at 800 + k with the strobe set to 1. Writing
  // {5, 1} to 816 therefore logs k = 16 and clip 5, and the release with strobe 0 logs nothing.
  // The values of k that work are 0, 4, 8, 16 and 24.
  const std::vector<Case> cases = {
      {"strobe then release on chip 8's register", {{816, {5, 1}}, {816, {5, 0}}}, {{16, 5}}},
      {"every cue register", {{800, {1, 1}}, {804, {2, 1}}, {808, {3, 1}}, {816, {4, 1}}, {824, {6, 1}}},
       {{0, 1}, {4, 2}, {8, 3}, {16, 4}, {24, 6}}},
      {"strobe byte 0 alone cues nothing", {{800, {9, 0}}}, {}},
      {"no cue register at 800 + 12", {{812, {9, 1}}}, {}},
      {"a single byte is no strobe", {{801, {1}}}, {}},
      {"a clip value of 0 after a delete", {{808, {0, 1}}}, {{8, 0}}},
  };
  for (const Case& c : cases) {
    StartDevice(GetParam());  // a fresh device per case
    for (const Write& w : c.writes) ASSERT_TRUE(Host().WriteRegisters(w.address, w.bytes)) << c.name;
    EXPECT_EQ(Sim().CueLog(), c.expectedLog) << c.name;
    // This works because no case cues the same k twice; otherwise OnAir would give the later clip.
    for (const CueEvent& e : c.expectedLog) EXPECT_EQ(Sim().OnAir(e.k), e.clip) << c.name;
  }
  EXPECT_FALSE(Sim().OnAir(12)) << "no such cue register";
}

TEST_P(Registers, OnAirFollowsTheLastStrobe) {
  for (const std::uint8_t clip : {3, 7}) {
    ASSERT_TRUE(Host().WriteRegisters(800, Bytes{clip, 1}));
    // The release takes the strobe back but leaves the clip on air, so the loop ends with 7 still
    // showing.
    ASSERT_TRUE(Host().WriteRegisters(800, Bytes{clip, 0}));
  }
  EXPECT_EQ(Sim().OnAir(0), 7);
  EXPECT_FALSE(Sim().OnAir(4)) << "never cued";
}

INSTANTIATE_TEST_SUITE_P(Devsim, Registers, ::testing::Values(Generation::HD, Generation::Plus), GenerationName);

// The parameter is the `claimed` setting. The test starts the device itself, since the setting has
// to be in place before the start.
class ControlClaim : public SimulatorFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(ControlClaim, ClaimByteStartsAsConfigured) {
  StartDevice(Generation::HD, [](DeviceConfig& config) { config.claimed = GetParam(); });
  EXPECT_EQ(Host().ReadRegisters(0, 1), Bytes{static_cast<std::uint8_t>(GetParam() ? 1 : 0)});
}

INSTANTIATE_TEST_SUITE_P(Devsim, ControlClaim, ::testing::Bool());

}  // namespace
}  // namespace zantor::devsim::testing
