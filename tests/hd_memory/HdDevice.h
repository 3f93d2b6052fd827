#pragma once
// A simulated HD device on its own loopback endpoint with a live HD session talking to it
// through a scripted operator: the setting of the integration tests of the flash access
// and the chip layout.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "codec/HammingCodec.h"
#include "devsim/DeviceSimulator.h"
#include "hd_memory/VK_FLASH.h"
#include "link/ITF_VK.h"
#include "platform/ScriptedOperator.h"
#include "support/Loopback.h"

namespace zantor::testing {

// Data a coded page can carry: 7280 random bytes, then zeros, so that every 1024-byte
// piece differs from its neighbours.
inline std::array<std::uint8_t, VK_FLASH::kPageBytes> CodedData(std::uint32_t seed) {
  std::mt19937 random(seed);
  std::array<std::uint8_t, VK_FLASH::kPageBytes> page{};
  for (std::size_t i = 0; i < HammingCodec::kDataBytes; ++i) page[i] = static_cast<std::uint8_t>(random());
  return page;
}

class HdDevice {
 public:
  // `tweak` may change the simulator's configuration (faults, state folder) before start.
  explicit HdDevice(const std::function<void(devsim::DeviceConfig&)>& tweak = {}) {
    endpoint_ = NextLoopbackEndpoint();
    config_.generation = wire::Generation::HD;
    config_.bindAddress = endpoint_.deviceAddress;
    config_.port = endpoint_.port;
    if (tweak) tweak(config_);
  }
  ~HdDevice() { session_.reset(); }

  // Starts the simulator and opens a session. False with Error() when the simulator could
  // not start or the session got no answer.
  bool Start() {
    sim_ = std::make_unique<devsim::DeviceSimulator>(config_);
    if (!sim_->Start()) {
      error_ = sim_->LastError();
      return false;
    }
    session_ = std::make_unique<ITF_VK>(endpoint_.deviceAddress, endpoint_.port, op_);
    if (session_->LastFailed() != 0) {
      error_ = "the session got no answer from the simulator";
      return false;
    }
    return true;
  }

  // Closes the session, switches the simulator off (saving its state folder), and starts
  // both again: what a restart of program and device looks like.
  bool Restart() {
    session_.reset();
    if (!sim_->Stop()) {
      error_ = "saving the simulator's state failed";
      return false;
    }
    sim_.reset();
    return Start();
  }

  devsim::DeviceSimulator& Sim() { return *sim_; }
  ITF_VK& Session() { return *session_; }
  VK_FLASH& Flash() { return session_->Flash(); }
  platform::ScriptedOperator& Op() { return op_; }
  const std::string& Error() const { return error_; }
  const LoopbackEndpoint& Endpoint() const { return endpoint_; }

 private:
  LoopbackEndpoint endpoint_;
  devsim::DeviceConfig config_;
  platform::ScriptedOperator op_;
  std::unique_ptr<devsim::DeviceSimulator> sim_;
  std::unique_ptr<ITF_VK> session_;
  std::string error_;
};

}  // namespace zantor::testing
