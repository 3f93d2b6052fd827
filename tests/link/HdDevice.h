/*
 * Puts a device simulator on a loopback endpoint and hooks a recorder into its traffic in both
 * directions. Each datagram the hook is given is copied into the log of its direction before the
 * filter is asked, so a lost datagram still shows up there. Tests change the filter and read the
 * logs while the simulator runs, so one mutex guards all three.
 */
#pragma once
// An older-generation device on its own loopback endpoint, with a log of every datagram
// that reaches it and a switch to lose chosen requests or replies on the way.
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "devsim/DeviceSimulator.h"
#include "support/Loopback.h"

namespace zantor::testing {

using Datagram = std::vector<std::uint8_t>;

class WireTap {
 public:
  using Filter = std::function<bool(devsim::Direction, const Datagram&)>;  // false drops

  devsim::DatagramHook Hook() {
    return [this](devsim::Direction direction, std::span<const std::uint8_t> bytes) {
      Datagram datagram(bytes.begin(), bytes.end());
      // The filter runs with the mutex held, so it must not call back into this object; that would
      // deadlock.
      std::lock_guard lock(mutex_);
      (direction == devsim::Direction::Incoming ? incoming_ : outgoing_).push_back(datagram);
      return !filter_ || filter_(direction, datagram);
    };
  }
  void SetFilter(Filter filter) {
    std::lock_guard lock(mutex_);
    filter_ = std::move(filter);
  }
  std::vector<Datagram> Incoming() const {
    std::lock_guard lock(mutex_);
    return incoming_;
  }
  std::vector<Datagram> Outgoing() const {
    std::lock_guard lock(mutex_);
    return outgoing_;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    incoming_.clear();
    outgoing_.clear();
  }

 private:
  mutable std::mutex mutex_;
  Filter filter_;
  std::vector<Datagram> incoming_, outgoing_;
};

struct SimulatedDevice {
  explicit SimulatedDevice(wire::Generation generation, bool claimed = false) {
    config.generation = generation;
    config.bindAddress = endpoint.deviceAddress;
    config.port = endpoint.port;
    config.claimed = claimed;
    sim = std::make_unique<devsim::DeviceSimulator>(config);
    sim->SetHook(tap.Hook());
  }
  bool Start() { return sim->Start(); }

  LoopbackEndpoint endpoint = NextLoopbackEndpoint();
  devsim::DeviceConfig config;
  WireTap tap;
  // Declared last, so it is destroyed before the tap that its hook points into.
  std::unique_ptr<devsim::DeviceSimulator> sim;
};

}  // namespace zantor::testing
