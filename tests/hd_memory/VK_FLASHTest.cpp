#include "hd_memory/VK_FLASH.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "hd_memory/FakeHdExchange.h"
#include "codec/HammingCodec.h"

namespace zantor {
namespace {

using testing::ExchangeCall;
using testing::FakeHdExchange;
using Bytes = std::vector<std::uint8_t>;
using Page = std::array<std::uint8_t, VK_FLASH::kPageBytes>;
using Kind = ExchangeCall::Kind;

constexpr std::uint8_t kCycles = wire::Command::NandCycles;
constexpr std::uint8_t kData = wire::Command::NandData;

Page RandomPage(std::uint32_t seed) {
  std::mt19937 random(seed);
  Page page;
  for (auto& byte : page) byte = static_cast<std::uint8_t>(random());
  return page;
}

// ---- Cycle lists: the exact bytes of the first 0x87 list of an operation ----

struct CycleCase {
  std::string name;
  std::function<void(VK_FLASH&)> operation;
  Bytes firstList;  // header, then the pairs
};

void PrintTo(const CycleCase& row, std::ostream* out) { *out << row.name; }

class CycleBytes : public ::testing::TestWithParam<CycleCase> {};

TEST_P(CycleBytes, FirstListCarriesHeaderAndPairs) {
  FakeHdExchange exchange;
  VK_FLASH flash(exchange);
  GetParam().operation(flash);
  const auto lists = exchange.Writes(kCycles);
  ASSERT_FALSE(lists.empty());
  EXPECT_FALSE(lists.front().hasAddressBlock);
  EXPECT_EQ(lists.front().payload, GetParam().firstList);
}

INSTANTIATE_TEST_SUITE_P(
    VK_FLASH, CycleBytes,
    ::testing::Values(
        CycleCase{"ReadPageRow12345",
                  [](VK_FLASH& f) {
                    Page page{};
                    f.ReadPage(page, 0x12345, false);
                  },
                  {0x01, 0x00, 0x01, 0x00,  // chip 0, active, not busy
                   1, 0x00, 2, 0x00, 2, 0x00, 2, 0x45, 2, 0x23, 2, 0x01, 1, 0x30}},
        CycleCase{"EraseBlockIsBusy",
                  [](VK_FLASH& f) { f.EraseBlock(0x0ABCDE); },
                  {0x01, 0x00, 0x03, 0x00,  // active and busy
                   1, 0x60, 2, 0xDE, 2, 0xBC, 2, 0x0A, 1, 0xD0}},
        CycleCase{"ProgramPageAddressList",
                  [](VK_FLASH& f) {
                    Page page{};
                    f.ProgramPage(page, 0x0FFFFF, false);
                  },
                  {0x01, 0x00, 0x01, 0x00, 1, 0x80, 2, 0x00, 2, 0x00, 2, 0xFF, 2, 0xFF, 2, 0x0F}},
        CycleCase{"ReadStatus", [](VK_FLASH& f) { f.ReadStatus(); }, {0x01, 0x00, 0x01, 0x00, 1, 0x70}},
        CycleCase{"SelectChip3", [](VK_FLASH& f) { f.SelectChip(3); }, {0x04, 0x00, 0x01, 0x00}},
        CycleCase{"SelectChip11", [](VK_FLASH& f) { f.SelectChip(11); }, {0x0C, 0x00, 0x01, 0x00}},
        CycleCase{"SetChipInactive", [](VK_FLASH& f) { f.SetChipActive(false); }, {0x01, 0x00, 0x00, 0x00}}),

    [](const auto& info) { return info.param.name; });

// The header remembers chip and active bit for every later list; the busy bit follows
// each list's own confirm cycle.
TEST(VK_FLASH, HeaderStateCarriesIntoLaterLists) {
  FakeHdExchange exchange;
  VK_FLASH flash(exchange);
  ASSERT_TRUE(flash.SelectChip(7));
  ASSERT_TRUE(flash.SetChipActive(false));
  ASSERT_TRUE(flash.EraseBlock(0x100));
  const auto lists = exchange.Writes(kCycles);
  ASSERT_EQ(lists.size(), 4u);  // select, inactive, erase list, status list
  EXPECT_EQ(lists[2].payload, (Bytes{0x08, 0x00, 0x02, 0x00, 1, 0x60, 2, 0x00, 2, 0x01, 2, 0x00, 1, 0xD0}));
  EXPECT_EQ(lists[3].payload, (Bytes{0x08, 0x00, 0x00, 0x00, 1, 0x70}));
  EXPECT_EQ(flash.Header().Chip(), 7);
  EXPECT_FALSE(flash.Header().Active());
}

// ---- Status test ----

struct StatusCase {
  std::uint8_t status;
  bool passes;
};

void PrintTo(const StatusCase& row, std::ostream* out) { *out << "status " << int(row.status); }

class StatusTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusTest, ProgramPassesOnlyOnReadyWithoutFailure) {
  const StatusCase row = GetParam();
  EXPECT_EQ(VK_FLASH::StatusPasses(row.status), row.passes);

