// Injected faults: lost, duplicated, shortened and delayed datagrams, bit flips, power cuts.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <bit>

#include "devsim/Fixture.h"

namespace zantor::devsim::testing {
namespace {

using wire::Generation;
using Faults = BothGenerations;

TEST(DevsimLoopbackSender, OnlyAddressesIn127Slash8Pass) {
  struct Case {
    const char* address;
    bool loopback;
  };
  for (const Case& c : std::vector<Case>{{"127.0.0.1", true},
                                         {"127.255.255.254", true},
                                         {"127.1.2.3", true},
                                         {"198.51.100.1", false},
                                         {"203.0.113.201", false},
                                         {"128.0.0.1", false},
                                         {"126.255.255.255", false},
                                         {"0.0.0.0", false}}) {
    in_addr address{};
    // inet_pton returns 1 only for a well-formed address and stores it in network byte order, with
    // the 127 first in memory.
    ASSERT_EQ(::inet_pton(AF_INET, c.address, &address), 1);
    EXPECT_EQ(DeviceSimulator::IsLoopbackSender(address), c.loopback) << c.address;
  }
}

TEST(DevsimLoopbackSender, ANonLoopbackBindAddressIsRefused) {
  DeviceConfig config;
  config.bindAddress = "203.0.113.201";
  DeviceSimulator sim(config);
  EXPECT_FALSE(sim.Start());
  EXPECT_NE(sim.LastError().find("loopback"), std::string::npos);
}

TEST_P(Faults, DroppedRequestsAreNeitherAnsweredNorExecuted) {
  Sim().DropNextIncoming(2);
  const auto block = wire::AddressBlock::At(50);
  // The two writes carry different values for the same register, so its content tells which of
  // them was executed.
  const Bytes lost1 = Host().MakeWrite(0x82, &block, Bytes{1});
  const Bytes lost2 = Host().MakeWrite(0x82, &block, Bytes{2});
  EXPECT_FALSE(Host().Exchange(lost1, kSilenceWaitMs));
  EXPECT_FALSE(Host().Exchange(lost2, kSilenceWaitMs));
  // Both drops are used up by now, so this request is answered; it reports the sequence number of
  // the last accepted write, 0 for none.
  EXPECT_EQ(Host().Status(), 0) << "no write accepted yet";
  EXPECT_EQ(Sim().Register(50), 0);
  EXPECT_TRUE(Host().Exchange(lost2)) << "the resend gets through";
  EXPECT_EQ(Sim().Register(50), 2);
  EXPECT_EQ(Sim().GetCounters().droppedIncoming, 2u);
}

TEST_P(Faults, ADroppedAcknowledgementLeavesTheWriteExecuted) {
  // The case the status request exists for: the host sees no ack, asks, and learns the
  // device has its write.
  Sim().DropNextOutgoing(1);
  const auto block = wire::AddressBlock::At(60);
  EXPECT_FALSE(Host().Exchange(Host().MakeWrite(0x82, &block, Bytes{9}), kSilenceWaitMs));
  // The status reply carries the sequence number of the write whose acknowledgement was lost,
  // which is how a host can tell that no resend is needed.
  EXPECT_EQ(Host().Status(), Host().Sequence());
  EXPECT_EQ(Sim().Register(60), 9);
  EXPECT_EQ(Sim().GetCounters().droppedOutgoing, 1u);
}

TEST_P(Faults, DuplicatedRepliesArriveTwice) {
  FaultSettings faults;
  faults.duplicateRate = 1.0;
  Sim().SetFaults(faults);
  // Leftover datagrams must go first, or one of them could be taken for the first or second copy.
  Host().Drain();
  Host().SendRaw(wire::kStatusRequest);
  const auto first = Host().Receive();
  const auto second = Host().Receive();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  EXPECT_FALSE(Host().Receive(kSilenceWaitMs));
  // Counts the replies that were doubled, not the datagrams sent.
  EXPECT_EQ(Sim().GetCounters().duplicated, 1u);
}

TEST_P(Faults, ShortenedReadRepliesAreOneByteShort) {
  FaultSettings faults;
  faults.shortenReadReplies = true;
  Sim().SetFaults(faults);
  const std::size_t length = wire::ReadReplyLength(GetParam(), 0x82, 16);
  const auto reply = Host().Exchange(Host().MakeRead(0x82, length));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->size(), length - 1);
  // An empty write to register 0 is enough to get an acknowledgement, and it shows that the fault
  // touches read replies only.
  const auto at0 = wire::AddressBlock::At(0);
  const auto ack = Host().Exchange(Host().MakeWrite(0x82, &at0, {}));
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->size(), wire::kAckSize) << "acks keep their size";
}

