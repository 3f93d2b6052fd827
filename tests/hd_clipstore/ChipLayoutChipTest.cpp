// Which chip the layout holds: a connect takes a chip's models only when they could be
// read whole, the PendingMap belongs to one chip write on one chip, and the checksum a
// continued write compares tells a chip changed in between from one left alone.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "hd_clipstore/ChipLayout.h"
#include "hd_clipstore/FakeFlashPages.h"

namespace zantor::hd {
namespace {

using testing::Allocated;
using testing::FakeFlashPages;

// The window's one page access; the chip selected on the device decides which chip's
// pages it reaches.
class ChipSwitch final : public FlashPages {
 public:
  std::array<FakeFlashPages, 2> chips;
  int selected = 0;

  bool ErasePages(std::uint32_t row) override { return Chip().ErasePages(row); }
  bool ReadFlashPage(std::span<std::uint8_t, kPageBytes> b, std::uint32_t row, bool check) override {
    return Chip().ReadFlashPage(b, row, check);
  }
  bool WriteFlashPage(std::span<std::uint8_t, kPageBytes> b, std::uint32_t row, bool check) override {
    return Chip().WriteFlashPage(b, row, check);
  }
  FakeFlashPages& Chip() { return chips[static_cast<std::size_t>(selected)]; }
};

DirectoryEntry Clip(int index, std::uint32_t firstPage) {
  DirectoryEntry entry;
  entry.FirstPage = firstPage;
  entry.Width = kStoredWidth;
  entry.Height = kStoredHeight;
  entry.Frames = 3;
  entry.ClipNumber = static_cast<std::uint16_t>(index);
  return entry;
}

class Chips : public ::testing::Test {
 public:
  // Chip 0 holds clip 5 in blocks 40 .. 45; chip 1 holds clip 3 in blocks 12 .. 17 and
  // clip 4 in blocks 20 .. 25.
  void SetUp() override {
    pages_.selected = 0;
    layout_.Entry(5) = Clip(5, 40 * kPagesPerBlock);
    for (int b = 40; b < 46; ++b) layout_.BlockMap().Set(b, Allocated(5));
    ASSERT_TRUE(layout_.WriteSystemArea());
    ASSERT_TRUE(Connect(1));
    layout_.BlockMap().ClearAll();  // an erased chip's map reads as all in use
    layout_.Entry(3) = Clip(3, 12 * kPagesPerBlock);
    layout_.Entry(4) = Clip(4, 20 * kPagesPerBlock);
    for (int b = 12; b < 18; ++b) layout_.BlockMap().Set(b, Allocated(3));
    for (int b = 20; b < 26; ++b) layout_.BlockMap().Set(b, Allocated(4));
    ASSERT_TRUE(layout_.WriteSystemArea());
    ASSERT_TRUE(Connect(0));
  }
  bool Connect(int chip) {
    pages_.selected = chip;
    return layout_.LoadChip(chip);
  }
  // A 3-frame write of clip 7 that stops early: its six blocks are pending.
  void StopAWrite() {
    layout_.BeginChipWrite();
    for (int b = 12; b < 18; ++b) layout_.PendingMap().Set(b, Allocated(7));
  }

