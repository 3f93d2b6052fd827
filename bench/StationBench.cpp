// The Plus station's write end to end into the in-process simulator: a 1080p AVI with sound
// into "Clip 1" and a 1080p TGA folder with sound into "SuperWipe", through the same layer
// the window and the command line call (prompt answered, progress, table save). Frames per
// second beside the wire's limit for the same requests: every request the device received
// during the write, by size class, timed by a bare UDP ping-pong of the same sizes just
// before and just after the write. Then the idle status update's cost per call.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "BenchDevice.h"
#include "PingPong.h"
#include "devsim/DeviceSimulator.h"
#include "link/ITF_VK_BASE.h"
#include "platform/IniFile.h"
#include "platform/ScriptedOperator.h"
#include "media/MediaController.h"
#include "plus_flash/TFlash.h"
#include "plus_pipeline/AviPipeline.h"
#include "plus_pipeline/TTgaProc.h"
#include "plus_station/PlusWriteWorkflow.h"
#include "plus_station/PlusStation.h"
#include "support/Loopback.h"
#include "support/TempDir.h"

using namespace zantor;
using namespace zantor::plus;

namespace {

constexpr int kPingPongExchanges = 20000;
constexpr int kIdleCalls = 1000000;
using Clock = std::chrono::steady_clock;

bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }
std::string Quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// Requests counted so far, by size class.
struct Tally {
  std::uint64_t data = 0, small = 0, reads = 0, other = 0;
  static Tally Of(const bench::RequestCounts& c) { return {c.data, c.small, c.reads, c.other}; }
  Tally operator-(const Tally& o) const { return {data - o.data, small - o.small, reads - o.reads, other - o.other}; }
};

// Lock and unlock of the window, and the first and last frame's progress, with the
// requests counted at each.
struct Timer final : StationObserver {
  PlusStation* station = nullptr;
  bench::RequestCounts* counts = nullptr;
  Clock::time_point locked, unlocked, firstFrame, lastFrame;
  Tally atFirst, atLast, atEnd;
  int frames = 0;
  void Changed(StationView view) override {
    if (view == StationView::Lock) {
      counts->counting = station->Busy();
      (station->Busy() ? locked : unlocked) = Clock::now();
      if (!station->Busy()) atEnd = Tally::Of(*counts);
    } else if (view == StationView::Progress && station->Busy()) {
      if (frames++ == 0) {
        firstFrame = Clock::now();
        atFirst = Tally::Of(*counts);
      }
      lastFrame = Clock::now();
      atLast = Tally::Of(*counts);
    }
  }
};

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

