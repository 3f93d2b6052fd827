// Allocation rules of a chip: free space in whole erase groups, runs of free blocks that
// never share an erase group with another clip, and block preparation.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "hd_clipstore/ChipLayout.h"
#include "hd_clipstore/FakeFlashPages.h"

namespace zantor::hd {
namespace {

using testing::Allocated;
using testing::FakeFlashPages;

// Carries no clip, so it blocks its own block but does not make its group belong to another clip.
BlockEntry Bad() {
  BlockEntry entry;
  entry.SetBad(true);
  return entry;
}
BlockEntry System() {
  BlockEntry entry;
  entry.SetSystem(true);
  return entry;
}
// A clip index left in an entry whose bits 0 .. 2 are clear.
BlockEntry IndexOnly(int clip) {
  BlockEntry entry;
  entry.SetClipIndex(clip);
  return entry;
}

// Both ends are included: 12 to 13 sets two blocks.
void Fill(BlockMap& map, int from, int to, BlockEntry entry) {
  for (int b = from; b <= to; ++b) map.Set(b, entry);
}

// As after a format: blocks 0 .. 11 are the system area, everything else free.
void Formatted(ChipLayout& layout) { Fill(layout.BlockMap(), 0, 11, System()); }

// One row of the allocation table: setup fills the maps, then the run search and the free count
// are compared separately, because they follow different rules. The run search looks at both maps
// and at who owns a group, while the free count looks at whole groups of the block map.
struct AllocationCase {
  std::string name;
  std::function<void(ChipLayout&)> setup;
  int clip;            // the clip being written
  int expectedRun;     // FindFreeRun(2, clip)
  int expectedFree;    // CountFreeBlocks()
};

void PrintTo(const AllocationCase& row, std::ostream* out) { *out << row.name; }

class Allocation : public ::testing::TestWithParam<AllocationCase> {
 protected:
  // Declared before layout_, which is constructed from it.
  FakeFlashPages pages_;
  ChipLayout layout_{pages_};
};

TEST_P(Allocation, RunAndFreeSpace) {
  const AllocationCase& row = GetParam();
  row.setup(layout_);
  EXPECT_EQ(layout_.FindFreeRun(2, row.clip), row.expectedRun);
  EXPECT_EQ(layout_.CountFreeBlocks(), row.expectedFree);
  // Deterministic: a continued write finds the same run again on the same maps.
  EXPECT_EQ(layout_.FindFreeRun(2, row.clip), row.expectedRun);
  EXPECT_TRUE(pages_.calls.empty()) << "the rules only look at the maps";
}

constexpr int kAllFree = 16384;
// The twelve system blocks fill three whole groups of four, so a formatted chip has 16372 free
// blocks.
constexpr int kFormattedFree = 16384 - 12;

// Groups start at multiples of four, so 12 to 15 is the first one after the system area. In each
// row the numbers after the setup are the clip, the expected start of a run of two blocks, and the
// expected free count.
INSTANTIATE_TEST_SUITE_P(
    ChipLayout, Allocation,
    ::testing::Values(
        AllocationCase{"FormattedChipStartsAtBlock12", Formatted, 3, 12, kFormattedFree},
        AllocationCase{"NeverBelowBlock12EvenWhenSystemAreaLooksFree", [](ChipLayout&) {}, 3, 12, kAllFree},
        AllocationCase{"GroupWithFirstBlockFreeAndAnotherInUseIsNotFreeSpace",
                       [](ChipLayout& l) {
                         Formatted(l);
                         // Block 14 belongs to the clip being written, so 12 and 13 can still be
                         // used by it. The free count drops by the whole group of four, not by one
                         // block.
                         l.BlockMap().Set(14, Allocated(1));
                       },
                       1, 12, kFormattedFree - 4},
        AllocationCase{"RunWhoseGroupHoldsAnotherClipIsSkipped",
                       [](ChipLayout& l) {
                         Formatted(l);
                         // Blocks 14 and 15 are free, but clip 7 may not share their group with
                         // clip 5, so its run starts at 16.
                         Fill(l.BlockMap(), 12, 13, Allocated(5));
                       },
                       7, 16, kFormattedFree - 4},
        AllocationCase{"OwnClipInGroupDoesNotBlockTheRest",
                       [](ChipLayout& l) {
                         Formatted(l);
                         // The same map as the row above, now asked for clip 5 itself: its own
                         // group is open to it, and the run takes 14 and 15.
                         Fill(l.BlockMap(), 12, 13, Allocated(5));
                       },
                       5, 14, kFormattedFree - 4},
        AllocationCase{"OtherClipInPendingMapBlocksItsGroup",
                       [](ChipLayout& l) {
                         Formatted(l);
                         // The pending map steers the run search but not the free count, which
                         // stays at the formatted value.
                         Fill(l.PendingMap(), 12, 13, Allocated(5));
                       },
                       7, 16, kFormattedFree},
        AllocationCase{"OwnPendingBlocksAreTaken",
                       [](ChipLayout& l) {
                         Formatted(l);
                         // Being the clip's own does not make pending blocks reusable: 12 to 15
                         // are occupied, so the run moves on to 16.
                         Fill(l.PendingMap(), 12, 15, Allocated(7));
                       },
                       7, 16, kFormattedFree},
        AllocationCase{"RunAcrossGroupsSkipsNextGroupOfAnotherClip",
                       [](ChipLayout& l) {
                         Formatted(l);
                         Fill(l.BlockMap(), 12, 14, Allocated(1));
                         // Block 15 is free and in clip 1's group, but a run from 15 would enter
                         // group 16 to 19, which holds clip 2. The search goes on to 20, and both
                         // partly used groups are missing from the free count, hence minus 8.
                         l.BlockMap().Set(17, Allocated(2));
                       },
                       1, 20, kFormattedFree - 8},
        AllocationCase{"BadGroupIsNeverFree",
                       [](ChipLayout& l) {
                         Formatted(l);
                         Fill(l.BlockMap(), 12, 15, Bad());
                       },
                       0, 16, kFormattedFree - 4},
        AllocationCase{"SystemBitOutsideSystemAreaIsNeverFree",
                       [](ChipLayout& l) {
                         Formatted(l);
                         // Block 12 alone is too short for the run, so it starts at 14. A system
                         // block is no clip, so it does not close the group's other blocks.
                         l.BlockMap().Set(13, System());
                       },
                       0, 14, kFormattedFree - 4},
        AllocationCase{"ClipIndexWithoutBitsIsInUse",
                       [](ChipLayout& l) {
                         Formatted(l);
                         // The leftover index makes block 12 unusable, yet clip 0 may take 13 and
                         // 14 beside it: without the allocated bit, the index does not count as
                         // another clip.
                         l.BlockMap().Set(12, IndexOnly(3));
                       },
                       0, 13, kFormattedFree - 4},
        AllocationCase{"NeverPastBlock16383",
                       [](ChipLayout& l) {
                         Formatted(l);
                         // Block 16383 alone is left, and a run of two would pass the end of the
                         // chip. The free count is 0 because the last group is partly in use.
                         Fill(l.BlockMap(), 12, 16382, Allocated(1));
                       },
                       1, -1, 0},
        AllocationCase{"LastRunOfTheChip",
                       [](ChipLayout& l) {
                         Formatted(l);
                         // Blocks 16382 and 16383 form the last possible run, allowed because clip
                         // 1 owns the rest of their group. The free count is still 0, so a count
                         // of 0 does not mean that no run exists.
                         Fill(l.BlockMap(), 12, 16381, Allocated(1));
                       },
                       1, 16382, 0},
        AllocationCase{"LastRunBesideAnotherClipIsRefused",
                       [](ChipLayout& l) {
                         Formatted(l);
                         // The map of the row above, but clip 2 may not enter the group 16380 to
                         // 16383 that holds clip 1.
                         Fill(l.BlockMap(), 12, 16381, Allocated(1));
                       },
                       2, -1, 0},
        AllocationCase{"FullMap",
                       [](ChipLayout& l) {
                         Formatted(l);
                         Fill(l.BlockMap(), 12, 16383, Allocated(9));
                       },
                       9, -1, 0},
        AllocationCase{"FullPendingMap",
                       [](ChipLayout& l) {
                         Formatted(l);
                         // No run is left, yet the free count is that of a formatted chip, since
                         // the block map itself was not filled.
                         Fill(l.PendingMap(), 12, 16383, Allocated(9));
                       },
                       9, -1, kFormattedFree}),
    [](const auto& info) { return info.param.name; });

TEST(ChipLayout, GroupHasOtherClip) {
  struct Case {
    const char* name;
    int block;
    int clip;
    bool expected;
  };
  FakeFlashPages pages;
  ChipLayout layout(pages);
  layout.BlockMap().Set(21, Allocated(4));  // group 20 .. 23
  layout.PendingMap().Set(26, Allocated(6));  // group 24 .. 27
  layout.BlockMap().Set(29, IndexOnly(8));    // group 28 .. 31: not allocated
  layout.BlockMap().Set(33, Bad());           // group 32 .. 35
  // The block given may be anywhere in its group: 23 and 20 both lead to group 20 to 23, where
  // clip 4 sits at 21. Block 19 lies next to it but belongs to group 16 to 19, so it gives false.
  const std::vector<Case> cases{
      {"AnyBlockOfTheGroupCounts", 23, 5, true},   {"GroupStartCounts", 20, 5, true},
      {"SameClipIsNoOther", 22, 4, false},         {"PendingMapCounts", 24, 5, true},
      {"SameClipPending", 27, 6, false},           {"IndexWithoutAllocatedBit", 28, 5, false},
      {"BadBlockIsNoClip", 34, 5, false},          {"EmptyGroup", 36, 5, false},
      {"NeighbourGroupDoesNotCount", 19, 5, false},
  };
  for (const Case& c : cases) EXPECT_EQ(layout.GroupHasOtherClip(c.block, c.clip), c.expected) << c.name;
}

TEST(ChipLayout, FindFreeRunOfOtherLengths) {
  FakeFlashPages pages;
  ChipLayout layout(pages);
  Formatted(layout);
  layout.BlockMap().Set(13, Allocated(2));
  // A single block fits in front of block 13; three blocks do not, so the next search begins
  // behind it and runs over 14, 15 and 16 into the following empty group.
  EXPECT_EQ(layout.FindFreeRun(1, 2), 12);
  EXPECT_EQ(layout.FindFreeRun(3, 2), 14);
  EXPECT_EQ(layout.FindFreeRun(3, 1), 16);  // group 12 holds clip 2
  // A length of zero gives -1 rather than the first free block.
  EXPECT_EQ(layout.FindFreeRun(0, 1), -1);
}

// One row for PrepareBlock. The erased rows are page rows, 64 to a block, so block 12 is expected
// as row 768.
struct PrepareCase {
  std::string name;
  int block;
  bool eraseFails;
  bool expectedResult;
  std::vector<std::uint32_t> expectedErasedRows;
};

void PrintTo(const PrepareCase& row, std::ostream* out) { *out << row.name; }

class Prepare : public ::testing::TestWithParam<PrepareCase> {};

// Preparing any block clears its map entry, but the flash is erased just when the block is the
// first of its group, as one erase covers all four blocks. Blocks must therefore be prepared from
// the start of a group upward.
TEST_P(Prepare, ClearsEntryAndErasesGroupAtItsStart) {
  const PrepareCase& row = GetParam();
  FakeFlashPages pages;
  if (row.eraseFails) pages.failCall = 0;
  ChipLayout layout(pages);
  layout.BlockMap().Set(row.block, Allocated(3));
  EXPECT_EQ(layout.PrepareBlock(row.block), row.expectedResult);
  EXPECT_EQ(pages.Rows(FakeFlashPages::Op::Erase), row.expectedErasedRows);
  // The map has no entry for block 16384, so the check is left out for the row outside the chip.
  if (row.block < 16384) {
    EXPECT_TRUE(layout.BlockMap().IsFree(row.block));
  }
}

// Blocks 12, 100 and 16380 are multiples of four and erase; 13 and 16383 are not, and succeed
// without touching the flash. A failed erase at 100 still appears among the rows and still clears
// the entry, so the result is the sole sign of failure. A block outside the chip fails without an
// erase.
INSTANTIATE_TEST_SUITE_P(ChipLayout, Prepare,
                         ::testing::Values(PrepareCase{"GroupStartErases", 12, false, true, {768}},
                                           PrepareCase{"InsideGroupDoesNotErase", 13, false, true, {}},
                                           PrepareCase{"LastBlockOfChip", 16383, false, true, {}},
                                           PrepareCase{"LastGroup", 16380, false, true, {16380u * 64}},
                                           PrepareCase{"FailedEraseStillClearsEntry", 100, true, false, {6400}},
                                           PrepareCase{"OutsideChip", 16384, false, false, {}}),
                         [](const auto& info) { return info.param.name; });

TEST(ChipLayout, FreeSpaceHint) {
  // A frame takes two blocks, so 16372 blocks give 8186 frames. The percentage is cut, not
  // rounded: 16372 of 16384 is 99.9 and shows as 99.
  EXPECT_EQ(ChipLayout::FreeSpaceHint(16372), "99% (8186 frames free)");
  EXPECT_EQ(ChipLayout::FreeSpaceHint(16384), "100% (8192 frames free)");
  // About 0.98 percent, shown as 0 although 80 frames still fit.
  EXPECT_EQ(ChipLayout::FreeSpaceHint(160), "0% (80 frames free)");
  EXPECT_EQ(ChipLayout::FreeSpaceHint(0), "0% (0 frames free)");
}

}  // namespace
}  // namespace zantor::hd
