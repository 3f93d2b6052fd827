// Pages programmed and read per second through the HD session and its flash access,
// against the in-process device simulator on loopback, beside what the wire allows for
// the same exchanges: a bare UDP ping-pong with the same datagram sizes, measured in the
// same run, gives the time of each kind of exchange; a page's limit is one over the sum
// of its exchanges' times.
//
// The bare host sends from its own loopback address, so its replies never reach the
// session's socket; the two are measured in alternating slices, so that other load on the
// machine weighs on both alike.
//
//   hdflash_bench [pages]      (default 2048; rounded up to whole erase blocks)

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "BareHost.h"
#include "BenchDevice.h"
#include "devsim/DeviceSimulator.h"
#include "devsim/FlashStore.h"
#include "codec/HammingCodec.h"
#include "hd_memory/VK_FLASH.h"
#include "link/ITF_VK.h"
#include "link/Protocol.h"
#include "platform/ScriptedOperator.h"
#include "support/Loopback.h"

namespace {

using namespace zantor;
using Clock = std::chrono::steady_clock;
using Page = std::array<std::uint8_t, VK_FLASH::kPageBytes>;

constexpr std::uint32_t kRowsPerEraseBlock = 256;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Time spent and exchanges done, per kind of exchange.
struct WireTimes {
  double listWrite = 0;   // 0x87 cycle list -> acknowledgement
  double dataWrite = 0;   // 0x88 with 1024 bytes -> acknowledgement
  double dataRead = 0;    // read of 1024 bytes -> 1043-byte reply
  double statusRead = 0;  // read of 1 byte -> 20-byte reply
  long exchanges = 0;     // of each kind
};

// A program's address list: header + 6 pairs. Never followed by a confirm cycle here, so
// the device only arms a program that the next real one starts afresh.
constexpr std::array<std::uint8_t, 16> kList{1, 0, 1, 0, 1, 0x80, 2, 0, 2, 0, 2, 0x45, 2, 0x23, 2, 0x01};

// The bare ping-pong with the datagrams of the page operations.
class WireProbe {
 public:
  WireProbe(const std::string& hostAddress, const testing::LoopbackEndpoint& endpoint)
      : host_(hostAddress, endpoint.deviceAddress, endpoint.port), data_(VK_FLASH::kDataPieceBytes, 0x5A) {}
  bool Ok() const { return host_.Ok(); }

  // n exchanges of each kind, added to `times`.
  bool Measure(int n, WireTimes& times) {
    const bool ok = Time(n, [&] { return Write(wire::Command::NandCycles, kList); }, times.listWrite) &&
                    Time(n, [&] { return Write(wire::Command::NandData, data_); }, times.dataWrite) &&
                    Time(n, [&] { return Read(VK_FLASH::kDataPieceBytes); }, times.dataRead) &&
                    Time(n, [&] { return Read(1); }, times.statusRead);
    times.exchanges += n;
    return ok;
  }

 private:
  template <typename Exchange>
  static bool Time(int n, Exchange exchange, double& seconds) {
    const auto start = Clock::now();
    for (int i = 0; i < n; ++i) {
      if (!exchange()) return false;
    }
    seconds += SecondsSince(start);
    return true;
  }
  bool Write(std::uint8_t command, std::span<const std::uint8_t> payload) { return host_.Write(command, payload); }
  bool Read(std::size_t n) { return host_.Read(n); }

  bench::BareHost host_;
  std::vector<std::uint8_t> data_;
};

Page RandomData(std::mt19937& random) {
  Page page{};
  for (std::size_t i = 0; i < HammingCodec::kDataBytes; ++i) page[i] = static_cast<std::uint8_t>(random());
  return page;
}

void PrintLine(const char* what, int requests, double wireSeconds, double pauseSeconds, double measuredPerSecond) {
  const double limit = 1.0 / wireSeconds;
  std::printf("%-8s %2d requests/page  wire %6.1f us/page  limit %6.0f pages/s  measured %6.0f pages/s  "
              "ratio %5.1f %%\n",
              what, requests, wireSeconds * 1e6, limit, measuredPerSecond, 100.0 * measuredPerSecond / limit);
  if (pauseSeconds > 0) {
    const double withPause = 1.0 / (wireSeconds + pauseSeconds);
    std::printf("%-8s    counting the pause before the data (%.1f us as measured): limit %6.0f pages/s, "
                "ratio %5.1f %%\n",
                "", pauseSeconds * 1e6, withPause, 100.0 * measuredPerSecond / withPause);
  }
}

}  // namespace

