#pragma once
// The device's UDP request/response frames, built and parsed in one place for both
// programs (and for the device side of the simulator). Layouts are little-endian.
//
//   request header   : command, control (bit 7 write, bits 0-3 sequence), length (16 bit;
//                      the newer generation keeps it in 12 bits)
//   address block    : kind, address (16 bit), 0, ~board, board, 0, 0
//   acknowledgement  : 4 bytes, byte 0 = command (byte 1 bits 4-5: reply format)
//   read reply       : exactly the announced length, byte 0 = command, data last
//   status reply     : 5 bytes, FF .. .. .. <sequence of the last accepted write>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace zantor::wire {

enum class Generation { HD, Plus };

inline constexpr std::uint16_t kDevicePort = 21248;
inline constexpr std::size_t kMaxDatagram = 1500;
inline constexpr std::size_t kHeaderSize = 4;
inline constexpr std::size_t kAddressBlockSize = 8;
inline constexpr std::size_t kAckSize = 4;
inline constexpr std::size_t kStatusReplySize = 5;
// Largest payload of one write request (header and address block included it fits 1500).
inline constexpr std::size_t kMaxPayload = kMaxDatagram - kHeaderSize - kAddressBlockSize;

namespace Command {
inline constexpr std::uint8_t BoardSelect = 0x80;
inline constexpr std::uint8_t Register = 0x82;
inline constexpr std::uint8_t NandCycles = 0x87;
inline constexpr std::uint8_t NandData = 0x88;
inline constexpr std::uint8_t Status = 0xFF;
}  // namespace Command

// Header offsets and control bits.
inline constexpr std::size_t kHeaderCommand = 0;
inline constexpr std::size_t kHeaderControl = 1;
inline constexpr std::size_t kHeaderLength = 2;
inline constexpr std::uint8_t kControlWrite = 0x80;
inline constexpr std::uint8_t kSequenceMask = 0x0F;

// The status request carries no sequence number.
inline constexpr std::array<std::uint8_t, 4> kStatusRequest{0xFF, 0x00, 0x05, 0x00};

// 4-bit request sequence: 1, 2, ... 15, 0, 1 ...
constexpr std::uint8_t NextSequence(std::uint8_t sequence) {
  return static_cast<std::uint8_t>((sequence + 1) & kSequenceMask);
}

struct AddressBlock {
  static constexpr std::size_t kKind = 0;
  static constexpr std::size_t kAddress = 1;
  static constexpr std::size_t kBoardComplement = 4;
  static constexpr std::size_t kBoard = 5;

  std::array<std::uint8_t, kAddressBlockSize> bytes{};

  static AddressBlock At(std::uint16_t address);  // kind 1
  static AddressBlock None();                      // kind 0, used by the older generation only

  std::uint8_t Kind() const { return bytes[kKind]; }
  std::uint16_t Address() const;
  std::uint8_t Board() const { return bytes[kBoard]; }
  std::uint8_t BoardComplement() const { return bytes[kBoardComplement]; }
  // Bytes 4-5 always carry the session's board, whatever the caller put there.
  void SetBoard(std::uint8_t board);
};
static_assert(sizeof(AddressBlock) == kAddressBlockSize);

// One outgoing datagram, at most 1500 bytes.
struct Frame {
  std::array<std::uint8_t, kMaxDatagram> bytes{};
  std::size_t size = 0;
  std::span<const std::uint8_t> View() const { return {bytes.data(), size}; }
};

// Builds a write request. The older generation always sends an address block (kind 0
// when `block` is null) and a 16-bit length; the newer one sends the block only when
// given and a 12-bit length. Returns false (frame empty) when the payload does not fit.
bool BuildWriteRequest(Generation generation, std::uint8_t command, std::uint8_t sequence,
                       const AddressBlock* block, std::uint8_t board,
                       std::span<const std::uint8_t> payload, Frame& out);

// A read request is the header alone; its length field is the reply length expected.
std::array<std::uint8_t, kHeaderSize> BuildReadRequest(Generation generation, std::uint8_t command,
                                                       std::uint8_t sequence, std::size_t replyLength);

// Bytes between the address part and the data in a read reply, by command. The newer
// generation uses 0 while the device reports a non-zero reply format.
std::size_t ExtraReplyBytes(Generation generation, std::uint8_t command, int replyFormat = 0);
// Bytes of a read reply in front of the data: header, address part, extra.
std::size_t ReadReplyOverhead(Generation generation, std::uint8_t command, int replyFormat = 0);
// Whole reply length announced in a read request for n data bytes.
inline std::size_t ReadReplyLength(Generation generation, std::uint8_t command, std::size_t n,
                                   int replyFormat = 0) {
  return ReadReplyOverhead(generation, command, replyFormat) + n;
}

// Reply checks. The older generation wants exact lengths; the newer one accepts longer
// datagrams and uses their first bytes.
bool IsAcknowledgement(Generation generation, std::span<const std::uint8_t> reply, std::uint8_t command);
inline int AckReplyFormat(std::span<const std::uint8_t> ack) { return (ack[1] >> 4) & 3; }
std::optional<std::uint8_t> StatusReplySequence(Generation generation, std::span<const std::uint8_t> reply);
// The n data bytes of a read reply, or nothing when the reply does not match.
std::optional<std::span<const std::uint8_t>> ReadReplyData(Generation generation,
                                                           std::span<const std::uint8_t> reply,
                                                           std::uint8_t command,
                                                           std::size_t expectedLength, std::size_t n);

// ---- device side -------------------------------------------------------------------

struct Request {
  enum class Kind { Invalid, Write, Read, Status };
  Kind kind = Kind::Invalid;
  std::uint8_t command = 0;
  std::uint8_t sequence = 0;
  std::size_t lengthField = 0;          // frame length (write) or reply length (read)
  AddressBlock block{};                 // writes: every write the hosts send carries one
  std::span<const std::uint8_t> payload;  // writes: the bytes after the address block
};

// Parses a datagram as the device sees it. Writes whose length field disagrees with the
// datagram, or that are too short for an address block, are Invalid.
Request ParseRequest(Generation generation, std::span<const std::uint8_t> datagram);

std::array<std::uint8_t, kAckSize> BuildAcknowledgement(std::uint8_t command, int replyFormat);
std::array<std::uint8_t, kStatusReplySize> BuildStatusReply(std::uint8_t lastSequence);
// A read reply of exactly `length` bytes with `data` last; false when it cannot fit.
bool BuildReadReply(std::uint8_t command, std::size_t length, std::span<const std::uint8_t> data, Frame& out);

}  // namespace zantor::wire
