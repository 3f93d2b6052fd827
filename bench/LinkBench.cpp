// Exchanges per second of both device sessions against the in-process simulator, beside
// a bare UDP ping-pong of the same datagram sizes measured in the same run.
#include <algorithm>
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

// Failed exchanges are not repeated, so this is the number of attempts in a slice, for the session
// and the wire alike.
constexpr int kExchanges = 5000;
constexpr int kRounds = 5;  // the best round of each counts: the machine may be busy

// Only successful exchanges count towards the rate, but failed ones still add their time: 4000 of
// 5000 done in 2 s gives 2000 /s.
double Rate(const std::function<bool()>& exchange) {
  int ok = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kExchanges; ++i) ok += exchange() ? 1 : 0;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (ok != kExchanges) std::printf("  (%d of %d exchanges failed)\n", kExchanges - ok, kExchanges);
  return ok / seconds;
}

// The last column is the session's share of the wire rate: 8000 /s against 10000 /s prints 80.0 %.
void Row(const char* what, double rate, double wire) {
  std::printf("%-44s %10.0f /s   wire %10.0f /s   %5.1f %%\n", what, rate, wire, 100.0 * rate / wire);
}

// A simulator that does not start ends the whole program, so callers get a running one and need no
// null check. The caller owns it and must keep it for as long as its session is used.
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

// Best of kRounds alternating slices of the session and of the bare wire.
void Compare(const char* what, const testing::LoopbackEndpoint& wireEndpoint, std::size_t requestSize,
             std::size_t replySize, const std::function<bool()>& exchange) {
  // The two maxima are kept apart and may come from different rounds. Taking turns within a round
  // lets a busy spell slow both sides.
  double best = 0, bestWire = 0;
  for (int round = 0; round < kRounds; ++round) {
    best = std::max(best, Rate(exchange));
    bestWire = std::max(bestWire, bench::MeasurePingPong(wireEndpoint.deviceAddress, wireEndpoint.port, requestSize,
                                                         replySize, kExchanges)
                                      .exchangesPerSecond);
  }
  Row(what, best, bestWire);
}

int main() {
  const std::vector<std::uint8_t> data(1024, 0x3C);
  std::vector<std::uint8_t> buffer(1024);
  std::printf("best of %d rounds of %d exchanges; 1024-byte NAND data writes (1036-byte request,\n"
              "4-byte ack) and reads (4-byte request, 1043-byte reply)\n\n", kRounds, kExchanges);
  // The ping-pong has an endpoint of its own because the simulator and session stay open while it
  // takes its turns.
  const auto wireEndpoint = testing::NextLoopbackEndpoint();
  {
    const auto endpoint = testing::NextLoopbackEndpoint();
    // Locals are destroyed in reverse order, so the session goes first, then the operator it was
    // given, then the simulator.
    auto sim = StartDevice(wire::Generation::HD, endpoint);
    platform::ScriptedOperator op;
    ITF_VK session(endpoint.deviceAddress, endpoint.port, op);
    // The sizes must match the session's datagrams or the percentage means nothing: 1036 is the
    // 1024 data bytes plus 12, 1043 is 1024 plus 19.
    Compare("ITF_VK Write 0x88", wireEndpoint, 1036, 4, [&] { return session.Write(0x88, nullptr, data); });
    Compare("ITF_VK Read 0x88", wireEndpoint, 4, 1043, [&] { return session.Read(0x88, buffer); });
  }
  {
    const auto endpoint = testing::NextLoopbackEndpoint();
    auto sim = StartDevice(wire::Generation::Plus, endpoint);
    ITF_VK_BASE session(endpoint.deviceAddress, endpoint.port);
    Compare("ITF_VK_BASE WriteAt 0x88", wireEndpoint, 1036, 4, [&] { return session.WriteAt(0x88, data, 0); });
    Compare("ITF_VK_BASE Read 0x88 (no address write)", wireEndpoint, 4, 1043,
            [&] { return session.Read(0x88, buffer); });
  }
  return 0;
}