TEST_P(Faults, IgnoredStatusRequestsGetNoReply) {
  FaultSettings faults;
  faults.ignoreStatusRequests = true;
  Sim().SetFaults(faults);
  EXPECT_FALSE(Host().Exchange(wire::kStatusRequest, kSilenceWaitMs));
  EXPECT_TRUE(Host().WriteRegisters(3, Bytes{3}));
  EXPECT_EQ(Sim().GetCounters().statusIgnored, 1u);
}

TEST_P(Faults, AShareOfStatusRequestsGoesUnansweredAndNothingElse) {
  FaultSettings faults;
  faults.statusDropRate = 0.5;
  Sim().SetFaults(faults);
  int answered = 0;
  // Status() yields no value when the reply stays away. With a rate of one half the test asks only
  // for a mix, and the counter must account for exactly the unanswered requests.
  for (int i = 0; i < 10; ++i) answered += Host().Status().has_value() ? 1 : 0;
  EXPECT_GT(answered, 0);
  EXPECT_LT(answered, 10);
  EXPECT_EQ(Sim().GetCounters().statusIgnored, static_cast<std::uint64_t>(10 - answered));
  EXPECT_TRUE(Host().WriteRegisters(3, Bytes{3})) << "writes and their acknowledgements are untouched";
}

TEST_P(Faults, DelayedRepliesStillArriveInOrderWhileRequestsGoOn) {
  FaultSettings faults;
  faults.delayOutgoingMs = 30;
  Sim().SetFaults(faults);
  Host().Drain();
  const auto block = wire::AddressBlock::At(70);
  // Both datagrams go out without waiting for a reply, so the second request can arrive while the
  // first reply is still held back.
  Host().SendRaw(Host().MakeWrite(0x82, &block, Bytes{1}));
  Host().SendRaw(wire::kStatusRequest);
  const auto ack = Host().Receive();
  const auto status = Host().Receive();
  ASSERT_TRUE(ack && status);
  EXPECT_EQ((*ack)[0], 0x82);
  // The last byte is already the sequence number of the write, so the write was handled before the
  // status request.
  EXPECT_EQ(*status, (Bytes{0xFF, 0, 0, 0, Host().Sequence()}));
  EXPECT_EQ(Sim().GetCounters().delayed, 2u);
}

TEST_P(Faults, RateFaultsRepeatWithTheSameSeed) {
  const auto pattern = [&](std::uint64_t seed) {
    FaultSettings faults;
    faults.dropIncomingRate = 0.5;
    faults.seed = seed;
    // Setting the faults has to restart the random sequence from the seed; if it ran on, the
    // second pattern(7) would continue the first instead of repeating it.
    Sim().SetFaults(faults);
    std::string seen;
    for (int i = 0; i < 16; ++i) seen += Host().Exchange(wire::kStatusRequest, kSilenceWaitMs) ? 'a' : '-';
    return seen;
  };
  const std::string first = pattern(7);
  EXPECT_EQ(pattern(7), first);
  // Both marks must occur, since a fault that dropped everything or nothing would repeat
  // trivially.
  EXPECT_NE(first.find('a'), std::string::npos);
  EXPECT_NE(first.find('-'), std::string::npos);
}

// Compares a page read by the host with the stored one, group by group. At rate 1.0 each code
// group has exactly one wrong bit, at 0.3 none or one. The flips belong to the transfer alone, so
// the simulator's own copy stays intact and a read with faults cleared matches it.
TEST_P(Faults, BitFlipsHitAtMostOneBitPerCodeGroupAndNeverTheStoredPage) {
  const Bytes stored = PatternPage(8);
  Sim().PokePage(4, 1234, stored);
  for (const double rate : {1.0, 0.3}) {
    FaultSettings faults;
    faults.bitFlipRate = rate;
    faults.seed = 11;
    Sim().SetFaults(faults);
    // The counter runs on across both rates, so only its increase is compared with the bits found.
    const auto flipsBefore = Sim().GetCounters().bitFlips;
    const auto read = Host().ReadPage(4, 1234);
    ASSERT_TRUE(read);
    std::uint64_t flipped = 0;
    for (std::size_t group = 0; group < kCodeGroups; ++group) {
      int bits = 0;
      for (std::size_t i = 0; i < kCodeGroupSize; ++i) {
        const std::size_t at = group * kCodeGroupSize + i;
        // XOR promotes the bytes to int, and std::popcount accepts unsigned types only.
        bits += std::popcount(static_cast<unsigned>((*read)[at] ^ stored[at]));
      }
      ASSERT_LE(bits, 1) << "group " << group << " at rate " << rate;
      if (rate == 1.0) {
        ASSERT_EQ(bits, 1) << "group " << group;
      }
      flipped += static_cast<std::uint64_t>(bits);
    }
    EXPECT_EQ((*read)[8190], stored[8190]) << "the two bytes behind the last group";
    EXPECT_EQ((*read)[8191], stored[8191]);
    EXPECT_EQ(Sim().GetCounters().bitFlips - flipsBefore, flipped);
    if (rate < 1.0) {
      EXPECT_GT(flipped, 0u);
      EXPECT_LT(flipped, kCodeGroups);
    }
    EXPECT_EQ(Sim().ReadPage(4, 1234), stored);
  }
  Sim().SetFaults({});
  EXPECT_EQ(Host().ReadPage(4, 1234), stored);
}