  // The same verdict through a program whose every poll answers this status.
  FakeHdExchange exchange;
  exchange.readReply = [&](std::uint8_t, std::size_t size) -> std::optional<Bytes> { return Bytes(size, row.status); };
  VK_FLASH flash(exchange);
  Page page{};
  EXPECT_EQ(flash.ProgramPage(page, 5, false), row.passes);
}

INSTANTIATE_TEST_SUITE_P(VK_FLASH, StatusTest,
                         ::testing::Values(StatusCase{0xE0, true}, StatusCase{0xE1, false},
                                           StatusCase{0x60, true}, StatusCase{0xE2, false},
                                           StatusCase{0xC0, false}, StatusCase{0xA0, false},
                                           StatusCase{0x7C, true}, StatusCase{0xFF, false},
                                           StatusCase{0x00, false}),
                         [](const auto& info) {
                           char name[16];
                           std::snprintf(name, sizeof name, "Status%02X", info.param.status);
                           return std::string(name);
                         });

// ---- Whole sequences ----

TEST(VK_FLASH, ReadPageSequenceAssemblesEightPieces) {
  const Page stored = RandomPage(1);
  FakeHdExchange exchange;
  std::size_t served = 0;
  exchange.readReply = [&](std::uint8_t command, std::size_t size) -> std::optional<Bytes> {
    EXPECT_EQ(command, kData);
    Bytes piece(stored.begin() + served, stored.begin() + served + size);
    served += size;
    return piece;
  };
  VK_FLASH flash(exchange);
  Page page{};
  ASSERT_TRUE(flash.ReadPage(page, 0x12345, false));
  EXPECT_EQ(page, stored);

  ASSERT_EQ(exchange.calls.size(), 10u);
  EXPECT_EQ(exchange.calls[0].kind, Kind::Write);
  // The chip loads the page into its register before the data is fetched.
  EXPECT_EQ(exchange.calls[1].kind, Kind::DelayShort);
  for (int i = 2; i < 10; ++i) {
    EXPECT_EQ(exchange.calls[i].kind, Kind::Read);
    EXPECT_EQ(exchange.calls[i].readSize, 1024u);
  }
}

TEST(VK_FLASH, ProgramPageSequence) {
  const Page data = RandomPage(2);
  FakeHdExchange exchange;
  VK_FLASH flash(exchange);
  Page page = data;
  ASSERT_TRUE(flash.ProgramPage(page, 0x40, false));
  EXPECT_EQ(page, data) << "without the code the buffer is sent unchanged";

  // Address list, 8 data pieces, confirm list, status list, status byte.
  ASSERT_EQ(exchange.calls.size(), 12u);
  Bytes sent;
  for (int i = 1; i <= 8; ++i) {
    ASSERT_EQ(exchange.calls[i].kind, Kind::Write);
    EXPECT_EQ(exchange.calls[i].command, kData);
    EXPECT_FALSE(exchange.calls[i].hasAddressBlock);
    sent.insert(sent.end(), exchange.calls[i].payload.begin(), exchange.calls[i].payload.end());
  }
  EXPECT_EQ(sent, Bytes(data.begin(), data.end()));
  EXPECT_EQ(exchange.calls[9].payload, (Bytes{0x01, 0x00, 0x03, 0x00, 1, 0x10}));
  EXPECT_EQ(exchange.calls[10].payload, (Bytes{0x01, 0x00, 0x01, 0x00, 1, 0x70}));
  EXPECT_EQ(exchange.calls[11].kind, Kind::Read);
  EXPECT_EQ(exchange.calls[11].command, kData);
  EXPECT_EQ(exchange.calls[11].readSize, 1u);
}

TEST(VK_FLASH, ProgramPageWithCodeLeavesCodedPageInCallersBuffer) {
  const Page data = RandomPage(3);
  Page coded = data;
  HammingCodec::EncodePage(coded);

  FakeHdExchange exchange;
  VK_FLASH flash(exchange);
  Page page = data;
  ASSERT_TRUE(flash.ProgramPage(page, 0x41, true));
  EXPECT_EQ(page, coded);
  Bytes sent;
  for (const auto& call : exchange.Writes(kData)) sent.insert(sent.end(), call.payload.begin(), call.payload.end());
  EXPECT_EQ(sent, Bytes(coded.begin(), coded.end()));
}

// Program with the code, flip bits on the way back, read with the code.
TEST(VK_FLASH, CodedPageComesBackExactThroughBitFlips) {
  Page data = RandomPage(4);
  std::fill(data.begin() + HammingCodec::kDataBytes, data.end(), 0);  // what a coded page can carry

  FakeHdExchange exchange;
  Bytes programmed;
  exchange.onWrite = [&](std::uint8_t command, const Bytes& payload) {
    if (command == kData) programmed.insert(programmed.end(), payload.begin(), payload.end());
  };
  VK_FLASH flash(exchange);
  Page page = data;
  ASSERT_TRUE(flash.ProgramPage(page, 0x80, true));
  ASSERT_EQ(programmed.size(), VK_FLASH::kPageBytes);

  // One flipped bit in each of several groups: data bits and one check bit.
  struct Flip {
    std::size_t byte;
    int bit;
    bool counted;  // a flipped check bit is recognised but repairs no data bit
  };
  const std::vector<Flip> flips{{0, 0, true}, {9 * 5 + 3, 7, true}, {9 * 100 + 7, 2, true},
                                {9 * 909 + 4, 5, true}, {9 * 300 + 8, 3, false}};
  for (const Flip& f : flips) programmed[f.byte] ^= static_cast<std::uint8_t>(1u << f.bit);

  std::size_t served = 0;
  exchange.readReply = [&](std::uint8_t, std::size_t size) -> std::optional<Bytes> {
    Bytes piece(programmed.begin() + served, programmed.begin() + served + size);
    served += size;
    return piece;
  };
  Page back{};
  ASSERT_TRUE(flash.ReadPage(back, 0x80, true));
  EXPECT_EQ(back, data);
  EXPECT_EQ(flash.CorrectedBits(), 4);
}

// A program in doubt (the session is unsure of its link) is read back. What the read-back
// shows, against what the program counts as.
TEST(VK_FLASH, ProgramInDoubtCountsByTheDataItsCodeGives) {
  struct Case {
    const char* name;
    bool coded;
    std::vector<std::size_t> flippedBits;  // bit index in the page as every read-back shows it
    bool stored;
  };
  const std::vector<Case> cases{
      {"coded, as sent", true, {}, true},
      {"coded, one data bit flipped in the read", true, {8 * 9 * 40 + 3}, true},
      {"coded, one check bit flipped in the read", true, {8 * (9 * 7 + 8) + 1}, true},
      {"coded, two bits of one group wrong", true, {8 * 9 * 2 + 1, 8 * 9 * 2 + 12}, false},
      {"raw, as sent", false, {}, true},
      {"raw, one bit wrong in every read", false, {5000 * 8}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHdExchange exchange;
    exchange.unsure = true;
    Bytes programmed;
    exchange.onWrite = [&](std::uint8_t command, const Bytes& payload) {
      if (command == kData) programmed.insert(programmed.end(), payload.begin(), payload.end());
    };
    std::size_t served = 0;
    exchange.readReply = [&](std::uint8_t, std::size_t size) -> std::optional<Bytes> {
      if (size == 1) return Bytes{0xE0};
      Bytes piece(size);
      for (std::size_t i = 0; i < size; ++i) {
        const std::size_t at = (served + i) % VK_FLASH::kPageBytes;
        piece[i] = programmed.at(at);
        for (const std::size_t bit : c.flippedBits)
          if (bit / 8 == at) piece[i] ^= static_cast<std::uint8_t>(1u << (bit % 8));
      }
      served += size;
      return piece;
    };
    VK_FLASH flash(exchange);
    Page page = RandomPage(11);
    EXPECT_EQ(flash.ProgramPage(page, 0x40, c.coded), c.stored);
  }
}

TEST(VK_FLASH, StatusPollingStopsAtLimits) {
  struct Case {
    const char* name;
    std::function<bool(VK_FLASH&)> operation;
    int notReadyPolls;  // polls answering "busy" before "ready"
    bool ok;
    int statusReads;
  };
  const std::vector<Case> cases{
      {"ProgramReadyOnThirdPoll", [](VK_FLASH& f) { Page p{}; return f.ProgramPage(p, 1, false); }, 2, true, 3},
      {"ProgramNeverReady", [](VK_FLASH& f) { Page p{}; return f.ProgramPage(p, 1, false); }, 1000, false, 30},
      {"EraseReadyOnPoll999", [](VK_FLASH& f) { return f.EraseBlock(256); }, 998, true, 999},
      {"EraseNeverReady", [](VK_FLASH& f) { return f.EraseBlock(256); }, 5000, false, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHdExchange exchange;
    int polls = 0;
    exchange.readReply = [&](std::uint8_t, std::size_t) -> std::optional<Bytes> {
      return Bytes{static_cast<std::uint8_t>(polls++ < c.notReadyPolls ? 0x80 : 0xE0)};
    };
    VK_FLASH flash(exchange);
    EXPECT_EQ(c.operation(flash), c.ok);
    EXPECT_EQ(exchange.Count(Kind::Read), c.statusReads);
    // A short pause after every poll that did not pass.
    EXPECT_EQ(exchange.Count(Kind::DelayShort), c.ok ? c.statusReads - 1 : c.statusReads);
  }
}

// A failed exchange ends the operation with false. Two exceptions: a page read, or a
// page register load, that lost an exchange starts over from its first command (reads
// are repeatable, and the program command clears the page register), up to their
// attempts; and status polling, where one lost poll is polled again and only
// kStatusExchangeFailures failed polls in a row end it (a silent link is not polled a
// thousand times more).
TEST(VK_FLASH, FailedExchangeEndsOperation) {
  struct Case {
    const char* name;
    std::function<bool(VK_FLASH&)> operation;
    int exchangesWhenAllWork;
    int startsOverBelow;      // exchanges before this one, lost, start the operation over
    int startsOverAttempts;   // how often it starts, on a link that is gone
    int firstStatusExchange;  // exchangesWhenAllWork when the operation polls no status
  };
  const std::vector<Case> cases{
      {"ReadPage", [](VK_FLASH& f) { Page p{}; return f.ReadPage(p, 9, true); }, 9, 9, VK_FLASH::kPageReadAttempts, 9},
      {"ProgramPage", [](VK_FLASH& f) { Page p{}; return f.ProgramPage(p, 9, true); }, 12, 9,
       VK_FLASH::kPageLoadAttempts, 10},
      {"EraseBlock", [](VK_FLASH& f) { return f.EraseBlock(9); }, 3, 0, 1, 1},
      {"SelectChip", [](VK_FLASH& f) { return f.SelectChip(2); }, 1, 0, 1, 1},
      {"SetChipActive", [](VK_FLASH& f) { return f.SetChipActive(true); }, 1, 0, 1, 1},
  };
  for (const Case& c : cases) {
    {
      FakeHdExchange exchange;
      VK_FLASH flash(exchange);
      ASSERT_TRUE(c.operation(flash)) << c.name;
      ASSERT_EQ(exchange.exchanges, c.exchangesWhenAllWork) << c.name;
    }
    for (int failing = 0; failing < c.exchangesWhenAllWork; ++failing) {
      SCOPED_TRACE(std::string(c.name) + " failing exchange " + std::to_string(failing));
      FakeHdExchange exchange;
      exchange.failExchange = failing;
      VK_FLASH flash(exchange);
      if (failing < c.startsOverBelow) {
        EXPECT_TRUE(c.operation(flash)) << "started over";
        EXPECT_EQ(exchange.exchanges, failing + 1 + c.exchangesWhenAllWork);
      } else if (failing < c.firstStatusExchange) {
        EXPECT_FALSE(c.operation(flash));
        EXPECT_EQ(exchange.exchanges, failing + 1);
      } else {
        EXPECT_TRUE(c.operation(flash)) << "one lost status exchange is polled again";
      }
    }
    {
      SCOPED_TRACE(std::string(c.name) + " link gone");
      FakeHdExchange exchange;
      exchange.failFromExchange = 0;
      VK_FLASH flash(exchange);
      EXPECT_FALSE(c.operation(flash));
      EXPECT_EQ(exchange.exchanges, c.startsOverAttempts);
    }
    if (c.firstStatusExchange == c.exchangesWhenAllWork) continue;
    SCOPED_TRACE(std::string(c.name) + " link gone while polling");
    FakeHdExchange exchange;
    exchange.failFromExchange = c.firstStatusExchange;
    VK_FLASH flash(exchange);
    EXPECT_FALSE(c.operation(flash));
    // Each failed poll ends at its cycle list.
    EXPECT_EQ(exchange.exchanges, c.firstStatusExchange + VK_FLASH::kStatusExchangeFailures);
  }
}

// The busy bit belongs to the list whose confirm starts a program or erase; a header sent
// alone afterwards never carries it, whether the confirm went through or not.
TEST(VK_FLASH, BusyBitNeverOutlivesItsList) {
  struct Case {
    const char* name;
    int failExchange;  // -1: none
  };
  for (const Case& c : {Case{"ConfirmFailed", 9}, Case{"ConfirmAccepted", -1}, Case{"StatusPollLost", 10}}) {
    SCOPED_TRACE(c.name);
    FakeHdExchange exchange;
    exchange.failExchange = c.failExchange;
    VK_FLASH flash(exchange);
    Page page{};
    flash.ProgramPage(page, 1, false);
    ASSERT_TRUE(flash.SelectChip(3));
    ASSERT_TRUE(flash.SetChipActive(false));
    const auto lists = exchange.Writes(kCycles);
    ASSERT_GE(lists.size(), 2u);
    EXPECT_EQ(lists[lists.size() - 2].payload, (Bytes{0x04, 0x00, 0x01, 0x00}));
    EXPECT_EQ(lists.back().payload, (Bytes{0x04, 0x00, 0x00, 0x00}));
    EXPECT_FALSE(flash.Header().Busy());
  }
}

TEST(VK_FLASH, ReadStatusIsZeroOnFailedExchange) {
  for (int failing : {0, 1}) {
    FakeHdExchange exchange;
    exchange.failExchange = failing;
    exchange.readReply = [](std::uint8_t, std::size_t) -> std::optional<Bytes> { return Bytes{0xE0}; };
    VK_FLASH flash(exchange);
    EXPECT_EQ(flash.ReadStatus(), 0) << "failing exchange " << failing;
  }
}

TEST(VK_FLASH, RowsBeyondThreeAddressCyclesAreRefused) {
  FakeHdExchange exchange;
  VK_FLASH flash(exchange);
  Page page{};
  EXPECT_FALSE(flash.ReadPage(page, 0x01000000, false));
  EXPECT_FALSE(flash.ProgramPage(page, 0x01000000, false));
  EXPECT_FALSE(flash.EraseBlock(0x01000000));
  EXPECT_TRUE(exchange.calls.empty());
}

// ---- The list builder ----

TEST(VK_FLASH_CYCLE, IncompleteListIsNotSent) {
  FakeHdExchange exchange;
  CycleHeader header;
  VK_FLASH_CYCLE cycle(exchange, header);
  cycle.Begin(3);
  cycle.Add(CycleKind::Command, 0x70);
  EXPECT_FALSE(cycle.Flush(false));
  EXPECT_TRUE(exchange.calls.empty());
  EXPECT_EQ(cycle.Capacity(), 0) << "a flush drops the list either way";
}

TEST(VK_FLASH_CYCLE, PairsBeyondAnnouncedCountAreIgnored) {
  FakeHdExchange exchange;
  CycleHeader header;
  VK_FLASH_CYCLE cycle(exchange, header);
  cycle.Begin(1);
  cycle.Add(CycleKind::Command, 0x70);
  cycle.Add(CycleKind::Command, 0xFF);
  EXPECT_EQ(cycle.Count(), 1);
  ASSERT_TRUE(cycle.Flush(true));
  ASSERT_EQ(exchange.calls.size(), 1u);
  EXPECT_EQ(exchange.calls[0].payload, (Bytes{0x01, 0x00, 0x03, 0x00, 1, 0x70}));
}

TEST(VK_FLASH_CYCLE, LongestListFillsOneRequest) {
  FakeHdExchange exchange;
  CycleHeader header;
  VK_FLASH_CYCLE cycle(exchange, header);
  for (int n : {VK_FLASH_CYCLE::kMaxPairs, VK_FLASH_CYCLE::kMaxPairs + 1}) {
    exchange.calls.clear();
    cycle.Begin(n);
    for (int i = 0; i < n; ++i) cycle.Add(CycleKind::Address, static_cast<std::uint8_t>(i));
    EXPECT_EQ(cycle.Flush(false), n == VK_FLASH_CYCLE::kMaxPairs) << n << " pairs";
    if (n == VK_FLASH_CYCLE::kMaxPairs) {
      ASSERT_EQ(exchange.calls.size(), 1u);
      EXPECT_EQ(exchange.calls[0].payload.size(), wire::kMaxPayload);
    } else {
      EXPECT_TRUE(exchange.calls.empty());
    }
  }
}

}  // namespace
}  // namespace zantor