int main(int argc, char** argv) {
  constexpr int kSlicePages = 64;   // pages programmed and read per slice
  constexpr int kSliceProbes = 64;  // bare exchanges of each kind per slice
  constexpr int kSlicePauses = 64;  // short pauses timed per slice
  int pages = argc > 1 ? std::atoi(argv[1]) : 2048;
  if (pages <= 0) pages = 2048;
  const int eraseBlocks = (pages + static_cast<int>(kRowsPerEraseBlock) - 1) / static_cast<int>(kRowsPerEraseBlock);
  pages = eraseBlocks * static_cast<int>(kRowsPerEraseBlock);

  const testing::LoopbackEndpoint endpoint = testing::NextLoopbackEndpoint();
  const auto simulator = bench::StartBenchSimulator(wire::Generation::HD, endpoint);
  WireProbe probe(testing::NextLoopbackAddress(), endpoint);
  platform::ScriptedOperator op;
  ITF_VK session(endpoint.deviceAddress, endpoint.port, op);
  if (!probe.Ok() || session.LastFailed() != 0) {
    std::fprintf(stderr, "no answer from the simulator\n");
    return 1;
  }
  VK_FLASH& flash = session.Flash();

  int failures = 0;
  const std::uint32_t firstRow = 16 * kRowsPerEraseBlock;
  for (int block = 0; block < eraseBlocks; ++block) {
    if (!flash.EraseBlock(firstRow + static_cast<std::uint32_t>(block) * kRowsPerEraseBlock)) ++failures;
  }
  std::mt19937 random(11);
  std::vector<Page> data(static_cast<std::size_t>(pages));
  for (Page& page : data) page = RandomData(random);
  std::vector<Page> buffers = data;
  WireTimes warmUp;
  if (!probe.Measure(kSliceProbes, warmUp)) ++failures;

  WireTimes wireTimes;
  double programSeconds = 0;
  double readSeconds = 0;
  double pauseSeconds = 0;
  int pauses = 0;
  double sessionListSeconds = 0;  // the bare list exchange, through the session
  long sessionLists = 0;
  Page back{};
  for (int first = 0; first < pages; first += kSlicePages) {
    if (!probe.Measure(kSliceProbes, wireTimes)) ++failures;

    auto start = Clock::now();
    for (int i = 0; i < kSliceProbes; ++i) {
      if (!session.Write(wire::Command::NandCycles, nullptr, kList)) ++failures;
    }
    sessionListSeconds += SecondsSince(start);
    sessionLists += kSliceProbes;

    start = Clock::now();
    for (int i = first; i < first + kSlicePages; ++i) {
      if (!flash.ProgramPage(buffers[static_cast<std::size_t>(i)], firstRow + static_cast<std::uint32_t>(i), true)) {
        ++failures;
      }
    }
    programSeconds += SecondsSince(start);

    start = Clock::now();
    for (int i = first; i < first + kSlicePages; ++i) {
      if (!flash.ReadPage(back, firstRow + static_cast<std::uint32_t>(i), true)) ++failures;
      if (back != data[static_cast<std::size_t>(i)]) ++failures;
    }
    readSeconds += SecondsSince(start);

    // What the session's short pause really lasts.
    start = Clock::now();
    for (int i = 0; i < kSlicePauses; ++i) session.DelayShort();
    pauseSeconds += SecondsSince(start);
    pauses += kSlicePauses;
  }
  if (session.SendFailures() + session.ReadFailures() != 0) ++failures;

  // What the page code costs a page (no device involved).
  Page scratch = data[0];
  auto start = Clock::now();
  for (int i = 0; i < 1000; ++i) {
    HammingCodec::EncodePage(scratch);
    HammingCodec::DecodePage(scratch);
  }
  const double codeSeconds = SecondsSince(start) / 1000;

  // The simulator's own work for a programmed page: its sparse store takes a fresh page.
  devsim::FlashStore store(1);
  const devsim::Page programmed{};
  start = Clock::now();
  for (int i = 0; i < pages; ++i) store.Program(0, firstRow + static_cast<std::uint32_t>(i), programmed);
  const double storeSeconds = SecondsSince(start) / pages;

  const double n = static_cast<double>(wireTimes.exchanges);
  const double list = wireTimes.listWrite / n;
  const double dataWrite = wireTimes.dataWrite / n;
  const double dataRead = wireTimes.dataRead / n;
  const double statusRead = wireTimes.statusRead / n;
  const double pause = pauseSeconds / pauses;
  // Program: address list, 8 data pieces, confirm list, status list, status byte (ready
  // at the first poll on the simulator). Read: address list, 8 data pieces.
  const double programWire = 3 * list + 8 * dataWrite + statusRead;
  const double readWire = list + 8 * dataRead;

  std::printf("HD flash access against the in-process simulator, %d pages of 8192 bytes, page code on,\n", pages);
  std::printf("in %d slices of %d pages, each beside %d bare exchanges of every kind\n", pages / kSlicePages,
              kSlicePages, kSliceProbes);
  std::printf("bare UDP ping-pong, us per exchange:\n");
  std::printf("  cycle list write  28 -> 4 bytes    %6.1f\n", list * 1e6);
  std::printf("  data write      1036 -> 4 bytes    %6.1f\n", dataWrite * 1e6);
  std::printf("  data read          4 -> 1043 bytes %6.1f\n", dataRead * 1e6);
  std::printf("  status read        4 -> 20 bytes   %6.1f\n", statusRead * 1e6);
  PrintLine("program", 12, programWire, 0, pages / programSeconds);
  PrintLine("read", 9, readWire, pause, pages / readSeconds);
  const double readExchanges = readSeconds / pages - pause;
  std::printf("%-8s    its exchanges alone (measured minus the pause): %.1f us/page, ratio %5.1f %%\n", "",
              readExchanges * 1e6, 100.0 * readWire / readExchanges);
  std::printf("per page measured: program %.1f us, read %.1f us; short pause %.1f us (asked: 100 us); "
              "page code encode+decode %.1f us\n",
              programSeconds / pages * 1e6, readSeconds / pages * 1e6, pause * 1e6, codeSeconds * 1e6);
  const double sessionList = sessionListSeconds / static_cast<double>(sessionLists);
  std::printf("the same list exchange through the session: %.1f us (bare %.1f us, %+.1f us per exchange)\n",
              sessionList * 1e6, list * 1e6, (sessionList - list) * 1e6);
  std::printf("simulator storing a fresh programmed page: %.1f us\n", storeSeconds * 1e6);
  const double programExpected = programWire + 12 * (sessionList - list) + storeSeconds + codeSeconds / 2;
  std::printf("program explained: wire + 12 x session overhead + page store + encode = %.1f us/page "
              "(measured %.1f)\n",
              programExpected * 1e6, programSeconds / pages * 1e6);
  if (failures != 0) {
    std::printf("FAILURES: %d\n", failures);
    return 1;
  }
  return 0;
}