  ChipSwitch pages_;
  ChipLayout layout_{pages_};
};

struct StopCase {
  std::string name;
  std::function<void(Chips&)> afterStop;
  int chip;                 // where the system area is rewritten
  BlockEntry blocks12to17;  // what that chip's map holds there afterwards
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StoppedWrite : public Chips, public ::testing::WithParamInterface<StopCase> {};

// However a stopped write is left, its blocks never reach a map: not another chip's
// (where they would relabel another clip's blocks) and not its own chip's (where they
// would stay in use without a clip).
TEST_P(StoppedWrite, ItsPendingBlocksAreNeverMerged) {
  const StopCase& c = GetParam();
  StopAWrite();
  c.afterStop(*this);
  ASSERT_TRUE(layout_.WriteSystemArea());
  ASSERT_TRUE(Connect(c.chip));
  for (int b = 12; b < 18; ++b) EXPECT_EQ(layout_.BlockMap().At(b), c.blocks12to17) << "block " << b;
  EXPECT_EQ(layout_.PendingMap(), BlockMap{});
}

INSTANTIATE_TEST_SUITE_P(
    Stops, StoppedWrite,
    ::testing::Values(
      StopCase{"DeleteOnAnotherChip",
       [](Chips& t) {
         ASSERT_TRUE(t.Connect(1));
         t.layout_.Entry(4) = DirectoryEntry{};
         for (int b = 20; b < 26; ++b) t.layout_.BlockMap().Clear(b);
       },
       1, Allocated(3)},
      StopCase{"QuickFormatAfterReconnect",
       [](Chips& t) {
         ASSERT_TRUE(t.Connect(0));
         for (int b = 12; b < static_cast<int>(kBlocksPerChip); ++b) t.layout_.BlockMap().Clear(b);
       },
       0, BlockEntry{}},
      StopCase{"AbandonedThenQuickFormat",
       [](Chips& t) {
         t.layout_.AbandonChipWrite();
         for (int b = 12; b < static_cast<int>(kBlocksPerChip); ++b) t.layout_.BlockMap().Clear(b);
       },
       0, BlockEntry{}}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return info.param.name; });

TEST_F(Chips, OnlyTheOpenChipWritesOwnSystemAreaMergesIt) {
  StopAWrite();
  ASSERT_TRUE(layout_.ChipWriteOpen());
  ASSERT_TRUE(layout_.WriteSystemArea());
  EXPECT_FALSE(layout_.ChipWriteOpen());
  ASSERT_TRUE(Connect(0));
  for (int b = 12; b < 18; ++b) EXPECT_EQ(layout_.BlockMap().At(b), Allocated(7)) << "block " << b;
}

// A connect that cannot read the whole system area takes nothing from it: the models stay
// whole, no chip is held, and nothing is allocated or written from them.
TEST_F(Chips, FailedConnectKeepsTheModelsAndHoldsNoChip) {
  ASSERT_EQ(layout_.Chip(), 0);
  const BlockMap chip0Map = layout_.BlockMap();
  for (const int failing : {0, 100, 107, 307}) {  // directory, BlockMap, thumbnails
    SCOPED_TRACE("failing read " + std::to_string(failing));
    pages_.chips[1].calls.clear();
    pages_.chips[1].failCall = failing;
    EXPECT_FALSE(Connect(1));
    pages_.chips[1].failCall = -1;
    EXPECT_EQ(layout_.Chip(), ChipLayout::kNoChip);
    EXPECT_FALSE(layout_.Loaded());
    EXPECT_TRUE(layout_.IsStored(5));
    EXPECT_FALSE(layout_.IsStored(3));
    EXPECT_EQ(layout_.BlockMap(), chip0Map);
    EXPECT_EQ(layout_.FindFreeRun(2, 9), -1);
    pages_.chips[1].calls.clear();
    EXPECT_FALSE(layout_.WriteSystemArea());
    EXPECT_TRUE(pages_.chips[1].calls.empty()) << "chip 1 untouched";
  }
  ASSERT_TRUE(Connect(1));
  EXPECT_EQ(layout_.Chip(), 1);
  EXPECT_TRUE(layout_.Loaded());
  EXPECT_TRUE(layout_.IsStored(3));
  EXPECT_EQ(layout_.FindFreeRun(2, 9), 28);  // groups 16 and 24 hold clips 3 and 4
}

// What a continued write compares: a chip read again unchanged gives the same checksum,
// a delete or a format in between gives another; thumbnails do not count.
TEST_F(Chips, SystemAreaChecksumTellsAChangedChip) {
  ASSERT_TRUE(Connect(1));
  const std::uint32_t atStart = layout_.SystemAreaChecksum();
  layout_.Thumbnail(3)[0] ^= 0xFF;
  EXPECT_EQ(layout_.SystemAreaChecksum(), atStart);
  ASSERT_TRUE(Connect(0));
  EXPECT_NE(layout_.SystemAreaChecksum(), atStart) << "another chip";
  ASSERT_TRUE(Connect(1));
  EXPECT_EQ(layout_.SystemAreaChecksum(), atStart) << "the same chip read again";

  layout_.Entry(4) = DirectoryEntry{};
  for (int b = 20; b < 26; ++b) layout_.BlockMap().Clear(b);
  ASSERT_TRUE(layout_.WriteSystemArea());
  EXPECT_NE(layout_.SystemAreaChecksum(), atStart) << "a clip deleted";
}

}  // namespace
}  // namespace zantor::hd
