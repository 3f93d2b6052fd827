#pragma once
// A simulator on its own loopback endpoint and a test host talking to it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "devsim/DeviceSimulator.h"
#include "devsim/TestHost.h"
#include "support/Loopback.h"

namespace zantor::devsim::testing {

class SimulatorFixture : public ::testing::Test {
 protected:
  // Starts a device of the generation; `tweak` may change the configuration first.
  void StartDevice(wire::Generation generation, const std::function<void(DeviceConfig&)>& tweak = {}) {
    generation_ = generation;
    endpoint_ = zantor::testing::NextLoopbackEndpoint();
    DeviceConfig config;
    config.generation = generation;
    config.bindAddress = endpoint_.deviceAddress;
    config.port = endpoint_.port;
    if (tweak) tweak(config);
    sim_ = std::make_unique<DeviceSimulator>(config);
    ASSERT_TRUE(sim_->Start()) << sim_->LastError();
    host_ = std::make_unique<TestHost>(generation, endpoint_);
    ASSERT_TRUE(host_->Usable());
  }

  DeviceSimulator& Sim() { return *sim_; }
  TestHost& Host() { return *host_; }

  wire::Generation generation_ = wire::Generation::HD;
  zantor::testing::LoopbackEndpoint endpoint_;
  std::unique_ptr<DeviceSimulator> sim_;
  std::unique_ptr<TestHost> host_;
};

// Parameterised over the two generations.
class BothGenerations : public SimulatorFixture, public ::testing::WithParamInterface<wire::Generation> {
 protected:
  void SetUp() override { StartDevice(GetParam()); }
};

inline std::string GenerationName(const ::testing::TestParamInfo<wire::Generation>& info) {
  return info.param == wire::Generation::HD ? "HD" : "Plus";
}

// A recognisable page: byte i = (i * 7 + seed) & 0xFF.
inline Bytes PatternPage(std::uint8_t seed) {
  Bytes page(kPageSize);
  for (std::size_t i = 0; i < page.size(); ++i) page[i] = static_cast<std::uint8_t>(i * 7 + seed);
  return page;
}

}  // namespace zantor::devsim::testing
