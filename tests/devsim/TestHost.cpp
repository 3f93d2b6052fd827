/*
 * Plays the host for one protocol generation: it builds request datagrams, sends them to the
 * device over UDP and judges the answers. MakeWrite and MakeRead take the next sequence number for
 * a frame, Exchange clears old datagrams, sends and waits for one reply, and Write and Read accept
 * that reply by its length and first byte. The register and NAND helpers sit on those two, so a
 * NAND operation is a series of acknowledged exchanges that gives up at the first failure. Check
 * Usable() before anything else, because the constructor reports a failed socket only there.
 */
#include "devsim/TestHost.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>

#include "devsim/Geometry.h"

namespace zantor::devsim::testing {

Pair Cmd(std::uint8_t value) { return {1, value}; }
Pair Addr(std::uint8_t value) { return {2, value}; }

// The column is 0, so access starts at the first byte of the page, and the row goes low byte
// first: row 0x012345 gives 45, 23, 01. Without a confirm the list ends after the address, which
// leaves room for page data before the closing command.
std::vector<Pair> PageCycles(std::uint8_t setup, std::uint32_t row, std::optional<std::uint8_t> confirm) {
  std::vector<Pair> pairs{Cmd(setup),
                          Addr(0),
                          Addr(0),
                          Addr(static_cast<std::uint8_t>(row)),
                          Addr(static_cast<std::uint8_t>(row >> 8)),
                          Addr(static_cast<std::uint8_t>(row >> 16))};
  if (confirm) pairs.push_back(Cmd(*confirm));
  return pairs;
}

// An erase covers a whole block, so unlike PageCycles there are no column cycles, just the three
// row bytes.
std::vector<Pair> EraseCycles(std::uint32_t row) {
  return {Cmd(0x60), Addr(static_cast<std::uint8_t>(row)), Addr(static_cast<std::uint8_t>(row >> 8)),
          Addr(static_cast<std::uint8_t>(row >> 16)), Cmd(0xD0)};
}

TestHost::TestHost(wire::Generation generation, const zantor::testing::LoopbackEndpoint& device)
    : generation_(generation), deviceAddress_(device.deviceAddress), port_(device.port) {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  // Must be set before bind, since the local socket takes the same port number as the device.
  const int on = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port_);
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    ::close(fd_);
    // Back to -1 so that Usable() says no and the destructor does not close the descriptor again.
    fd_ = -1;
  }
}

TestHost::~TestHost() {
  if (fd_ >= 0) ::close(fd_);
}

void TestHost::SendRaw(std::span<const std::uint8_t> datagram) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port_);
  ::inet_pton(AF_INET, deviceAddress_.c_str(), &to.sin_addr);
  ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

std::optional<Bytes> TestHost::Receive(int timeoutMs) {
  pollfd fds{fd_, POLLIN, 0};
  // Zero is a timeout and a negative value an error; both count as no reply.
  if (::poll(&fds, 1, timeoutMs) <= 0) return std::nullopt;
  std::array<std::uint8_t, 2048> buffer{};
  const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
  if (n < 0) return std::nullopt;
  // An empty datagram gives an engaged optional holding no bytes, so it still differs from
  // silence.
  return Bytes(buffer.begin(), buffer.begin() + n);
}

void TestHost::Drain() {
  // Tests whether a datagram came, not its content, so empty ones are removed too; timeout 0 ends
  // the loop as soon as nothing is queued.
  while (Receive(0)) {
  }
}

Bytes TestHost::MakeWrite(std::uint8_t command, const wire::AddressBlock* block,
                          std::span<const std::uint8_t> payload) {
  sequence_ = wire::NextSequence(sequence_);
  wire::Frame frame;
  wire::BuildWriteRequest(generation_, command, sequence_, block, 1, payload, frame);
  return Bytes(frame.bytes.begin(), frame.bytes.begin() + frame.size);
}

Bytes TestHost::MakeRead(std::uint8_t command, std::size_t replyLength) {
  sequence_ = wire::NextSequence(sequence_);
  const auto request = wire::BuildReadRequest(generation_, command, sequence_, replyLength);
  return Bytes(request.begin(), request.end());
}

std::optional<Bytes> TestHost::Exchange(std::span<const std::uint8_t> frame, int timeoutMs) {
  // A late answer to an earlier request would otherwise be taken for the reply to this one, since
  // the callers compare no sequence number.
  Drain();
  SendRaw(frame);
  return Receive(timeoutMs);
}

bool TestHost::Write(std::uint8_t command, const wire::AddressBlock* block, std::span<const std::uint8_t> payload) {
  const auto reply = Exchange(MakeWrite(command, block, payload));
  return reply && reply->size() == wire::kAckSize && (*reply)[0] == command;
}

