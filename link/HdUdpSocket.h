#pragma once
// The older generation's two UDP sockets: an unbound sending socket aimed at the device,
// and a receiving socket bound to the protocol port on all local addresses, where the
// device sends its replies. Both are non-blocking; receive waits use poll().
#include <netinet/in.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "link/Protocol.h"

namespace zantor {
namespace platform {
class Operator;
}

class TUDPSocket {
 public:
  TUDPSocket(const TUDPSocket&) = delete;
  TUDPSocket& operator=(const TUDPSocket&) = delete;
  virtual ~TUDPSocket();

  // Shuts the socket down both ways and closes it; the handle becomes -1.
  void Close();
  int Handle() const { return handle_; }
  bool IsValid() const { return handle_ >= 0; }
  int IsServer() const { return isServer_; }
  const sockaddr_in& Address() const { return address_; }
  int AddrLen() const { return addrLen_; }

 protected:
  explicit TUDPSocket(int isServer);

  int handle_ = -1;
  sockaddr_in address_{};
  int isServer_ = 0;
  int addrLen_ = sizeof(sockaddr_in);
};

class TClientUDPSocket final : public TUDPSocket {
 public:
  // Text that is not a dotted IPv4 address becomes 255.255.255.255, as the platform did.
  TClientUDPSocket(std::string_view address, std::uint16_t port);
  // One datagram to the device; 0 when the handle is invalid, else the platform's result.
  int SendTo(std::span<const std::uint8_t> data);
};

class TServerUDPSocket final : public TUDPSocket {
 public:
  using Buffer = std::array<std::uint8_t, wire::kMaxDatagram>;

  // Binds the port on all local addresses. On failure says "Can't bind to the socket."
  // through the operator and closes the socket (the object stays, invalid). Only for a
  // device on loopback (the simulator holds the same port on this machine) may the port
  // be shared; otherwise a second program on the port is refused, as it would take the
  // device's replies.
  TServerUDPSocket(std::uint16_t port, platform::Operator& op, in_addr device);

  // Only datagrams from this sender are taken as replies; others are read and dropped.
  void AcceptOnlyFrom(in_addr sender) { sender_ = sender; }

  // Bytes waiting in the next datagram (0 when none or the handle is invalid).
  int Pending() const;
  // Waits up to timeoutMs for input; returns Pending() then, 0 on time-out.
  int WaitPending(int timeoutMs) const;
  // One datagram from the device within timeoutMs, its length; 0 when none arrived.
  int ReceiveFrom(Buffer& buffer, int timeoutMs);
  // Reads and drops the datagrams already waiting, at most `limit`; returns how many.
  static constexpr int kDiscardLimit = 64;
  int Discard(int limit = kDiscardLimit);

 private:
  std::optional<in_addr> sender_;
};

}  // namespace zantor
