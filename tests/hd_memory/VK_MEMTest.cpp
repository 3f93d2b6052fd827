#include "hd_memory/VK_MEM.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "hd_memory/FakeHdExchange.h"

namespace zantor {
namespace {

using testing::ExchangeCall;
using testing::FakeHdExchange;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kRegister = wire::Command::Register;

// A cue on a link the session is unsure of: every register write is read back. Exchanges
// count from 0: 0 the strobe-1 write, then its read-back (1 address write, 2 read), ...
// What the device is taken to hold, and how many strobe-1 writes that may cost.
TEST(VK_MEM, RegisterWriteInDoubtIsMadeAgainOnlyWhenTheDeviceShowsOtherBytes) {
  struct Case {
    const char* name;
    std::vector<int> failing;  // exchanges that fail
    std::optional<Bytes> held;  // what a read-back returns; nothing: the device's copy
    int strobeOneWrites;
    bool cued;
  };
  const std::vector<Case> cases{
      {"read-back agrees", {}, std::nullopt, 1, true},
      {"read-back's address write lost twice", {1, 3}, std::nullopt, 1, true},
      {"every read-back lost", {1, 3, 5}, std::nullopt, 1, false},
      {"read-back reply lost once", {2}, std::nullopt, 1, true},
      {"device shows other bytes", {}, Bytes{0, 0}, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHdExchange exchange;
    exchange.unsure = true;
    exchange.failExchanges = c.failing;
    Bytes device(2, 0);
    exchange.onWrite = [&](std::uint8_t command, const Bytes& payload) {
      if (command == kRegister && payload.size() == 2) device = payload;
    };
    exchange.readReply = [&](std::uint8_t, std::size_t size) -> std::optional<Bytes> {
      Bytes back = c.held.value_or(device);
      back.resize(size);
      return back;
    };
    VK_MEM mem(exchange);
    EXPECT_EQ(mem.CueClip(0, 7), c.cued);
    int strobeOne = 0;
    for (const ExchangeCall& call : exchange.Writes(kRegister))
      strobeOne += call.payload == Bytes{7, 1} ? 1 : 0;
    EXPECT_EQ(strobeOne, c.strobeOneWrites);
  }
}

}  // namespace
}  // namespace zantor
