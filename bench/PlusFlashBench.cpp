// Frames per second that WriteFrame puts into the in-process simulator, for "Clip 1"
// (2 chips) and "SuperWipe" (4 chips), beside the wire's limit for the same requests:
// each request class (1024-byte data writes, small writes, one-byte status reads) timed
// by a bare UDP ping-pong of the same sizes in the same run, weighted by how often a
// frame sends it. Host CPU per frame is the writing thread's own time. A third figure
// times the session alone with the same request mix, to tell its share from the writer's.
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "BenchDevice.h"
#include "PingPong.h"
#include "devsim/DeviceSimulator.h"
#include "link/ITF_VK_BASE.h"
#include "plus_flash/TFlash.h"
#include "support/Loopback.h"

using namespace zantor;
using namespace zantor::plus;

namespace {

constexpr int kPingPongExchanges = 20000;
constexpr int kSessionExchanges = 5000;

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Frames {
  explicit Frames(std::int32_t layerMode) {
    using FramePage::Layer;
    for (int f = 0; f < 3; ++f) {
      auto& planes = sets[static_cast<std::size_t>(f)];
      for (int l = 0; l < 5; ++l) {
        const Layer layer = l == 0 ? Layer::Luma : (l <= 2 ? Layer::Chroma : (l == 3 ? Layer::Alpha : Layer::Wipe));
        planes[static_cast<std::size_t>(l)].resize(FramePage::PlaneBytes(layerMode, layer));
        for (std::size_t i = 0; i < planes[static_cast<std::size_t>(l)].size(); ++i)
          planes[static_cast<std::size_t>(l)][i] = static_cast<std::uint8_t>(i * 7 + f * 13 + l);
      }
      planes[5].assign(FramePage::kAudioBytes, static_cast<std::uint8_t>(f));
    }
  }
  FramePlanes Planes(int frame) const {
    const auto& p = sets[static_cast<std::size_t>(frame % 3)];
    return {p[0], p[1], p[2], p[3], p[4], p[5]};
  }
  std::array<std::array<std::vector<std::uint8_t>, 6>, 3> sets;
};

struct Wire {
  double dataUs = 0;   // 1036-byte request, 4-byte acknowledgement
  double smallUs = 0;  // a small write (average size), 4-byte acknowledgement
  double readUs = 0;   // 4-byte read request, 20-byte reply
};

void Run(const char* name, int channel, std::int32_t layerMode, int frames) {
  const auto endpoint = testing::NextLoopbackEndpoint();
  auto sim = bench::StartBenchSimulator(wire::Generation::Plus, endpoint);
  bench::RequestCounts counts;
  sim->SetHook(bench::CountRequests(counts));
  ITF_VK_BASE session(endpoint.deviceAddress, endpoint.port);
  TFlash flash(TFlash::kNandDevice, &session);
  flash.Fat().Clear();
  for (int b = 0; b < 3; ++b) flash.Fat().BlockMap()[static_cast<std::size_t>(b)].SetSystem(true);
  flash.Fat().SetSignature(TableArea::kSignature);

  ClipHeader header;
  header.Magic = ClipHeader::kMagic;
  header.LayerMode = layerMode;
  header.Frames = frames;
  header.Loop = 1;
  header.Audio = 1;
  header.StoredWidth = 1920;
  header.StoredHeight = 1080;
  const Frames planes(layerMode);

  const double cpu0 = ThreadCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  int written = 0;
  for (int b = 0; b < frames; ++b) {
    if (!flash.WriteFrame(channel, 1, b, -1, &header, planes.Planes(b))) break;
    ++written;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = ThreadCpuSeconds() - cpu0;
  sim->SetHook({});

  // The session alone, same device, same three request kinds: what one exchange of each
  // costs without the frame writer around it.
  const auto sessionUs = [](const std::function<bool()>& exchange) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kSessionExchanges; ++i) exchange();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() /
           kSessionExchanges;
  };
  const std::vector<std::uint8_t> piece(1024, 0x5A);
  std::array<std::uint8_t, 1> status{};
  const double sessionDataUs = sessionUs([&] { return session.WriteAt(wire::Command::NandData, piece, 0); });
  const double sessionSmallUs = sessionUs([&] { return session.WriteAt(wire::Command::NandData, {}, 0); });
  const double sessionReadUs = sessionUs([&] { return session.Read(wire::Command::NandData, status); });
  sim->Stop();

  const double perFrame = 1.0 / written;
  const double data = static_cast<double>(counts.data) * perFrame;
  const double small = static_cast<double>(counts.small) * perFrame;
  const double reads = static_cast<double>(counts.reads) * perFrame;
  const std::size_t smallSize = counts.SmallSize();

  // The wire, measured now on a fresh endpoint with the same datagram sizes.
  const auto wireEndpoint = testing::NextLoopbackEndpoint();
  Wire wire;
  wire.dataUs = bench::MeasurePingPong(wireEndpoint.deviceAddress, wireEndpoint.port, 1036, 4, kPingPongExchanges)
                    .microsecondsPerExchange;
  wire.smallUs = bench::MeasurePingPong(wireEndpoint.deviceAddress, wireEndpoint.port, smallSize, 4, kPingPongExchanges)
                     .microsecondsPerExchange;
  wire.readUs = bench::MeasurePingPong(wireEndpoint.deviceAddress, wireEndpoint.port, 4, 20, kPingPongExchanges)
                    .microsecondsPerExchange;
  const double wireFrameUs = data * wire.dataUs + small * wire.smallUs + reads * wire.readUs;
  const double fps = written / seconds;
  const double wireFps = 1e6 / wireFrameUs;
  const double sessionFrameUs = data * sessionDataUs + small * sessionSmallUs + reads * sessionReadUs;
  const double exchanges = data + small + reads;

  std::printf("%s (%d chips), %d frames written of %d\n", name, static_cast<int>(TFlash::ChannelChips(channel).size()),
              written, frames);
  std::printf("  requests per frame   %7.0f data writes, %7.0f small writes (%zu bytes), %6.0f reads, %llu other\n",
              data, small, smallSize, reads, static_cast<unsigned long long>(counts.other.load()));
  std::printf("  wire per exchange    %7.1f us data, %7.1f us small, %7.1f us read\n", wire.dataUs, wire.smallUs,
              wire.readUs);
  std::printf("  WriteFrame           %7.2f frames/s  (%6.1f ms/frame, %5.1f us/exchange)\n", fps, 1e3 / fps,
              1e6 / fps / exchanges);
  std::printf("  wire limit           %7.2f frames/s  (%6.1f ms/frame)\n", wireFps, wireFrameUs / 1e3);
  std::printf("  of the limit         %7.1f %%\n", 100.0 * fps / wireFps);
  std::printf("  session alone        %7.2f frames/s  (%6.1f ms/frame: %.1f us data, %.1f us small, %.1f us read)"
              " = %.1f %% of the limit\n",
              1e6 / sessionFrameUs, sessionFrameUs / 1e3, sessionDataUs, sessionSmallUs, sessionReadUs,
              100.0 * wireFrameUs / sessionFrameUs);
  std::printf("  host CPU per frame   %7.2f ms (writing thread; %.1f %% of its wall time)\n\n", 1e3 * cpu / written,
              100.0 * cpu / seconds);
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 12;
  Run("Clip 1", 0, LayerMode::Fill, frames);
  Run("SuperWipe", 2, LayerMode::FillAlphaWipe, frames);
  return 0;
}
