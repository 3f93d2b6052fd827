#pragma once
// Every network test gets its own loopback address and port, so `ctest -j` runs cannot
// cross each other's datagrams. Nothing here ever names an address outside 127.0.0.0/8.
#include <cstdint>
#include <string>

namespace zantor::testing {

struct LoopbackEndpoint {
  std::string deviceAddress;  // 127.x.y.z, never 127.0.0.1 (that is the host's side)
  std::uint16_t port = 0;     // free for UDP on 0.0.0.0 and on deviceAddress
};

// A fresh endpoint; ports come from below the kernel's ephemeral range so that the
// unbound sending sockets of the hosts can never take them.
LoopbackEndpoint NextLoopbackEndpoint();

// Another loopback address, distinct from every endpoint handed out so far.
std::string NextLoopbackAddress();

}  // namespace zantor::testing