std::optional<Bytes> TestHost::Read(std::uint8_t command, std::size_t n, int replyFormat) {
  const std::size_t length = wire::ReadReplyLength(generation_, command, n, replyFormat);
  const auto reply = Exchange(MakeRead(command, length));
  if (!reply || reply->size() != length || (*reply)[0] != command) return std::nullopt;
  // The data is the tail of the reply, so taking the last n bytes avoids knowing how long the
  // header before it is.
  return Bytes(reply->end() - static_cast<std::ptrdiff_t>(n), reply->end());
}

std::optional<std::uint8_t> TestHost::Status() {
  // This request is a constant, so a status query leaves the sequence number as it was.
  const auto reply = Exchange(wire::kStatusRequest);
  if (!reply || reply->size() != wire::kStatusReplySize || (*reply)[0] != 0xFF) return std::nullopt;
  return (*reply)[4];
}

bool TestHost::WriteRegisters(std::uint16_t address, std::span<const std::uint8_t> bytes) {
  const auto block = wire::AddressBlock::At(address);
  return Write(wire::Command::Register, &block, bytes);
}

std::optional<Bytes> TestHost::ReadRegisters(std::uint16_t address, std::size_t n) {
  const auto block = wire::AddressBlock::At(address);
  // The read request carries no address; a write without data sets it first, so these two must
  // stay in this order.
  if (!Write(wire::Command::Register, &block, {})) return std::nullopt;
  return Read(wire::Command::Register, n);
}

bool TestHost::Cycles(int chip, bool active, bool busy, const std::vector<Pair>& pairs) {
  // Four header bytes come before the pairs: the chip counted from 1, a zero, the flags (bit 0
  // active, bit 1 busy) and another zero. Cycles(0, true, false, {Cmd(0x70)}) therefore sends 01
  // 00 01 00 01 70.
  Bytes payload{static_cast<std::uint8_t>(chip + 1), 0, static_cast<std::uint8_t>((active ? 1 : 0) | (busy ? 2 : 0)),
                0};
  for (const auto& [kind, value] : pairs) {
    payload.push_back(kind);
    payload.push_back(value);
  }
  const auto at0 = wire::AddressBlock::At(0);
  return Write(wire::Command::NandCycles, generation_ == wire::Generation::Plus ? &at0 : nullptr, payload);
}

bool TestHost::NandWrite(std::span<const std::uint8_t> data) {
  const auto at0 = wire::AddressBlock::At(0);
  return Write(wire::Command::NandData, generation_ == wire::Generation::Plus ? &at0 : nullptr, data);
}

std::optional<Bytes> TestHost::NandRead(std::size_t n) {
  if (generation_ == wire::Generation::Plus) {
    const auto at0 = wire::AddressBlock::At(0);
    if (!Write(wire::Command::NandData, &at0, {})) return std::nullopt;
  }
  return Read(wire::Command::NandData, n);
}

std::optional<Bytes> TestHost::ReadPage(int chip, std::uint32_t row) {
  if (!Cycles(chip, true, false, PageCycles(0x00, row, 0x30))) return std::nullopt;
  Bytes page;
  // Eight pieces of 1024 make 8192 bytes. The address is sent once, so each piece has to continue
  // where the last one ended; one lost piece discards the page.
  for (int piece = 0; piece < 8; ++piece) {
    const auto data = NandRead(1024);
    if (!data) return std::nullopt;
    page.insert(page.end(), data->begin(), data->end());
  }
  return page;
}

std::optional<std::uint8_t> TestHost::ReadStatus(int chip) {
  if (!Cycles(chip, true, false, {Cmd(0x70)})) return std::nullopt;
  const auto data = NandRead(1);
  if (!data) return std::nullopt;
  return (*data)[0];
}

std::optional<std::uint8_t> TestHost::ProgramPage(int chip, std::uint32_t row, std::span<const std::uint8_t> page) {
  if (!Cycles(chip, true, false, PageCycles(0x80, row, std::nullopt))) return std::nullopt;
  for (std::size_t at = 0; at < page.size(); at += 1024) {
    // The last piece may be shorter: 2500 bytes go out as 1024, 1024 and 452.
    if (!NandWrite(page.subspan(at, std::min<std::size_t>(1024, page.size() - at)))) return std::nullopt;
  }
  // The confirm goes out only after all data has been acknowledged, and it alone carries the busy
  // flag. An empty result means a failed exchange; judging the returned status byte is left to the
  // caller.
  if (!Cycles(chip, true, true, {Cmd(0x10)})) return std::nullopt;
  return ReadStatus(chip);
}

std::optional<std::uint8_t> TestHost::EraseBlockAt(int chip, std::uint32_t row) {
  if (!Cycles(chip, true, true, EraseCycles(row))) return std::nullopt;
  return ReadStatus(chip);
}

std::optional<Bytes> TestHost::ReadId(int chip) {
  if (!Cycles(chip, true, false, {Cmd(0x90), Addr(0x00)})) return std::nullopt;
  return NandRead(4);
}

}  // namespace zantor::devsim::testing
