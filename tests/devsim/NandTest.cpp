// NAND through cycle lists (0x87) and data (0x88): read, program, erase, status, ID.
#include <gtest/gtest.h>

#include "devsim/Fixture.h"

namespace zantor::devsim::testing {
namespace {

using wire::Generation;
using Nand = BothGenerations;

// A whole page of 0xFF, which is what a row reads as before it is programmed and after its block
// is erased. Comparing with it checks the length of the reply as well as its bytes.
const Bytes kErased(kPageSize, 0xFF);

// Host() goes over the wire, while Sim() looks straight into the simulated flash. Checking a page
// through both separates a page that was stored wrongly from one that was sent back wrongly.
TEST_P(Nand, ErasedPagesReadAsFFAndProgrammedPagesReadBack) {
  EXPECT_EQ(Host().ReadPage(0, 1000), kErased);
  const Bytes page = PatternPage(1);
  EXPECT_EQ(Host().ProgramPage(3, 0x12345, page), kStatusReady);
  EXPECT_EQ(Host().ReadPage(3, 0x12345), page);
  EXPECT_EQ(Sim().ReadPage(3, 0x12345), page);
  EXPECT_EQ(Sim().ProgrammedRows(3), (std::vector<std::uint32_t>{0x12345}));
  EXPECT_TRUE(Sim().ProgrammedRows(4).empty()) << "chips are separate";
  EXPECT_EQ(Host().ReadPage(4, 0x12345), kErased);
  // Both counters at zero show that the cycle lists behind ReadPage and ProgramPage were in a
  // valid order and that their busy flags matched the last cycle.
  EXPECT_EQ(Sim().GetCounters().nandSequenceErrors, 0u);
  EXPECT_EQ(Sim().GetCounters().busyFlagMismatches, 0u);
}

TEST_P(Nand, LastRowOfTheChipWorksAndTheFirstRowPastItFails) {
  // Rows count from 0, so kRowsPerChip itself is the first row that does not exist.
  const std::uint32_t last = kRowsPerChip - 1;
  EXPECT_EQ(Host().ProgramPage(0, last, PatternPage(2)), kStatusReady);
  EXPECT_EQ(Host().ReadPage(0, last), PatternPage(2));
  EXPECT_EQ(Host().ProgramPage(0, kRowsPerChip, PatternPage(2)), kStatusFailed);
  EXPECT_EQ(Host().EraseBlockAt(0, kRowsPerChip), kStatusFailed);
  // The refused program must leave no trace: it may not wrap round to row 0 or appear under its
  // own number.
  EXPECT_EQ(Sim().ProgrammedRows(0), (std::vector<std::uint32_t>{last}));
}

TEST_P(Nand, ProgrammingAPageThatIsNotErasedIsAFaultAndOnlyClearsBits) {
  const Bytes first(kPageSize, 0xF0);
  const Bytes second(kPageSize, 0x3C);
  ASSERT_EQ(Host().ProgramPage(2, 300, first), kStatusReady);
  // The page already holds data, so the device reports failure, yet it still applies the new
  // bytes. 0xF0 & 0x3C gives 0x30: a program can turn 1 bits into 0 but not back, which takes an
  // erase.
  EXPECT_EQ(Host().ProgramPage(2, 300, second), kStatusFailed);
  EXPECT_EQ(Host().ReadPage(2, 300), Bytes(kPageSize, 0x30)) << "stored &= data";
  EXPECT_EQ(Sim().ProgramFaults(), (std::vector<ProgramFault>{{2, 300}}));
  EXPECT_EQ(Sim().GetCounters().programNotErased, 1u);
  // After an erase the same page programs cleanly again.
  ASSERT_EQ(Host().EraseBlockAt(2, 300), kStatusReady);
  EXPECT_EQ(Host().ProgramPage(2, 300, second), kStatusReady);
  EXPECT_EQ(Host().ReadPage(2, 300), second);
  // The three are the first program, the refused one and the one after the erase.
  EXPECT_EQ(Sim().GetCounters().pagesProgrammed, 3u) << "the refused program counts as carried out";
}

TEST_P(Nand, EraseClearsExactlyTheBlockHoldingTheRow) {
  const std::uint32_t block5 = 5 * kPagesPerBlock;
  // The rows sit on both sides of each block edge. With 256 pages to a block, block 5 runs from
  // row 1280 to row 1535, so 1279 and 1536 belong to its neighbours and have to survive the erase.
  for (const std::uint32_t row : {block5 - 1, block5, block5 + 17, block5 + 255, block5 + 256})
    ASSERT_EQ(Host().ProgramPage(1, row, PatternPage(static_cast<std::uint8_t>(row))), kStatusReady);
  EXPECT_EQ(Host().EraseBlockAt(1, block5 + 100), kStatusReady) << "any row of the block names it";
  EXPECT_EQ(Sim().ProgrammedRows(1), (std::vector<std::uint32_t>{block5 - 1, block5 + 256}));
  EXPECT_EQ(Host().ReadPage(1, block5 + 17), kErased);
}

TEST_P(Nand, BadBlocksFailToEraseAndKeepTheirPages) {
  FaultSettings faults;
  // The pair is chip, then block: block 7 of chip 2. With 256 pages to a block, the row used below
  // is 7 * 256 + 3 = 1795. A bad block can still be programmed and read; the fault shows at the
  // erase.
  faults.badBlocks = {{2, 7}};
  Sim().SetFaults(faults);
  const std::uint32_t row = 7 * kPagesPerBlock + 3;
  ASSERT_EQ(Host().ProgramPage(2, row, PatternPage(4)), kStatusReady);
  EXPECT_EQ(Host().EraseBlockAt(2, row), kStatusFailed);
  EXPECT_EQ(Host().ReadPage(2, row), PatternPage(4));
  EXPECT_EQ(Host().EraseBlockAt(3, row), kStatusReady) << "the same block of another chip is good";
  EXPECT_EQ(Host().EraseBlockAt(2, row + kPagesPerBlock), kStatusReady);
  EXPECT_EQ(Sim().GetCounters().eraseFailures, 1u);
  // The three are the refused erase, the one on chip 3 and the one in the next block of chip 2.
  // The refused one is counted in eraseFailures as well.
  EXPECT_EQ(Sim().GetCounters().blocksErased, 3u) << "the refused erase counts as carried out";
}

TEST_P(Nand, StatusReportsBusyForTheConfiguredPolls) {
  Sim().SetBusyPolls(2);
  // The erase goes out as a bare cycle list instead of through EraseBlockAt, so that the test
  // makes the status polls itself and can count them. Two configured polls give busy twice, then
  // ready for as long as the host asks.
  ASSERT_TRUE(Host().Cycles(0, true, true, EraseCycles(0)));
  EXPECT_EQ(Host().ReadStatus(0), kStatusBusy);
  EXPECT_EQ(Host().ReadStatus(0), kStatusBusy);
  EXPECT_EQ(Host().ReadStatus(0), kStatusReady);
  EXPECT_EQ(Host().ReadStatus(0), kStatusReady);
}

TEST_P(Nand, ReadIdGivesTheChipsIdBytes) {
  // The list has entries for chips 0 and 1. The last chip has none and is expected to answer with
  // the same bytes as kDefaultNandId.
  StartDevice(GetParam(), [](DeviceConfig& config) { config.nandIds = {kDefaultNandId, {0x2C, 0x64, 0x44, 0x32}}; });
  EXPECT_EQ(Host().ReadId(0), (Bytes{0x2C, 0x88, 0x04, 0x4B})) << "Micron maker code first";
  EXPECT_EQ(Host().ReadId(1), (Bytes{0x2C, 0x64, 0x44, 0x32}));
  EXPECT_EQ(Host().ReadId(ChipCount(GetParam()) - 1), (Bytes{0x2C, 0x88, 0x04, 0x4B}));
  // Status mode follows on the same chip afterwards.
  EXPECT_EQ(Host().ReadStatus(1), kStatusReady);
}

TEST_P(Nand, DataMovesThroughAColumnPointerThatPageCommandsReset) {
  // The page is put into the flash directly, so the column pointer is moved by nothing but the
  // reads under test.
  Sim().PokePage(0, 40, PatternPage(5));
  const Bytes page = PatternPage(5);
  ASSERT_TRUE(Host().Cycles(0, true, false, PageCycles(0x00, 40, 0x30)));
  // Two reads in a row return bytes 0 to 99 and then 100 to 199. The position is kept in the
  // device, not sent with the request.
  EXPECT_EQ(Host().NandRead(100), Bytes(page.begin(), page.begin() + 100));
  EXPECT_EQ(Host().NandRead(100), Bytes(page.begin() + 100, page.begin() + 200));
  ASSERT_TRUE(Host().Cycles(0, true, false, PageCycles(0x00, 40, 0x30)));
  EXPECT_EQ(Host().NandRead(10), Bytes(page.begin(), page.begin() + 10)) << "reloading resets the column";
  // Reading past the page gives FF.
  ASSERT_TRUE(Host().Cycles(0, true, false, PageCycles(0x00, 40, 0x30)));
  // Eight reads of 1024 bytes take the column to 8192, which is past the end of the page, so the
  // four bytes read next have nothing stored behind them.
  for (int piece = 0; piece < 8; ++piece) ASSERT_TRUE(Host().NandRead(1024));
  EXPECT_EQ(Host().NandRead(4), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST_P(Nand, CyclesForAnInactiveOrMissingChipDoNothing) {
  const Bytes page = PatternPage(6);
  struct Case {
    const char* name;
    int chip;
    bool active;
  };
  // Chips count from 0, so ChipCount() is the first number without a chip behind it.
  for (const Case& c : std::vector<Case>{{"inactive chip", 0, false}, {"no such chip", ChipCount(GetParam()), true}}) {
    const auto before = Sim().GetCounters().nandSequenceErrors;
    ASSERT_TRUE(Host().Cycles(c.chip, c.active, false, PageCycles(0x80, 8, std::nullopt))) << c.name;
    ASSERT_TRUE(Host().NandWrite(std::span(page).first(1024))) << c.name;
    ASSERT_TRUE(Host().Cycles(c.chip, c.active, true, {Cmd(0x10)})) << c.name;
    // Setup list, data write and confirm list add one error each. A list for a chip that cannot
    // take it counts once, however many cycles it holds.
    EXPECT_EQ(Sim().GetCounters().nandSequenceErrors, before + 3) << c.name;
  }
  // Every chip is searched, because a program sent to the wrong place could have landed on another
  // one.
  for (int chip = 0; chip < ChipCount(GetParam()); ++chip) EXPECT_TRUE(Sim().ProgrammedRows(chip).empty());
}

TEST_P(Nand, OutOfOrderCyclesAreCountedAndChangeNothing) {
  struct Case {
    const char* name;
    std::vector<Pair> pairs;
  };
  // Each list breaks the order in one way. Three addresses are too few for the read confirm 0x30,
  // two are too few for the erase confirm 0xD0, and a sixth address after 0x00 is one too many.
  const std::vector<Case> cases = {
      {"confirm without setup", {Cmd(0x10)}},
      {"read confirm with too few addresses", {Cmd(0x00), Addr(0), Addr(0), Addr(1), Cmd(0x30)}},
      {"erase confirm with two addresses", {Cmd(0x60), Addr(0), Addr(1), Cmd(0xD0)}},
      {"too many addresses", {Cmd(0x00), Addr(0), Addr(0), Addr(0), Addr(0), Addr(0), Addr(0)}},
      {"address without command", {Addr(3)}},
      {"unknown command", {Cmd(0x42)}},
      {"unknown cycle kind", {{3, 0x00}}},
  };
  for (const Case& c : cases) {
    const auto before = Sim().GetCounters().nandSequenceErrors;
    // The program and erase confirms, 0x10 and 0xD0, call for the busy flag. Deriving it from the
    // last pair keeps the flag correct, so that the order of the cycles is the one thing wrong
    // with the list.
    const bool busy = c.pairs.back() == Cmd(0x10) || c.pairs.back() == Cmd(0xD0);
    ASSERT_TRUE(Host().Cycles(0, true, busy, c.pairs)) << c.name;
    // The check asks for growth and not for an exact number, since a list may hold more than one
    // cycle that is out of place.
    EXPECT_GT(Sim().GetCounters().nandSequenceErrors, before) << c.name;
  }
  EXPECT_TRUE(Sim().ProgrammedRows(0).empty());
  EXPECT_EQ(Host().ProgramPage(0, 1, PatternPage(7)), kStatusReady) << "the chip recovers";
}

TEST_P(Nand, BusyFlagIsCheckedAgainstTheListsLastCycle) {
  ASSERT_TRUE(Host().Cycles(0, true, false, EraseCycles(0)));  // erase confirm, busy clear
  ASSERT_TRUE(Host().Cycles(0, true, true, {Cmd(0x70)}));      // status, busy set
  ASSERT_TRUE(Host().Cycles(0, true, true, {}));               // a header alone is not checked
  // A missing flag and a surplus flag count alike, one each. The third list has no last cycle to
  // compare with and adds nothing.
  EXPECT_EQ(Sim().GetCounters().busyFlagMismatches, 2u);
}

INSTANTIATE_TEST_SUITE_P(Devsim, Nand, ::testing::Values(Generation::HD, Generation::Plus), GenerationName);

}  // namespace
}  // namespace zantor::devsim::testing
