// The device side of the wire: reply shapes, retransmissions, malformed datagrams.
#include <gtest/gtest.h>

#include "devsim/Fixture.h"

namespace zantor::devsim::testing {
namespace {

using wire::Generation;

// `name` becomes the ending of the test's name, so it must be unique and consist of letters,
// digits and underscores.
struct ReplyFormatCase {
  const char* name;
  Generation generation;
  int replyFormat;
};

// The device is not started by this class, because its reply format differs from case to case. The
// test calls StartDevice itself.
class ReplyShapes : public SimulatorFixture, public ::testing::WithParamInterface<ReplyFormatCase> {};

TEST_P(ReplyShapes, AckStatusAndReadLengths) {
  const ReplyFormatCase& c = GetParam();
  StartDevice(c.generation, [&](DeviceConfig& config) { config.replyFormat = c.replyFormat; });

  // Acknowledgement: command, reply format << 4, 0, 0.
  const auto block = wire::AddressBlock::At(40);
  const Bytes payload{0x11, 0x22, 0x33};
  const auto ack = Host().Exchange(Host().MakeWrite(wire::Command::Register, &block, payload));
  ASSERT_TRUE(ack);
  // The format sits in the upper four bits of the second byte: format 2 gives 0x20 and format 1
  // gives 0x10.
  EXPECT_EQ(*ack, (Bytes{0x82, static_cast<std::uint8_t>(c.replyFormat << 4), 0, 0}));
  // Taken straight after the write, before further requests can move the host's sequence on.
  const std::uint8_t writeSequence = Host().Sequence();

  // Status: FF 00 00 00 <sequence of the last accepted write>.
  const auto status = Host().Exchange(wire::kStatusRequest);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, (Bytes{0xFF, 0, 0, 0, writeSequence}));

