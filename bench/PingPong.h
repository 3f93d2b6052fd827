#pragma once
// A bare UDP ping-pong on loopback: the host sends a request of one size from a socket
// bound to 0.0.0.0:port, a peer thread on the device address answers with a reply of
// another size to port `port` of the sender; both block in their receive. What the wire
// allows on this machine.
#include <cstddef>
#include <cstdint>
#include <string>

namespace zantor::bench {

struct PingPongResult {
  double exchangesPerSecond = 0;
  double microsecondsPerExchange = 0;
};

PingPongResult MeasurePingPong(const std::string& deviceAddress, std::uint16_t port, std::size_t requestSize,
                               std::size_t replySize, int exchanges);

}  // namespace zantor::bench
