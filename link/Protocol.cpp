/*
 * Turns commands into request bytes and reply bytes back into results for the host, and does the
 * reverse for the device side. Both directions share the header offsets, and the length a read
 * request announces is the same one ReadReplyData later uses to find the data at the end of the
 * reply. The functions keep no state: sequence numbers, board and reply format come from the
 * caller. Parsed payloads and reply data are views into the caller's buffer, which must outlive
 * them.
 */
#include "link/Protocol.h"

#include <algorithm>

#include "platform/LittleEndian.h"

namespace zantor::wire {

AddressBlock AddressBlock::At(std::uint16_t address) {
  AddressBlock block;
  block.bytes[kKind] = 1;
  PutU16LE(block.bytes, kAddress, address);
  return block;
}

AddressBlock AddressBlock::None() { return AddressBlock{}; }

std::uint16_t AddressBlock::Address() const { return GetU16LE(bytes, kAddress); }

void AddressBlock::SetBoard(std::uint8_t board) {
  // The operand is widened to int before ~, so the result is cut back to 8 bits: board 3 is stored
  // as 0xFC and 0x03.
  bytes[kBoardComplement] = static_cast<std::uint8_t>(~board);
  bytes[kBoard] = board;
}

namespace {

std::uint16_t LengthField(Generation generation, std::size_t length) {
  // Keeps the low 12 bits, enough for 4095 and so for the 1500-byte limit. ParseRequest applies
  // the same mask, so the upper four bits never count as length.
  return generation == Generation::Plus ? static_cast<std::uint16_t>(length & 0x0FFF)
                                        : static_cast<std::uint16_t>(length);
}

void PutHeader(std::span<std::uint8_t> out, Generation generation, std::uint8_t command,
               std::uint8_t control, std::size_t length) {
  out[kHeaderCommand] = command;
  out[kHeaderControl] = control;
  PutU16LE(out, kHeaderLength, LengthField(generation, length));
}

}  // namespace

bool BuildWriteRequest(Generation generation, std::uint8_t command, std::uint8_t sequence,
                       const AddressBlock* block, std::uint8_t board,
                       std::span<const std::uint8_t> payload, Frame& out) {
  const bool withBlock = generation == Generation::HD || block != nullptr;
  // The length covers the whole frame: 3 payload bytes give 4 + 8 + 3 = 15 with a block and 7
  // without. With a block, 1488 payload bytes just fit and 1489 are refused.
  const std::size_t length = kHeaderSize + (withBlock ? kAddressBlockSize : 0) + payload.size();
  if (length > kMaxDatagram) {
    out.size = 0;
    return false;
  }
  PutHeader(out.bytes, generation, command,
            static_cast<std::uint8_t>(kControlWrite | (sequence & kSequenceMask)), length);
  std::size_t at = kHeaderSize;
  if (withBlock) {
    // Works on a copy, because SetBoard overwrites bytes that belong to the caller's const block.
    AddressBlock sent = block ? *block : AddressBlock::None();
    sent.SetBoard(board);
    std::copy(sent.bytes.begin(), sent.bytes.end(), out.bytes.begin() + at);
    at += kAddressBlockSize;
  }
  std::copy(payload.begin(), payload.end(), out.bytes.begin() + at);
  out.size = length;
  return true;
}

std::array<std::uint8_t, kHeaderSize> BuildReadRequest(Generation generation, std::uint8_t command,
                                                       std::uint8_t sequence, std::size_t replyLength) {
  std::array<std::uint8_t, kHeaderSize> request{};
  // The write bit stays clear because the sequence is masked to its low four bits, which is how
  // ParseRequest tells a read from a write.
  PutHeader(request, generation, command, static_cast<std::uint8_t>(sequence & kSequenceMask), replyLength);
  return request;
}

std::size_t ExtraReplyBytes(Generation generation, std::uint8_t command, int replyFormat) {
  // Has to come before the switch, since a non-zero format overrides the per-command sizes for
  // this generation.
  if (generation == Generation::Plus && replyFormat != 0) return 0;
  switch (command) {
    case 0x80: return 2;
    case 0x81: return 4;
    case 0x82: return 4;
    case 0x84: return 6;
    case 0x85: return generation == Generation::HD ? 6 : 1;
    case 0x88: return 7;
    case 0x96: return 5;
    default: return 1;
  }
}

// For command 0x82 with format 0 this is 4 + 8 + 4 = 16, so reading 2 bytes announces 18; with
// Plus and format 1 it is 12 and 14. A Plus status reply has only the header in front, so its one
// data byte makes the 5 bytes of kStatusReplySize.
std::size_t ReadReplyOverhead(Generation generation, std::uint8_t command, int replyFormat) {
  if (generation == Generation::Plus && command == Command::Status) return kHeaderSize;
  return kHeaderSize + kAddressBlockSize + ExtraReplyBytes(generation, command, replyFormat);
}

bool IsAcknowledgement(Generation generation, std::span<const std::uint8_t> reply, std::uint8_t command) {
  const bool lengthOk = generation == Generation::HD ? reply.size() == kAckSize : reply.size() >= kAckSize;
  // The length test comes first, so reply[0] is not read from an empty datagram.
  return lengthOk && reply[0] == command;
}

std::optional<std::uint8_t> StatusReplySequence(Generation generation, std::span<const std::uint8_t> reply) {
  const bool lengthOk =
      generation == Generation::HD ? reply.size() == kStatusReplySize : reply.size() >= kStatusReplySize;
  if (!lengthOk || reply[0] != Command::Status) return std::nullopt;
  return reply[4];
}

std::optional<std::span<const std::uint8_t>> ReadReplyData(Generation generation,
                                                           std::span<const std::uint8_t> reply,
                                                           std::uint8_t command,
                                                           std::size_t expectedLength, std::size_t n) {
  const bool lengthOk =
      generation == Generation::HD ? reply.size() == expectedLength : reply.size() >= expectedLength;
  if (!lengthOk || n > expectedLength || reply.empty() || reply[0] != command) return std::nullopt;
  // Counts back from the expected length, not from the datagram's end: with 18 expected and n = 2,
  // bytes 16 and 17 are returned even if a Plus reply is 20 bytes long. The n check above keeps
  // the subtraction from wrapping.
  return reply.subspan(expectedLength - n, n);
}

// The kind stays Invalid until a branch has accepted the datagram, but command, sequence and
// lengthField are already filled in by then, so callers must look at kind first.
Request ParseRequest(Generation generation, std::span<const std::uint8_t> datagram) {
  Request request;
  if (datagram.size() < kHeaderSize) return request;
  request.command = datagram[kHeaderCommand];
  const std::uint8_t control = datagram[kHeaderControl];
  request.sequence = control & kSequenceMask;
  std::size_t length = GetU16LE(datagram, kHeaderLength);
  if (generation == Generation::Plus) length &= 0x0FFF;
  request.lengthField = length;

  // Must precede the read test: a status request also has the write bit clear and a non-zero
  // length, and would be taken for a read. Command 0xFF with a non-zero sequence does go on to
  // that test.
  if (request.command == Command::Status && control == 0 && datagram.size() == kHeaderSize) {
    request.kind = Request::Kind::Status;
    return request;
  }
  if ((control & kControlWrite) == 0) {
    if (datagram.size() == kHeaderSize && length > 0 && length <= kMaxDatagram)
      request.kind = Request::Kind::Read;
    return request;
  }
  if (length != datagram.size() || datagram.size() < kHeaderSize + kAddressBlockSize) return request;
  // The eight bytes after the header are taken as the address block without looking at their kind.
  std::copy_n(datagram.begin() + kHeaderSize, kAddressBlockSize, request.block.bytes.begin());
  request.payload = datagram.subspan(kHeaderSize + kAddressBlockSize);
  request.kind = Request::Kind::Write;
  return request;
}

std::array<std::uint8_t, kAckSize> BuildAcknowledgement(std::uint8_t command, int replyFormat) {
  // Format 2 gives 0x20 in byte 1, which AckReplyFormat shifts back to 2.
  return {command, static_cast<std::uint8_t>((replyFormat & 3) << 4), 0, 0};
}

std::array<std::uint8_t, kStatusReplySize> BuildStatusReply(std::uint8_t lastSequence) {
  return {Command::Status, 0, 0, 0, lastSequence};
}

bool BuildReadReply(std::uint8_t command, std::size_t length, std::span<const std::uint8_t> data, Frame& out) {
  // The extra 1 reserves byte 0 for the command, so the data at the end cannot overwrite it.
  if (length > kMaxDatagram || length < data.size() + 1) {
    out.size = 0;
    return false;
  }
  // Clears the gap between command and data, so bytes from an earlier use of the same Frame are
  // not sent.
  std::fill_n(out.bytes.begin(), length, std::uint8_t{0});
  out.bytes[0] = command;
  std::copy(data.begin(), data.end(), out.bytes.begin() + (length - data.size()));
  out.size = length;
  return true;
}

}  // namespace zantor::wire
