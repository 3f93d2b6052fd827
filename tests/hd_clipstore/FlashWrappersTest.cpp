// The page wrappers: one message per failed read or write, none for an erase, the
// counters panel refreshed and events pumped after every successful operation.
#include "hd_clipstore/FlashWrappers.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "hd_memory/FakeHdExchange.h"
#include "platform/ScriptedOperator.h"

namespace zantor::hd {
namespace {

using platform::ScriptedOperator;
using testing::FakeHdExchange;
using Page = std::array<std::uint8_t, kPageBytes>;

// One wrapper call and what the operator should see of it. The messages are compared as a whole
// list, so a repeated or extra message fails the case too.
struct WrapperCase {
  std::string name;
  std::function<bool(FlashWrappers&)> operation;
  bool exchangesFail;
  std::vector<std::string> messages;
};

void PrintTo(const WrapperCase& row, std::ostream* out) { *out << row.name; }

class Wrappers : public ::testing::TestWithParam<WrapperCase> {
 protected:
  FakeHdExchange exchange_;
  VK_FLASH flash_{exchange_};
  ScriptedOperator op_;
  LinkCounters session_{};
  // Built from the members above, and members are initialised in declaration order, so it has to
  // stay last. The lambda reads session_ when it is called, which is how a counter changed later
  // in a test reaches the wrappers.
  FlashWrappers wrappers_{flash_, op_, [this] { return session_; }};
};

TEST_P(Wrappers, ReportOnceAndPumpOnSuccess) {
  const WrapperCase& row = GetParam();
  // Exchanges fail from index 0 on, so the operation meets a failure at its very first exchange.
  if (row.exchangesFail) exchange_.failFromExchange = 0;
  // Switched on beforehand so that the checks below can tell whether the wrapper put the default
  // cursor back.
  op_.SetWaitCursor(true);
  session_.SendFailures = 3;  // a counter moved: the panel shows it after a success
  EXPECT_EQ(row.operation(wrappers_), !row.exchangesFail);
  EXPECT_EQ(op_.Messages(), row.messages);
  if (row.exchangesFail) {
    EXPECT_EQ(op_.PumpCount(), 0);
    EXPECT_EQ(op_.StatusText(FlashWrappers::kCountersPanel), "");
    // The default cursor comes back with the message; an erase leaves that to its caller.
    EXPECT_EQ(op_.WaitCursor(), row.messages.empty());
  } else {
    EXPECT_EQ(op_.PumpCount(), 1);
    EXPECT_EQ(op_.StatusText(FlashWrappers::kCountersPanel), " C-0    S-3    R-0    B-0");
    EXPECT_TRUE(op_.WaitCursor());
  }
}

INSTANTIATE_TEST_SUITE_P(
    FlashWrappers, Wrappers,
    ::testing::Values(
        WrapperCase{"ReadFlashPage", [](FlashWrappers& w) { Page p{}; return w.ReadFlashPage(p, 769, true); }, false, {}},
        WrapperCase{"ReadFlashPageFails", [](FlashWrappers& w) { Page p{}; return w.ReadFlashPage(p, 769, true); }, true,
                    {"Read error. Try again."}},
        WrapperCase{"WriteFlashPage", [](FlashWrappers& w) { Page p{}; return w.WriteFlashPage(p, 256, false); }, false,
                    {}},
        WrapperCase{"WriteFlashPageFails", [](FlashWrappers& w) { Page p{}; return w.WriteFlashPage(p, 256, false); },
                    true, {"Write error. Try again."}},
        WrapperCase{"ErasePages", [](FlashWrappers& w) { return w.ErasePages(768); }, false, {}},
        WrapperCase{"ErasePagesFailsQuietly", [](FlashWrappers& w) { return w.ErasePages(768); }, true, {}}),
    [](const auto& info) { return info.param.name; });

// With the code requested, the write encodes the caller's buffer in place, so coded changes while
// raw stays equal to data. The empty counter source passed here does not stop the writes from
// succeeding.
TEST(FlashWrappers, ReadAndWriteUseThePageCodeWhenAsked) {
  FakeHdExchange exchange;
  VK_FLASH flash(exchange);
  ScriptedOperator op;
  FlashWrappers wrappers(flash, op, {});
  Page data{};
  data[0] = 0x01;
  Page coded = data;
  ASSERT_TRUE(wrappers.WriteFlashPage(coded, 5, true));
  EXPECT_EQ(coded[8], 0x03) << "check byte of a group holding data bit 0";
  Page raw = data;
  ASSERT_TRUE(wrappers.WriteFlashPage(raw, 6, false));
  EXPECT_EQ(raw, data);
}

TEST(FlashWrappers, CountersPanelChangesOnlyWhenACounterChanges) {
  FakeHdExchange exchange;
  // Every read returns the coded image of a zero page with data bit 0 of group 0 set:
  // one repaired bit per coded page read.
  int pieces = 0;
  // One-byte reads are answered with 0xE0. A page arrives as eight pieces of 1024 bytes, and only
  // the first of each eight gets the set bit. A page really holding that bit would have 0x03 in
  // byte 8; here that byte is 0, so decoding repairs the bit.
  exchange.readReply = [&](std::uint8_t, std::size_t size) -> std::optional<std::vector<std::uint8_t>> {
    std::vector<std::uint8_t> piece(size, 0);
    if (size == 1) piece[0] = 0xE0;
    if (size == 1024 && pieces++ % 8 == 0) piece[0] = 0x01;
    return piece;
  };
  VK_FLASH flash(exchange);
  ScriptedOperator op;
  LinkCounters session{};
  FlashWrappers wrappers(flash, op, [&] { return session; });
  Page page{};

  struct Step {
    const char* name;
    std::function<void()> change;
    std::function<bool()> operation;
    std::string panel;  // "" = left as it was
  };
  // The order matters, because session and the repaired-bit count carry over from step to step:
  // the last text still shows C-1 and B-1 from earlier steps. The first step shows that counters
  // at zero count as unchanged.
  const std::vector<Step> steps{
      {"AllZeroShowsNothing", [] {}, [&] { return wrappers.ErasePages(0); }, ""},
      {"PingConfirm", [&] { session.PingConfirms = 1; }, [&] { return wrappers.ErasePages(0); },
       " C-1    S-0    R-0    B-0"},
      {"Unchanged", [] {}, [&] { return wrappers.ErasePages(0); }, ""},
      {"RepairedBit", [] {}, [&] { return wrappers.ReadFlashPage(page, 3, true); }, " C-1    S-0    R-0    B-1"},
      {"RawReadRepairsNothing", [] {}, [&] { return wrappers.ReadFlashPage(page, 3, false); }, ""},
      {"ReadFailures", [&] { session.ReadFailures = 2; }, [&] { return wrappers.ErasePages(0); },
       " C-1    S-0    R-2    B-1"},
  };
  for (const Step& step : steps) {
    // A marker text separates a panel that was left alone from one rewritten with the same
    // counters.
    op.SetStatusText(FlashWrappers::kCountersPanel, "untouched");
    step.change();
    // Stops at the first failure, since later steps build on the counts of earlier ones.
    ASSERT_TRUE(step.operation()) << step.name;
    EXPECT_EQ(op.StatusText(FlashWrappers::kCountersPanel), step.panel.empty() ? "untouched" : step.panel)
        << step.name;
  }
  // Two pages were read with the same set bit, but only the read with the check counts a repair.
  EXPECT_EQ(flash.CorrectedBits(), 1);
}

TEST(FlashWrappers, ClaimAndReleaseSwitchTheActiveBitAndIgnoreFailures) {
  FakeHdExchange exchange;
  VK_FLASH flash(exchange);
  ScriptedOperator op;
  FlashWrappers wrappers(flash, op, {});
  wrappers.ReleaseFlash();
  wrappers.ClaimFlash();
  // Exchange indices start at 0 and each switch takes one exchange, so this makes the third call,
  // the second release, fail.
  exchange.failFromExchange = 2;
  wrappers.ReleaseFlash();
  const auto lists = exchange.Writes(wire::Command::NandCycles);
  // The failed release is still recorded as a write. The two payloads below differ only in their
  // third byte, 0 for release and 1 for claim.
  ASSERT_EQ(lists.size(), 3u);
  EXPECT_EQ(lists[0].payload, (std::vector<std::uint8_t>{0x01, 0x00, 0x00, 0x00}));
  EXPECT_EQ(lists[1].payload, (std::vector<std::uint8_t>{0x01, 0x00, 0x01, 0x00}));
  // Unlike the page operations, switching neither reports a failure nor pumps events after a
  // success.
  EXPECT_TRUE(op.Messages().empty());
  EXPECT_EQ(op.PumpCount(), 0);
}

}  // namespace
}  // namespace zantor::hd
