#pragma once
// A bare host: one sending socket and one receiving socket bound to the port on its own
// loopback address, as the session has, but nothing else (no retries, no draining, no checks
// beyond the reply's length). What the wire costs without the session.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "link/Protocol.h"

namespace zantor::bench {

class BareHost {
 public:
  // The device answers to port `port` of the sender's address: the receiving socket is
  // bound there, on the host's own loopback address, so its replies never reach a session.
  BareHost(const std::string& hostAddress, const std::string& deviceAddress, std::uint16_t port) {
    tx_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    rx_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int on = 1;
    ::setsockopt(rx_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, hostAddress.c_str(), &local.sin_addr);
    const bool txBound = tx_ >= 0 && ::bind(tx_, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
    local.sin_port = htons(port);
    ok_ = txBound && rx_ >= 0 && ::bind(rx_, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
    device_.sin_family = AF_INET;
    device_.sin_port = htons(port);
    ::inet_pton(AF_INET, deviceAddress.c_str(), &device_.sin_addr);
  }
  ~BareHost() {
    if (tx_ >= 0) ::close(tx_);
    if (rx_ >= 0) ::close(rx_);
  }
  BareHost(const BareHost&) = delete;
  BareHost& operator=(const BareHost&) = delete;
  bool Ok() const { return ok_; }

  // One request and its reply; false when the reply does not come within a second or has
  // another length.
  bool Exchange(std::span<const std::uint8_t> request, std::size_t replyLength) {
    ::sendto(tx_, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&device_), sizeof device_);
    pollfd pfd{rx_, POLLIN, 0};
    if (::poll(&pfd, 1, 1000) <= 0) return false;
    return ::recv(rx_, buffer_.data(), buffer_.size(), 0) == static_cast<ssize_t>(replyLength);
  }

  // An HD write of `payload` to the device, and an HD read of `n` data bytes, each with the
  // next sequence number.
  bool Write(std::uint8_t command, std::span<const std::uint8_t> payload) {
    sequence_ = wire::NextSequence(sequence_);
    wire::BuildWriteRequest(wire::Generation::HD, command, sequence_, nullptr, 1, payload, frame_);
    return Exchange(frame_.View(), wire::kAckSize);
  }
  bool Read(std::size_t n) {
    sequence_ = wire::NextSequence(sequence_);
    const std::size_t length = wire::ReadReplyLength(wire::Generation::HD, wire::Command::NandData, n);
    return Exchange(wire::BuildReadRequest(wire::Generation::HD, wire::Command::NandData, sequence_, length), length);
  }

 private:
  int tx_ = -1;
  int rx_ = -1;
  bool ok_ = false;
  sockaddr_in device_{};
  std::uint8_t sequence_ = 0;
  wire::Frame frame_;
  std::array<std::uint8_t, 2048> buffer_{};
};

}  // namespace zantor::bench
