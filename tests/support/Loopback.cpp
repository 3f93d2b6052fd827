/*
 * Derives loopback addresses and UDP ports from one process-wide counter offset by the process id.
 * Each candidate port is probed by binding it on the wildcard and on the device address, and both
 * must succeed.
 */
#include "support/Loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>

namespace zantor::testing {
namespace {

std::atomic<unsigned> counter{0};

bool UdpPortFree(const char* address, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  ::inet_pton(AF_INET, address, &sa.sin_addr);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  ::close(fd);
  return ok;
}

unsigned NextIndex() { return counter.fetch_add(1) + static_cast<unsigned>(::getpid()) * 131u; }

}  // namespace

std::string NextLoopbackAddress() {
  const unsigned n = NextIndex();
  // 127.1.0.0/16 onwards; the low byte never 0 or 255.
  return "127." + std::to_string(1 + (n / 64516) % 250) + "." + std::to_string((n / 254) % 254 + 1) + "." +
         std::to_string(n % 254 + 1);
}

LoopbackEndpoint NextLoopbackEndpoint() {
  LoopbackEndpoint endpoint;
  endpoint.deviceAddress = NextLoopbackAddress();
  for (int attempt = 0; attempt < 500; ++attempt) {
    // 7919 shares no factor with 12000, so successive indices step through different ports from
    // 20000 to 31999.
    const auto port = static_cast<std::uint16_t>(20000 + (NextIndex() * 7919u) % 12000u);
    if (UdpPortFree("0.0.0.0", port) && UdpPortFree(endpoint.deviceAddress.c_str(), port)) {
      endpoint.port = port;
      return endpoint;
    }
  }
  throw std::runtime_error("no free loopback UDP port");
}

}  // namespace zantor::testing