  // Read replies: exactly the asked length, command first, data last. The newer host
  // leaves the extra bytes out once a non-zero reply format was reported.
  struct Read {
    std::uint8_t command;
    std::size_t n;
    Bytes expectedData;
  };
  // A read request has no room for an address, so the address is sent ahead in a write without
  // payload. The lambda returns nothing because ASSERT_TRUE needs a void function, and a failure
  // in it leaves the lambda, not the test.
  const auto setAddress = [&](std::uint16_t address) {
    const auto at = wire::AddressBlock::At(address);
    ASSERT_TRUE(Host().Write(wire::Command::Register, &at, {}));
  };
  setAddress(40);
  // The second read gets 0x11 again, the byte at address 40: register reads do not move the
  // address on, unlike page data reads. Command 0x80 answers with zeros, and 0x88 gives FF here
  // because no page has been loaded.
  for (const Read& read : std::vector<Read>{{0x82, 3, payload},
                                            {0x82, 1, {0x11}},
                                            {0x80, 2, {0, 0}},
                                            {0x88, 4, {0xFF, 0xFF, 0xFF, 0xFF}}}) {
    const std::size_t length = wire::ReadReplyLength(c.generation, read.command, read.n, c.replyFormat);
    const auto reply = Host().Exchange(Host().MakeRead(read.command, length));
    ASSERT_TRUE(reply) << "command " << int(read.command);
    EXPECT_EQ(reply->size(), length);
    EXPECT_EQ((*reply)[0], read.command);
    // The data is picked from the end of the reply, since the number of bytes in front of it
    // depends on the generation and the reply format.
    EXPECT_EQ(Bytes(reply->end() - static_cast<std::ptrdiff_t>(read.n), reply->end()), read.expectedData)
        << "command " << int(read.command);
  }
}

INSTANTIATE_TEST_SUITE_P(Devsim, ReplyShapes,
                         ::testing::Values(ReplyFormatCase{"HD", Generation::HD, 0},
                                           ReplyFormatCase{"HD_format2_ignored_by_reads", Generation::HD, 2},
                                           ReplyFormatCase{"Plus", Generation::Plus, 0},
                                           ReplyFormatCase{"Plus_format1_no_extra_bytes", Generation::Plus, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

using Retransmission = BothGenerations;

TEST_P(Retransmission, RepeatedWriteIsAcknowledgedButNotExecutedTwice) {
  // Page data writes move the column pointer, so a second execution would show.
  ASSERT_TRUE(Host().Cycles(0, true, false, PageCycles(0x80, 9, std::nullopt)));
  const Bytes first(1024, 0xA1), second(1024, 0xB2);
  const auto at0 = wire::AddressBlock::At(0);
  // On Plus a page data write carries an address block, on HD it has none. `at0` is declared
  // outside the choice so that the pointer stays valid.
  const wire::AddressBlock* block = GetParam() == Generation::Plus ? &at0 : nullptr;
  // The frame is built once and sent three times, so sequence and bytes are identical. Building it
  // anew would make a new write of it.
  const Bytes frame = Host().MakeWrite(wire::Command::NandData, block, first);
  for (int send = 0; send < 3; ++send) {
    const auto ack = Host().Exchange(frame);
    ASSERT_TRUE(ack) << "send " << send;
    EXPECT_EQ((*ack)[0], wire::Command::NandData);
  }
  // The repeats do not change which write was accepted last.
  EXPECT_EQ(Host().Status(), Host().Sequence());
  ASSERT_TRUE(Host().NandWrite(second));
  ASSERT_TRUE(Host().Cycles(0, true, true, {Cmd(0x10)}));
  EXPECT_EQ(Host().ReadStatus(0), kStatusReady);

  const auto page = Sim().ReadPage(0, 9);
  ASSERT_TRUE(page);
  EXPECT_EQ(Bytes(page->begin(), page->begin() + 1024), first);
  // This is where a repeated execution would show. Executed once, the first write leaves the
  // column at 1024 and the second lands there. Executed three times, it would have pushed the
  // second to 3072.
  EXPECT_EQ(Bytes(page->begin() + 1024, page->begin() + 2048), second);
  EXPECT_EQ((*page)[2048], 0xFF);
  // Of the three sends, the first was executed and the other two were repeats.
  EXPECT_EQ(Sim().GetCounters().retransmissionsReacknowledged, 2u);
}

TEST_P(Retransmission, SameSequenceWithOtherBytesIsANewWrite) {
  const auto block = wire::AddressBlock::At(100);
  const Bytes a = Host().MakeWrite(wire::Command::Register, &block, Bytes{1});
  Bytes b = a;
  b.back() = 2;  // same header and sequence, other payload
  ASSERT_TRUE(Host().Exchange(a));
  ASSERT_TRUE(Host().Exchange(b));
  // Both writes were executed, the later one last. A repeat is recognised by its whole content, so
  // an equal sequence number is not enough.
  EXPECT_EQ(Sim().Register(100), 2);
  EXPECT_EQ(Sim().GetCounters().retransmissionsReacknowledged, 0u);
}

TEST_P(Retransmission, RepeatedReadGetsTheSameReplyWithoutAdvancing) {
  Sim().PokePage(1, 77, PatternPage(3));
  ASSERT_TRUE(Host().Cycles(1, true, false, PageCycles(0x00, 77, 0x30)));
  // On Plus an address block goes ahead of the data read, sent as a write without payload. It has
  // to come before the two reads, because a write between them would end the repetition.
  if (GetParam() == Generation::Plus) {
    const auto at0 = wire::AddressBlock::At(0);
    ASSERT_TRUE(Host().Write(wire::Command::NandData, &at0, {}));
  }
  const std::size_t length = wire::ReadReplyLength(GetParam(), 0x88, 1024);
  // One request is sent twice with the same sequence, as a host does when a reply is lost.
  const Bytes read = Host().MakeRead(0x88, length);
  const auto first = Host().Exchange(read);
  const auto again = Host().Exchange(read);
  ASSERT_TRUE(first && again);
  EXPECT_EQ(*first, *again);
  const Bytes expected = PatternPage(3);
  EXPECT_EQ(Bytes(first->end() - 1024, first->end()), Bytes(expected.begin(), expected.begin() + 1024));

  // The next read (new sequence) continues at byte 1024: the repeat did not advance.
  const auto next = Host().NandRead(1024);
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, Bytes(expected.begin() + 1024, expected.begin() + 2048));
  // The second send is counted as a repeat; the read that follows it is not.
  EXPECT_EQ(Sim().GetCounters().readsRepeated, 1u);
}

TEST_P(Retransmission, AWriteInBetweenMakesTheSameReadFresh) {
  Sim().PokePage(0, 5, PatternPage(9));
  ASSERT_TRUE(Host().Cycles(0, true, false, PageCycles(0x00, 5, 0x30)));
  const auto at0 = wire::AddressBlock::At(0);
  const wire::AddressBlock* block = GetParam() == Generation::Plus ? &at0 : nullptr;
  if (block) {
    ASSERT_TRUE(Host().Write(wire::Command::NandData, block, {}));
  }
  const Bytes read = Host().MakeRead(0x88, wire::ReadReplyLength(GetParam(), 0x88, 1024));
  const auto first = Host().Exchange(read);
  ASSERT_TRUE(Host().Cycles(0, true, false, {}));  // a header alone: no pointer moves
  // The bytes are the same as in the first read, but a write was accepted in between, so the
  // device treats this as a new request and goes on from column 1024.
  const auto second = Host().Exchange(read);
  ASSERT_TRUE(first && second);
  const Bytes expected = PatternPage(9);
  EXPECT_EQ(Bytes(second->end() - 1024, second->end()), Bytes(expected.begin() + 1024, expected.begin() + 2048));
}

INSTANTIATE_TEST_SUITE_P(Devsim, Retransmission, ::testing::Values(Generation::HD, Generation::Plus),
                         GenerationName);

using Malformed = BothGenerations;

TEST_P(Malformed, DatagramsThatAreNoRequestGetNoReply) {
  struct Case {
    const char* name;
    Bytes datagram;
  };
  // The third and fourth bytes hold the length, low byte first. The second datagram claims 40
  // bytes but has 13. The third has the 6 it claims, which leaves no room for an address block.
  // The last is a read request with one byte too many.
  const std::vector<Case> cases = {
      {"two bytes", {0x82, 0x81}},
      {"write whose length field disagrees", {0x82, 0x81, 40, 0, 1, 0, 0, 0, 0xFE, 1, 0, 0, 7}},
      {"write too short for an address block", {0x82, 0x81, 6, 0, 1, 0}},
      {"read of length 0", {0x82, 0x01, 0, 0}},
      {"read asking for less than its own overhead", {0x82, 0x01, 5, 0}},
      {"read with trailing bytes", {0x82, 0x01, 17, 0, 0}},
  };
  for (const Case& c : cases) {
    // Replies left over from earlier traffic are thrown away first, so that something received
    // afterwards would belong to this datagram.
    Host().Drain();
    Host().SendRaw(c.datagram);
    EXPECT_FALSE(Host().Receive(kSilenceWaitMs)) << c.name;
  }
  // Each datagram counts once as invalid, and none of them may be taken for a write as well.
  EXPECT_EQ(Sim().GetCounters().invalid, cases.size());
  EXPECT_EQ(Sim().GetCounters().writes, 0u);
  EXPECT_TRUE(Host().Status()) << "still answering";
}

INSTANTIATE_TEST_SUITE_P(Devsim, Malformed, ::testing::Values(Generation::HD, Generation::Plus), GenerationName);

// Only the older host selects a board (command 0x80, no address).
class DevsimBoardSelect : public SimulatorFixture {};

TEST_F(DevsimBoardSelect, IsRecorded) {
  StartDevice(Generation::HD);
  // Before the first selection there is no value at all, which is different from board 0.
  EXPECT_FALSE(Sim().Board());
  ASSERT_TRUE(Host().Write(wire::Command::BoardSelect, nullptr, Bytes{1, 0}));
  EXPECT_EQ(Sim().Board(), (BoardSelection{1, 0}));
  // A later selection replaces the earlier one.
  ASSERT_TRUE(Host().Write(wire::Command::BoardSelect, nullptr, Bytes{41, 3}));
  EXPECT_EQ(Sim().Board(), (BoardSelection{41, 3}));
}

TEST(DevsimRequestLog, KeepsTheLastRequestsInOrder) {
  // The requests go straight into a DeviceCore, without a socket or a running device.
  DeviceConfig config;
  config.requestLogCapacity = 3;
  DeviceCore core(config);
  wire::Frame reply;
  // The core is given the time by its caller, so one value can serve for all five requests.
  const auto now = platform::SteadyClock::now();
  for (std::uint8_t sequence = 1; sequence <= 5; ++sequence) {
    wire::Frame request;
    // The payload is filled with the sequence number, so that a logged entry shows which request
    // its bytes came from.
    const Bytes payload(100, sequence);
    const auto block = wire::AddressBlock::At(0);
    ASSERT_TRUE(wire::BuildWriteRequest(wire::Generation::HD, 0x82, sequence, &block, 1, payload, request));
    core.Handle(request.View(), now, reply);
  }
  const auto log = core.RequestLog();
  // Five requests with room for three: 1 and 2 drop out, and 3, 4 and 5 remain with the oldest
  // first.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].sequence, 3);
  EXPECT_EQ(log[2].sequence, 5);
  EXPECT_EQ(log[2].kind, wire::Request::Kind::Write);
  // The size is that of the full payload, although the entry keeps just its first kPayloadHead
  // bytes.
  EXPECT_EQ(log[2].payloadSize, 100);
  EXPECT_EQ(log[2].Payload().size(), LoggedRequest::kPayloadHead);
  EXPECT_EQ(log[2].Payload()[0], 5);
}

}  // namespace
}  // namespace zantor::devsim::testing