TEST_P(Faults, APowerCutLosesTheUnfinishedProgramButKeepsTheFlash) {
  ASSERT_EQ(Host().ProgramPage(0, 20, PatternPage(1)), kStatusReady);
  ASSERT_TRUE(Host().WriteRegisters(900, Bytes{0x42}));
  // Program row 21: the cycle list and three data pieces get through, then the power goes.
  Sim().SetPowerCutAfter(4);
  const Bytes page = PatternPage(2);
  ASSERT_TRUE(Host().Cycles(0, true, false, PageCycles(0x80, 21, std::nullopt)));
  for (int piece = 0; piece < 3; ++piece) ASSERT_TRUE(Host().NandWrite(std::span(page).subspan(piece * 1024, 1024)));
  EXPECT_FALSE(Sim().Powered());
  const auto at0 = wire::AddressBlock::At(0);
  // Only Plus takes an address block with this write; HD is given none.
  const wire::AddressBlock* block = GetParam() == Generation::Plus ? &at0 : nullptr;
  EXPECT_FALSE(Host().Exchange(Host().MakeWrite(0x88, block, std::span(page).subspan(3072, 1024)), kSilenceWaitMs));
  EXPECT_FALSE(Host().Exchange(wire::kStatusRequest, kSilenceWaitMs));

  Sim().RestorePower();
  EXPECT_EQ(Host().Status(), 0) << "the device remembers no write";
  // The rest of the old program, confirmed now, finds no program set up.
  ASSERT_TRUE(Host().Cycles(0, true, true, {Cmd(0x10)}));
  EXPECT_TRUE(Sim().ReadPage(0, 21) == std::nullopt);
  EXPECT_EQ(Sim().ReadPage(0, 20), PatternPage(1));
  EXPECT_EQ(Sim().Register(900), 0x42);
  // Starting the page again from its first cycle works.
  EXPECT_EQ(Host().ProgramPage(0, 21, page), kStatusReady);
  EXPECT_EQ(Host().ReadPage(0, 21), page);
  const Counters counters = Sim().GetCounters();
  EXPECT_EQ(counters.powerCuts, 1u);
  // The fourth data piece and the status request sent while the power was off.
  EXPECT_EQ(counters.ignoredWhilePoweredOff, 2u);
}

// The hook runs for each datagram in either direction and lets it pass by returning true. It
// counts before deciding, so the dropped acknowledgement is included in outgoing.
TEST_P(Faults, TheHookSeesBothDirectionsAndMayDrop) {
  std::atomic<int> incoming{0}, outgoing{0};
  std::atomic<bool> dropNextAck{true};
  Sim().SetHook([&](Direction direction, std::span<const std::uint8_t> datagram) {
    if (direction == Direction::Incoming) {
      ++incoming;
      return true;
    }
    ++outgoing;
    // The size is tested first, so other replies don't use up the flag. The exchange returns true
    // once, which drops the first acknowledgement; later ones find false and pass.
    return !(datagram.size() == wire::kAckSize && dropNextAck.exchange(false));
  });
  const auto block = wire::AddressBlock::At(80);
  EXPECT_FALSE(Host().Exchange(Host().MakeWrite(0x82, &block, Bytes{5}), kSilenceWaitMs));
  EXPECT_EQ(Host().Status(), Host().Sequence());
  EXPECT_EQ(incoming.load(), 2);
  EXPECT_EQ(outgoing.load(), 2);
  EXPECT_EQ(Sim().GetCounters().hookDropped, 1u);
  // The hook refers to local variables and must be removed before they go out of scope. The
  // unchanged count after the next write proves that it no longer runs.
  Sim().SetHook({});
  EXPECT_TRUE(Host().WriteRegisters(80, Bytes{6}));
  EXPECT_EQ(incoming.load(), 2);
}

// Each test runs once per generation on a freshly started device, so faults, counters and
// registers don't carry over from one test to another.
INSTANTIATE_TEST_SUITE_P(Devsim, Faults, ::testing::Values(Generation::HD, Generation::Plus), GenerationName);

}  // namespace
}  // namespace zantor::devsim::testing
