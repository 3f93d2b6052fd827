#pragma once
// The host side of the wire, as small as a test needs: a socket bound to 0.0.0.0:<port>
// (SO_REUSEADDR) that sends requests to the simulator and waits a bounded time for
// replies. NAND helpers send the cycle lists and data the way both programs do.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "link/Protocol.h"
#include "support/Loopback.h"

namespace zantor::devsim::testing {

using Bytes = std::vector<std::uint8_t>;
using Pair = std::pair<std::uint8_t, std::uint8_t>;  // (kind, value): 1 command, 2 address

inline constexpr int kReplyWaitMs = 1000;  // long enough for a loaded machine, bounded
inline constexpr int kSilenceWaitMs = 150;  // how long "no reply" is waited for

Pair Cmd(std::uint8_t value);
Pair Addr(std::uint8_t value);
// 00 + 2 column + 3 row + 30, and the like, for a row.
std::vector<Pair> PageCycles(std::uint8_t setup, std::uint32_t row, std::optional<std::uint8_t> confirm);
std::vector<Pair> EraseCycles(std::uint32_t row);

class TestHost {
 public:
  TestHost(wire::Generation generation, const zantor::testing::LoopbackEndpoint& device);
  ~TestHost();
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  bool Usable() const { return fd_ >= 0; }
  void SendRaw(std::span<const std::uint8_t> datagram);
  std::optional<Bytes> Receive(int timeoutMs = kReplyWaitMs);
  void Drain();

  // Builds the next write request (the sequence advances) without sending it.
  Bytes MakeWrite(std::uint8_t command, const wire::AddressBlock* block, std::span<const std::uint8_t> payload);
  Bytes MakeRead(std::uint8_t command, std::size_t replyLength);
  // Sends a frame and returns the reply datagram.
  std::optional<Bytes> Exchange(std::span<const std::uint8_t> frame, int timeoutMs = kReplyWaitMs);

  // Write request; true when acknowledged with the command byte.
  bool Write(std::uint8_t command, const wire::AddressBlock* block, std::span<const std::uint8_t> payload);
  // Read request of n data bytes (the generation's reply length); the data, or nothing.
  std::optional<Bytes> Read(std::uint8_t command, std::size_t n, int replyFormat = 0);
  std::optional<std::uint8_t> Status();

  bool WriteRegisters(std::uint16_t address, std::span<const std::uint8_t> bytes);
  std::optional<Bytes> ReadRegisters(std::uint16_t address, std::size_t n);

  // NAND, the way the hosts address it: the older one without an address, the newer one
  // with address 0 and an address write before every data read.
  bool Cycles(int chip, bool active, bool busy, const std::vector<Pair>& pairs);
  bool NandWrite(std::span<const std::uint8_t> data);
  std::optional<Bytes> NandRead(std::size_t n);
  std::optional<Bytes> ReadPage(int chip, std::uint32_t row);
  std::optional<std::uint8_t> ReadStatus(int chip);
  // Program and erase return the status read afterwards.
  std::optional<std::uint8_t> ProgramPage(int chip, std::uint32_t row, std::span<const std::uint8_t> page);
  std::optional<std::uint8_t> EraseBlockAt(int chip, std::uint32_t row);
  std::optional<Bytes> ReadId(int chip);

  std::uint8_t Sequence() const { return sequence_; }

 private:
  wire::Generation generation_;
  std::string deviceAddress_;
  std::uint16_t port_;
  int fd_ = -1;
  std::uint8_t sequence_ = 0;
};

}  // namespace zantor::devsim::testing
