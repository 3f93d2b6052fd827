/*
 * Checks the wire format byte for byte for the two generations, HD and Plus. Built requests are
 * compared with literal bytes and also passed through the device-side parser, while replies are
 * put through the host-side checks. The tests share no state, so their order does not matter. A
 * difference that recurs in the replies is strictness: HD wants exactly the expected length, while
 * Plus accepts a longer reply.
 */
#include <gtest/gtest.h>

#include <vector>

#include "link/Protocol.h"

namespace zantor::wire {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies only the first `size` bytes, so whatever lies behind them in the frame's buffer cannot
// affect a comparison.
Bytes Of(const Frame& f) { return Bytes(f.bytes.begin(), f.bytes.begin() + f.size); }

TEST(WireFrames, SequenceRunsOneToFifteenThenZero) {
  std::uint8_t s = 0;
  Bytes seen;
  // Feeding each result back in shows the four-bit wrap: 15 is followed by 0, and 0 by 1 again.
  for (int i = 0; i < 17; ++i) seen.push_back(s = NextSequence(s));
  EXPECT_EQ(seen, (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1}));
}

TEST(WireFrames, WriteRequestLayouts) {
  const Bytes payload{0xAA, 0xBB};
  const AddressBlock at = AddressBlock::At(0x0330);
  struct Row {
    const char* name;
    Generation generation;
    const AddressBlock* block;
    Bytes expected;
  };
  // A frame opens with the command, then 0x80 plus the sequence for a write (5 gives 0x85), then
  // the total length, low byte first. 14 is 4 header, 8 block and 2 payload bytes; 6 is the Plus
  // frame without a block. Within the block, 1 marks an address as present, 0x30 0x03 is 0x0330
  // low byte first, and 0xFE 0x01 is the board's complement followed by the board.
  const std::vector<Row> rows = {
      {"hd without address still carries the board", Generation::HD, nullptr,
       {0x82, 0x85, 14, 0, 0, 0, 0, 0, 0xFE, 0x01, 0, 0, 0xAA, 0xBB}},
      {"hd with address", Generation::HD, &at, {0x82, 0x85, 14, 0, 1, 0x30, 0x03, 0, 0xFE, 0x01, 0, 0, 0xAA, 0xBB}},
      {"plus without address has no block", Generation::Plus, nullptr, {0x82, 0x85, 6, 0, 0xAA, 0xBB}},
      {"plus with address", Generation::Plus, &at, {0x82, 0x85, 14, 0, 1, 0x30, 0x03, 0, 0xFE, 0x01, 0, 0, 0xAA, 0xBB}},
  };
  for (const Row& row : rows) {
    Frame frame;
    ASSERT_TRUE(BuildWriteRequest(row.generation, Command::Register, 5, row.block, 1, payload, frame)) << row.name;
    EXPECT_EQ(Of(frame), row.expected) << row.name;
  }
}

TEST(WireFrames, BoardBytesFollowTheSessionNotTheCaller) {
  AddressBlock block = AddressBlock::At(7);
  // Both board bytes get a value that is wrong for board 3, so the test passes only if the builder
  // overwrites them: 3 in one, its complement 0xFC in the other. The 4 in the offsets below skips
  // the header.
  block.bytes[AddressBlock::kBoard] = 0x55;
  block.bytes[AddressBlock::kBoardComplement] = 0x55;
  Frame frame;
  ASSERT_TRUE(BuildWriteRequest(Generation::HD, Command::NandData, 1, &block, 3, {}, frame));
  EXPECT_EQ(frame.bytes[4 + AddressBlock::kBoardComplement], 0xFC);
  EXPECT_EQ(frame.bytes[4 + AddressBlock::kBoard], 3);
}

TEST(WireFrames, LengthFieldWidthDiffersByGeneration) {
  // A 12-bit length keeps the upper bits 0; the older generation sends all 16.
  EXPECT_EQ(BuildReadRequest(Generation::HD, 0x88, 2, 0x1043)[3], 0x10);
  // Plus masks 0x1043 to 0x043, so the high byte becomes 0 and the low byte stays 0x43.
  EXPECT_EQ(BuildReadRequest(Generation::Plus, 0x88, 2, 0x1043)[3], 0x00);
  EXPECT_EQ(BuildReadRequest(Generation::Plus, 0x88, 2, 0x1043)[2], 0x43);
  EXPECT_EQ(BuildReadRequest(Generation::HD, 0x88, 2, 1043)[1], 0x02) << "read control has bit 7 clear";
}

TEST(WireFrames, OversizedPayloadIsRefused) {
  Frame frame;
  const Bytes big(kMaxPayload + 1, 0);
  EXPECT_FALSE(BuildWriteRequest(Generation::HD, Command::NandData, 1, nullptr, 1, big, frame));
  EXPECT_EQ(frame.size, 0u);
  const Bytes fits(kMaxPayload, 0);
  // The largest payload fills the datagram exactly. HD adds its block even without an address, so
  // that block has to be counted in the limit.
  EXPECT_TRUE(BuildWriteRequest(Generation::HD, Command::NandData, 1, nullptr, 1, fits, frame));
  EXPECT_EQ(frame.size, kMaxDatagram);
}