void Measure(const char* name, int channel, const std::function<void(PlusSettings&)>& sources) {
  const testing::ScopedSettingsHome home;
  const auto endpoint = testing::NextLoopbackEndpoint();
  const auto simulator = bench::StartBenchSimulator(wire::Generation::Plus, endpoint);
  devsim::DeviceSimulator& sim = *simulator;
  bench::RequestCounts counts;
  counts.counting = false;
  sim.SetHook(bench::CountRequests(counts));
  platform::IniFile("itf_ip.ini").WriteString("IP Address", "Addr", endpoint.deviceAddress);
  PlusSettings settings;
  settings.SetChannel(channel);
  sources(settings);

  platform::ScriptedOperator person;
  StationOptions options;
  options.Port = endpoint.port;
  PlusStation station(person, options);
  station.Start();
  // An empty formatted table, saved the quick way.
  FAT& fat = station.Flash()->Fat();
  fat.Clear();
  for (int b = 0; b < TableArea::kSystemBlocks; ++b) fat.BlockMap()[static_cast<std::size_t>(b)].SetSystem(true);
  fat.SetSignature(TableArea::kSignature);
  station.Flash()->WriteChannelTable(channel);
  station.RefreshChannel();
  if (channel == 2) {
    station.SetFramePosition(station.TrackBar().Maximum / 2);
    station.SetCutPoint();
  }

  // The wire is timed just before and just after the write, and the two averaged: the
  // machine's pace drifts over seconds, and so does the write's.
  const auto wireEndpoint = testing::NextLoopbackEndpoint();
  const auto us = [&](std::size_t request, std::size_t reply) {
    return bench::MeasurePingPong(wireEndpoint.deviceAddress, wireEndpoint.port, request, reply, kPingPongExchanges)
        .microsecondsPerExchange;
  };
  // Sizes as the device's counter classes them (data pieces, short lists, reads, status).
  const auto timeWire = [&](std::size_t smallSize) {
    return std::array<double, 4>{us(1036, 4), us(smallSize, 4), us(4, 20), us(4, 5)};
  };
  const std::array<double, 4> before = timeWire(18);  // the lists' usual size; after: the write's own

  Timer timer;
  timer.station = &station;
  timer.counts = &counts;
  station.SetObserver(&timer);
  person.QueueText("1");
  station.Write(false);
  station.SetObserver(nullptr);
  if (!person.Messages().empty() && person.Messages().back().find("error") != std::string::npos) {
    std::fprintf(stderr, "%s: the write failed\n", name);
    std::exit(1);
  }

  const int frames = timer.frames;
  const double seconds = Seconds(timer.locked, timer.unlocked);
  const std::size_t smallSize = counts.SmallSize();
  const std::array<double, 4> after = timeWire(smallSize);
  const double dataUs = (before[0] + after[0]) / 2, smallUs = (before[1] + after[1]) / 2,
               readUs = (before[2] + after[2]) / 2, statusUs = (before[3] + after[3]) / 2;
  const auto wireOf = [&](const Tally& t) {
    return 1e-6 * (static_cast<double>(t.data) * dataUs + static_cast<double>(t.small) * smallUs +
                   static_cast<double>(t.reads) * readUs + static_cast<double>(t.other) * statusUs);
  };
  const double wireSeconds = wireOf(Tally::Of(counts));

  std::printf("%s: %d frames, %.2f s locked (frames %.2f s, table save and the rest %.2f s)\n", name, frames, seconds,
              Seconds(timer.firstFrame, timer.lastFrame), Seconds(timer.lastFrame, timer.unlocked));
  std::printf("  requests             %llu data, %llu small (%zu bytes), %llu reads, %llu other\n",
              static_cast<unsigned long long>(counts.data.load()), static_cast<unsigned long long>(counts.small.load()),
              smallSize, static_cast<unsigned long long>(counts.reads.load()),
              static_cast<unsigned long long>(counts.other.load()));
  std::printf("  wire per exchange    %.1f us data, %.1f us small, %.1f us read, %.1f us status"
              " (before the write %.1f / %.1f / %.1f / %.1f, after %.1f / %.1f / %.1f / %.1f)\n",
              dataUs, smallUs, readUs, statusUs, before[0], before[1], before[2], before[3], after[0], after[1], after[2],
              after[3]);
  std::printf("  station write        %7.2f frames/s\n", frames / seconds);
  std::printf("  wire limit           %7.2f frames/s\n", frames / wireSeconds);
  std::printf("  of the limit         %7.1f %%\n", 100.0 * wireSeconds / seconds);
  // Where the time goes: before frame 0 reaches the device the host decodes frame 0 (the
  // wire has nothing to carry yet; the thumbnail is made beside the last frame); then the
  // frames; then the table save.
  const auto phase = [&](const char* what, Clock::time_point a, Clock::time_point b, const Tally& t) {
    const double s = Seconds(a, b);
    std::printf("  %-20s %7.3f s, wire %7.3f s (%5.1f %%)\n", what, s, wireOf(t), s > 0 ? 100.0 * wireOf(t) / s : 0.0);
  };
  phase("start to frame 0", timer.locked, timer.firstFrame, timer.atFirst);
  phase("frames 1 .. last", timer.firstFrame, timer.lastFrame, timer.atLast - timer.atFirst);
  phase("table save, unlock", timer.lastFrame, timer.unlocked, timer.atEnd - timer.atLast);

  // The same pipeline called directly on a fresh table, without the station around it
  // (no prompt, progress, continue state, previews or table save): the station's share.
  fat.Clear();
  for (int b = 0; b < TableArea::kSystemBlocks; ++b) fat.BlockMap()[static_cast<std::size_t>(b)].SetSystem(true);
  fat.SetSignature(TableArea::kSignature);
  auto begin = Clock::now();
  PipelineResult result = PipelineResult::Failed(WriteReason::NotStarted);
  if (station.Page() == StationPage::Avi) {
    ClipHeader header = AviClipHeader(station.LayerMode(), station.Loop(), station.Reader(SourceSlot::Fill));
    result = WriteAviClip(std::nullopt, channel, 1, header, {station.Reader(SourceSlot::Fill)}, station.Flash(), -1, {});
  } else {
    station.TgaProc()->PrepareHeader(channel, station.TgaProc()->FileCapacity(), station.Loop());
    result = station.TgaProc()->WriteTgaClip(channel, 1, -1, {});
  }
  const double bare = Seconds(begin, Clock::now());
  std::printf("  pipeline alone       %7.2f frames/s (%s); the station's frames took %.1f %% longer\n", frames / bare,
              result.Ok() ? "written" : "FAILED", 100.0 * (Seconds(timer.firstFrame, timer.lastFrame) * frames /
                                                             std::max(frames - 1, 1) / bare - 1.0));

  // The idle handler runs every time the window's queue runs empty: its cost when nothing
  // changed (the usual case) and when a counter moved.
  station.IdleUpdate();
  auto start = Clock::now();
  for (int i = 0; i < kIdleCalls; ++i) station.IdleUpdate();
  const double unchangedNs = 1e9 * Seconds(start, Clock::now()) / kIdleCalls;
  constexpr int kChangedCalls = 2000;
  double changedNs = 0;
  for (int i = 0; i < kChangedCalls; ++i) {
    station.Session()->Ping();  // moves "C-"
    start = Clock::now();
    station.IdleUpdate();
    changedNs += 1e9 * Seconds(start, Clock::now());
  }
  std::printf("  idle status update   %.1f ns per call unchanged, %.1f us per call after a change\n\n", unchangedNs,
              changedNs / kChangedCalls / 1e3);
  station.Close({});
  sim.Stop();
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 12;
  testing::TempDir dir;
  const auto avi = dir.Path() / "clip.avi";
  const std::string seconds = std::to_string(frames * 0.04);
  if (!Run("ffmpeg -nostdin -v error -y -f lavfi -i 'testsrc2=s=1920x1080:r=25:d=" + seconds +
           "' -f lavfi -i 'sine=frequency=440:sample_rate=48000:duration=" + seconds +
           "' -ac 2 -c:v mjpeg -q:v 3 -c:a pcm_s16le " + Quoted(avi))) {
    std::fprintf(stderr, "ffmpeg failed\n");
    return 1;
  }
  const auto folder = dir.Path() / "tga";
  std::filesystem::create_directories(folder);
  for (int i = 0; i < frames; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "frame%03d.tga", i);
    if (!Run("convert -size 1920x1080 gradient:'rgba(" + std::to_string(20 * i % 255) + ",80,200,1)'-'rgba(250,200," +
             std::to_string(10 * i % 255) + ",0.3)' -type TrueColorAlpha -orient TopLeft " + Quoted(folder / name))) {
      std::fprintf(stderr, "convert failed\n");
      return 1;
    }
  }
  if (!Run("sox -D -n -r 48000 -b 16 -c 2 " + Quoted(folder / "sound.wav") + " synth " + seconds + " sine 300")) {
    std::fprintf(stderr, "sox failed\n");
    return 1;
  }
  Measure("AVI 1080p mjpeg with sound -> \"Clip 1\"", 0,
          [&](PlusSettings& s) { s.SetSourcePath(SourceSlot::Fill, avi); });
  Measure("TGA 1080p 32-bit folder with sound -> \"SuperWipe\" (cut in the middle)", 2, [&](PlusSettings& s) {
    s.SetWorkDir(folder / "");
    s.SetTabIndex(1);
  });
  return 0;
}
