#pragma once
// A simulated device for a benchmark on its own loopback endpoint, and the requests it
// receives counted by size class, so that the wire's limit can be timed per class.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>

#include "devsim/DeviceSimulator.h"
#include "support/Loopback.h"

namespace zantor::bench {

// Started, or the program ends with the simulator's reason.
inline std::unique_ptr<devsim::DeviceSimulator> StartBenchSimulator(wire::Generation generation,
                                                                    const testing::LoopbackEndpoint& endpoint) {
  devsim::DeviceConfig config;
  config.generation = generation;
  config.bindAddress = endpoint.deviceAddress;
  config.port = endpoint.port;
  config.requestLogCapacity = 16;
  auto sim = std::make_unique<devsim::DeviceSimulator>(config);
  if (!sim->Start()) {
    std::fprintf(stderr, "simulator: %s\n", sim->LastError().c_str());
    std::exit(1);
  }
  return sim;
}

// Requests as the device receives them, by size class.
struct RequestCounts {
  std::atomic<std::uint64_t> data{0};   // 0x88 writes with 1024 bytes (1036-byte datagram)
  std::atomic<std::uint64_t> small{0};  // cycle lists, chip headers, address and register writes
  std::atomic<std::uint64_t> reads{0};  // 4-byte read requests (status bytes)
  std::atomic<std::uint64_t> other{0};  // status requests and anything else
  std::atomic<std::uint64_t> smallBytes{0};
  std::atomic<bool> counting{true};     // requests are counted only while set

  std::size_t SmallSize() const { return small ? static_cast<std::size_t>(smallBytes / small) : 20; }
};

// A simulator hook that counts into `counts` (which must outlive it) and drops nothing.
inline devsim::DatagramHook CountRequests(RequestCounts& counts) {
  return [&counts](devsim::Direction direction, std::span<const std::uint8_t> d) {
    if (direction != devsim::Direction::Incoming || !counts.counting) return true;
    if (d.size() == 1036) {
      ++counts.data;
    } else if (d.size() == 4 && d[0] == 0x88) {
      ++counts.reads;
    } else if (d.size() >= 12 && d.size() < 64 && (d[1] & 0x80)) {
      ++counts.small;
      counts.smallBytes += d.size();
    } else {
      ++counts.other;
    }
    return true;
  };
}

}  // namespace zantor::bench
