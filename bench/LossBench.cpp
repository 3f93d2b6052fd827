// Page programs of both generations over a link that loses a share of the datagrams each
// way, against the same programs over a clean link in the same run: one frame's pages on
// each of two chips (146 coded pages and their erase blocks). Every page is checked
// against what the chip holds. Each figure is run `runs` times (seeds in turn) and the
// median printed, as the machine is shared. Figures are printed, nothing is asserted.
//
//   loss_bench [runs] [hd|plus] [loss]   (default 3 runs, both generations, every loss rate)
#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "codec/HammingCodec.h"
#include "devsim/DeviceSimulator.h"
#include "hd_memory/VK_FLASH.h"
#include "link/ITF_VK.h"
#include "link/ITF_VK_BASE.h"
#include "platform/ScriptedOperator.h"
#include "plus_flash/MICRON_MT29F_FLASH.h"
#include "support/Loopback.h"

using namespace zantor;

namespace {

constexpr int kFramePages = 73;
constexpr int kChips = 2;
using Page = std::array<std::uint8_t, 8192>;

struct Run {
  double seconds = 0;
  int wrong = 0;    // pages that report stored but hold other bytes
  int failed = 0;   // programs or erases that reported failure
  std::uint64_t lost = 0;
  int timeOuts = 0;
  double waitMs = 0;  // the session's reply wait at the end
  double lateMs = 0;  // the longest lateness the session saw
  int strays = 0;
  std::uint64_t requests = 0;  // write, read and status requests the device answered
};

std::unique_ptr<devsim::DeviceSimulator> Device(wire::Generation g, const testing::LoopbackEndpoint& e, double loss,
                                                std::uint64_t seed) {
  devsim::DeviceConfig config;
  config.generation = g;
  config.bindAddress = e.deviceAddress;
  config.port = e.port;
  config.faults.dropIncomingRate = loss;
  config.faults.dropOutgoingRate = loss;
  config.faults.seed = seed;
  auto sim = std::make_unique<devsim::DeviceSimulator>(config);
  if (!sim->Start()) {
    std::fprintf(stderr, "simulator: %s\n", sim->LastError().c_str());
    std::exit(1);
  }
  return sim;
}

std::vector<Page> Pages(std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<Page> pages(kFramePages);
  for (Page& p : pages) {
    for (auto& b : p) b = static_cast<std::uint8_t>(random());
    HammingCodec::EncodePage(p);  // what a frame page holds
  }
  return pages;
}

int Wrong(const devsim::DeviceSimulator& sim, int chip, std::uint32_t row, const Page& sent) {
  const auto held = sim.ReadPage(chip, row);
  return held && std::equal(held->begin(), held->end(), sent.begin()) ? 0 : 1;
}

Run Hd(double loss, std::uint64_t seed) {
  const auto endpoint = testing::NextLoopbackEndpoint();
  auto sim = Device(wire::Generation::HD, endpoint, 0, seed);
  platform::ScriptedOperator op;
  op.SetDefaultYesNo(true);
  ITF_VK session(endpoint.deviceAddress, endpoint.port, op);
  devsim::FaultSettings faults;
  faults.dropIncomingRate = loss;
  faults.dropOutgoingRate = loss;
  faults.seed = seed;
  sim->SetFaults(faults);
  const auto pages = Pages(static_cast<std::uint32_t>(seed));
  VK_FLASH& flash = session.Flash();
  Run run;
  const auto start = std::chrono::steady_clock::now();
  for (int chip = 0; chip < kChips; ++chip) {
    flash.SelectChip(chip);
    flash.SetChipActive(true);
    const std::uint32_t first = 40 * 256;
    if (!flash.EraseBlock(first)) ++run.failed;
    for (int p = 0; p < kFramePages; ++p) {
      Page page = pages[static_cast<std::size_t>(p)];
      if (!flash.ProgramPage(page, first + static_cast<std::uint32_t>(p), false)) {
        ++run.failed;
        continue;
      }
      run.wrong += Wrong(*sim, chip, first + static_cast<std::uint32_t>(p), pages[static_cast<std::size_t>(p)]);
    }
    flash.SetChipActive(false);
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto c = sim->GetCounters();
  run.lost = c.droppedIncoming + c.droppedOutgoing;
  run.requests = c.writes + c.reads + c.statusRequests + c.retransmissionsReacknowledged + c.readsRepeated;
  run.timeOuts = static_cast<int>(session.TimeOuts());
  run.waitMs = static_cast<double>(session.Clock().Wait().count()) / 1000.0;
  run.lateMs = static_cast<double>(session.LongestLateness().count()) / 1000.0;
  run.strays = static_cast<int>(session.Strays());
  return run;
}

Run Plus(double loss, std::uint64_t seed) {
  const auto endpoint = testing::NextLoopbackEndpoint();
  auto sim = Device(wire::Generation::Plus, endpoint, loss, seed);
  ITF_VK_BASE session(endpoint.deviceAddress, endpoint.port);
  plus::MICRON_MT29F_FLASH driver(&session);
  const auto pages = Pages(static_cast<std::uint32_t>(seed));
  Run run;
  const auto start = std::chrono::steady_clock::now();
  for (int chip = 0; chip < kChips; ++chip) {
    if (!driver.SetChip(chip, true)) ++run.failed;
    const std::uint32_t first = 40 * 256;
    if (!driver.EraseBlock(first)) ++run.failed;
    for (int p = 0; p < kFramePages; ++p) {
      const Page& page = pages[static_cast<std::size_t>(p)];
      if (!driver.ProgramPage(page, first + static_cast<std::uint32_t>(p), true)) {
        ++run.failed;
        continue;
      }
      run.wrong += Wrong(*sim, chip, first + static_cast<std::uint32_t>(p), page);
    }
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto c = sim->GetCounters();
  run.lost = c.droppedIncoming + c.droppedOutgoing;
  run.timeOuts = session.SendFailures() + session.ReadFailures();  // the newer session counts failures only
  return run;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::string only = argc > 2 ? argv[2] : "";
  const double onlyLoss = argc > 3 ? std::atof(argv[3]) : -1;  // one loss rate (and clean), e.g. 0.2
  std::printf("one frame's 73 coded pages on each of 2 chips, erase blocks included; loss each way; median of %d\n\n",
              runs);
  std::printf("%-5s %6s %9s %8s %9s %7s %9s %8s %8s %6s %6s %6s   %s\n", "gen", "loss", "seconds", "x clean",
              "requests", "lost", "time-outs", "wait ms", "late ms", "strays", "wrong", "failed", "runs (s)");
  for (const bool hd : {true, false}) {
    if (!only.empty() && only != (hd ? "hd" : "plus")) continue;
    double clean = 0;
    for (const double loss : {0.0, 0.01, 0.05, 0.20}) {
      if (onlyLoss >= 0 && loss != 0 && loss != onlyLoss) continue;
      std::vector<double> seconds;
      Run sum;
      std::string each;
      for (int i = 0; i < runs; ++i) {
        const std::uint64_t seed = 20270103 + static_cast<std::uint64_t>(i);
        const Run r = hd ? Hd(loss, seed) : Plus(loss, seed);
        seconds.push_back(r.seconds);
        sum.wrong += r.wrong;
        sum.failed += r.failed;
        sum.lost += r.lost;
        sum.timeOuts += r.timeOuts;
        sum.waitMs = r.waitMs;
        sum.lateMs = std::max(sum.lateMs, r.lateMs);
        sum.strays += r.strays;
        sum.requests += r.requests;
        each += (each.empty() ? "" : " ") + std::to_string(r.seconds).substr(0, 6);
      }
      const double median = Median(seconds);
      if (loss == 0) clean = median;
      std::printf("%-5s %5.0f%% %9.3f %8.2f %9llu %7llu %9d %8.2f %8.2f %6d %6d %6d   %s\n", hd ? "hd" : "plus", loss * 100,
                  median, clean > 0 ? median / clean : 0.0, static_cast<unsigned long long>(sum.requests / runs),
                  static_cast<unsigned long long>(sum.lost / runs),
                  sum.timeOuts / runs, sum.waitMs, sum.lateMs, sum.strays / runs, sum.wrong, sum.failed, each.c_str());
      std::fflush(stdout);
    }
  }
  return 0;
}
