// Exchanges per second of both device sessions against the in-process simulator, beside
// a bare UDP ping-pong of the same datagram sizes measured in the same run.
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "PingPong.h"
#include "devsim/DeviceSimulator.h"
#include "link/ITF_VK.h"
#include "link/ITF_VK_BASE.h"
#include "platform/ScriptedOperator.h"
#include "support/Loopback.h"

using namespace zantor;

namespace {

constexpr int kExchanges = 20000;

double Rate(const std::function<bool()>& exchange) {
  int ok = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kExchanges; ++i) ok += exchange() ? 1 : 0;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (ok != kExchanges) std::printf("  (%d of %d exchanges failed)\n", kExchanges - ok, kExchanges);
  return ok / seconds;
}

void Row(const char* what, double rate, double wire) {
  std::printf("%-44s %10.0f /s   wire %10.0f /s   %5.1f %%\n", what, rate, wire, 100.0 * rate / wire);
}

std::unique_ptr<devsim::DeviceSimulator> StartDevice(wire::Generation generation,
                                                     const testing::LoopbackEndpoint& endpoint) {
  devsim::DeviceConfig config;
  config.generation = generation;
  config.bindAddress = endpoint.deviceAddress;
  config.port = endpoint.port;
  auto sim = std::make_unique<devsim::DeviceSimulator>(config);
  if (!sim->Start()) {
    std::fprintf(stderr, "simulator: %s\n", sim->LastError().c_str());
    std::exit(1);
  }
  return sim;
}

}  // namespace

int main() {
  const std::vector<std::uint8_t> data(1024, 0x3C);
  std::vector<std::uint8_t> buffer(1024);
  std::printf("%d exchanges each; 1024-byte NAND data writes (1036-byte request, 4-byte ack) and\n"
              "reads (4-byte request, 1043-byte reply)\n\n", kExchanges);

  {
    const auto endpoint = testing::NextLoopbackEndpoint();
    const auto writeWire = bench::MeasurePingPong(endpoint.deviceAddress, endpoint.port, 1036, 4, kExchanges);
    const auto readWire = bench::MeasurePingPong(endpoint.deviceAddress, endpoint.port, 4, 1043, kExchanges);
    auto sim = StartDevice(wire::Generation::HD, endpoint);
    platform::ScriptedOperator op;
    ITF_VK session(endpoint.deviceAddress, endpoint.port, op);
    Row("ITF_VK Write 0x88", Rate([&] { return session.Write(0x88, nullptr, data); }), writeWire.exchangesPerSecond);
    Row("ITF_VK Read 0x88", Rate([&] { return session.Read(0x88, buffer); }), readWire.exchangesPerSecond);
  }
  {
    const auto endpoint = testing::NextLoopbackEndpoint();
    const auto writeWire = bench::MeasurePingPong(endpoint.deviceAddress, endpoint.port, 1036, 4, kExchanges);
    const auto readWire = bench::MeasurePingPong(endpoint.deviceAddress, endpoint.port, 4, 1043, kExchanges);
    auto sim = StartDevice(wire::Generation::Plus, endpoint);
    ITF_VK_BASE session(endpoint.deviceAddress, endpoint.port);
    Row("ITF_VK_BASE WriteAt 0x88", Rate([&] { return session.WriteAt(0x88, data, 0); }), writeWire.exchangesPerSecond);
    Row("ITF_VK_BASE Read 0x88 (no address write)", Rate([&] { return session.Read(0x88, buffer); }),
        readWire.exchangesPerSecond);
  }
  return 0;
}