TEST(WireFrames, ReadReplyLengths) {
  struct Row {
    Generation generation;
    std::uint8_t command;
    std::size_t n;
    int replyFormat;
    std::size_t expected;
  };
  // The overhead on top of n depends on command, generation and reply format. HD adds 16 for 0x82
  // (1440 gives 1456), 19 for 0x88 and 18 for 0x85, where Plus adds 13. For 0x88, Plus adds 12
  // with format 3 but 19 with format 0.
  const std::vector<Row> rows = {
      {Generation::HD, 0x82, 1440, 0, 1456}, {Generation::HD, 0x88, 1024, 0, 1043},
      {Generation::HD, 0x88, 1, 0, 20},      {Generation::HD, 0x85, 1, 0, 19},
      {Generation::Plus, 0x85, 1, 0, 14},    {Generation::Plus, 0x88, 1024, 3, 1036},
      {Generation::Plus, 0x88, 1024, 0, 1043}, {Generation::Plus, 0xFF, 5, 0, 9},
      {Generation::HD, 0x80, 2, 0, 16},      {Generation::HD, 0x42, 2, 0, 15},
  };
  for (const Row& r : rows)
    EXPECT_EQ(ReadReplyLength(r.generation, r.command, r.n, r.replyFormat), r.expected)
        << "command " << int(r.command) << " format " << r.replyFormat;
}

TEST(WireFrames, ReplyChecks) {
  const Bytes ack{0x87, 0x30, 0, 0};
  const Bytes longAck{0x87, 0x30, 0, 0, 9};
  EXPECT_TRUE(IsAcknowledgement(Generation::HD, ack, 0x87));
  EXPECT_FALSE(IsAcknowledgement(Generation::HD, longAck, 0x87));
  EXPECT_TRUE(IsAcknowledgement(Generation::Plus, longAck, 0x87));
  EXPECT_FALSE(IsAcknowledgement(Generation::Plus, ack, 0x88));
  // The format is carried in the second byte of the acknowledgement: 0x30 reads as 3.
  EXPECT_EQ(AckReplyFormat(ack), 3);

  // The sequence is the fifth byte of a status reply, and the first must be 0xFF. An extra sixth
  // byte makes HD reject the reply, while Plus ignores it.
  EXPECT_EQ(StatusReplySequence(Generation::HD, Bytes{0xFF, 0, 0, 0, 9}), 9);
  EXPECT_FALSE(StatusReplySequence(Generation::HD, Bytes{0xFF, 0, 0, 0, 9, 0}));
  EXPECT_EQ(StatusReplySequence(Generation::Plus, Bytes{0xFF, 0, 0, 0, 9, 0}), 9);
  EXPECT_FALSE(StatusReplySequence(Generation::Plus, Bytes{0xFE, 0, 0, 0, 9}));

  Frame reply;
  const Bytes data{1, 2, 3};
  // 19 is the full reply length for three data bytes of command 0x82, which has 16 bytes of
  // overhead.
  ASSERT_TRUE(BuildReadReply(0x82, 19, data, reply));
  const auto got = ReadReplyData(Generation::HD, reply.View(), 0x82, 19, 3);
  ASSERT_TRUE(got);
  EXPECT_EQ(Bytes(got->begin(), got->end()), data);
  EXPECT_FALSE(ReadReplyData(Generation::HD, reply.View().first(18), 0x82, 19, 3)) << "one byte short";
  EXPECT_FALSE(ReadReplyData(Generation::Plus, reply.View().first(18), 0x82, 19, 3)) << "one byte short";
  Bytes longer(reply.View().begin(), reply.View().end());
  longer.push_back(0x77);
  EXPECT_FALSE(ReadReplyData(Generation::HD, longer, 0x82, 19, 3)) << "one byte long";
  const auto plusLong = ReadReplyData(Generation::Plus, longer, 0x82, 19, 3);
  ASSERT_TRUE(plusLong) << "the newer generation cuts a longer reply";
  EXPECT_EQ(Bytes(plusLong->begin(), plusLong->end()), data);
  EXPECT_FALSE(ReadReplyData(Generation::HD, reply.View(), 0x88, 19, 3)) << "wrong command";
}

TEST(WireFrames, DeviceParsesWhatHostsBuild) {
  const Bytes payload{9, 8, 7};
  const AddressBlock at = AddressBlock::At(816);
  for (Generation g : {Generation::HD, Generation::Plus}) {
    Frame frame;
    ASSERT_TRUE(BuildWriteRequest(g, Command::Register, 11, &at, 1, payload, frame));
    const Request w = ParseRequest(g, frame.View());
    EXPECT_EQ(w.kind, Request::Kind::Write);
    EXPECT_EQ(w.sequence, 11);
    EXPECT_EQ(w.block.Address(), 816);
    EXPECT_EQ(Bytes(w.payload.begin(), w.payload.end()), payload);

    // 1043 is 0x413 and fits in 12 bits, so both generations must give it back unchanged.
    const auto read = BuildReadRequest(g, Command::NandData, 12, 1043);
    const Request r = ParseRequest(g, read);
    EXPECT_EQ(r.kind, Request::Kind::Read);
    EXPECT_EQ(r.lengthField, 1043u);
    EXPECT_EQ(ParseRequest(g, kStatusRequest).kind, Request::Kind::Status);
  }
  // A write whose length field disagrees with the datagram is not executed.
  Frame frame;
  ASSERT_TRUE(BuildWriteRequest(Generation::HD, Command::Register, 1, &at, 1, payload, frame));
  EXPECT_EQ(ParseRequest(Generation::HD, frame.View().first(frame.size - 1)).kind, Request::Kind::Invalid);
  // Two bytes cannot hold the four-byte header, so the parser must refuse them before it looks at
  // a length.
  EXPECT_EQ(ParseRequest(Generation::HD, Bytes{0x82, 0x80}).kind, Request::Kind::Invalid);
}

}  // namespace
}  // namespace zantor::wire
