// Writing a 1080p Clip 1 medium from an AVI through the HD station into the in-process
// simulator, and reading a clip back, beside what the wire allows for the same requests.
//
// The bound: a bare UDP ping-pong (no retries, no checks) with the datagrams of each kind
// of exchange the write sends, timed in the same run, multiplied by how many of each the
// write needs (a page program: 3 cycle lists, 8 data writes, 1 status read; an erase: 2
// cycle lists, 1 status read; a page read: 1 cycle list, 8 data reads, plus the short pause
// the chip is given before its data). The conversion of the next frame runs on a helper
// thread, so the write's time is the wire's when conversion keeps up; conversion alone is
// timed too, to show which of the two sets the pace.
//
//   hdstation_bench [frames]   (default 50 source frames, Loop off: 80 frames per chip)

#include <QGuiApplication>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BareHost.h"
#include "devsim/DeviceSimulator.h"
#include "hd_clipstore/FrameLayout.h"
#include "hd_station/FrameMaker.h"
#include "hd_station/HdStation.h"
#include "hd_memory/VK_FLASH.h"
#include "link/ITF_VK.h"
#include "link/Protocol.h"
#include "media/MediaController.h"
#include "platform/ScriptedOperator.h"
#include "support/Loopback.h"
#include "support/TempDir.h"

namespace {

using namespace zantor;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The bare peer on its own loopback address: seconds per exchange of each kind.
class BareWire {
 public:
  BareWire(const std::string& hostAddress, const testing::LoopbackEndpoint& endpoint)
      : host_(hostAddress, endpoint.deviceAddress, endpoint.port), ok_(host_.Ok()) {}
  bool Ok() const { return ok_; }

  // Seconds per exchange of a write of `payload` bytes, or a read of `n` bytes.
  double WriteSeconds(std::uint8_t command, std::size_t payload, int count) {
    const std::vector<std::uint8_t> data(payload, 0x5A);
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) ok_ = host_.Write(command, data) && ok_;
    return SecondsSince(start) / count;
  }
  double ReadSeconds(std::size_t n, int count) {
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) ok_ = host_.Read(n) && ok_;
    return SecondsSince(start) / count;
  }

 private:
  bench::BareHost host_;
  bool ok_;
};

struct ExchangeTimes {
  double list = 0, dataWrite = 0, dataRead = 0, status = 0, pause = 0;
  double Program() const { return 3 * list + 8 * dataWrite + status; }
  double Erase() const { return 2 * list + status; }
  double Read() const { return list + pause + 8 * dataRead; }
};

ExchangeTimes MeasureWire(BareWire& bare, ITF_VK& session, int count) {
  // A program's address list without its confirm: the device only arms a program.
  constexpr std::size_t kListPayload = 16;
  ExchangeTimes t;
  t.list = bare.WriteSeconds(wire::Command::NandCycles, kListPayload, count);
  t.dataWrite = bare.WriteSeconds(wire::Command::NandData, 1024, count);
  t.dataRead = bare.ReadSeconds(1024, count);
  t.status = bare.ReadSeconds(1, count);
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) session.DelayShort();
  t.pause = SecondsSince(start) / count;
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  int sourceFrames = argc > 1 ? std::atoi(argv[1]) : 50;
  if (sourceFrames <= 0) sourceFrames = 50;
  int qtArgc = 1;
  char name[] = "hdstation_bench";
  char* qtArgv[] = {name, nullptr};
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication app(qtArgc, qtArgv);

  testing::ScopedSettingsHome home;
  const std::filesystem::path avi = home.Root() / "source1080.avi";
  const std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=s=1920x1080:r=25:d=" +
                           std::to_string(sourceFrames / 25.0) +
                           " -f lavfi -i sine=f=440:r=48000:d=" + std::to_string(sourceFrames / 25.0) +
                           " -ac 2 -c:v mjpeg -q:v 3 -c:a pcm_s16le '" + avi.string() + "'";
  if (std::system(make.c_str()) != 0) {
    std::fprintf(stderr, "the ffmpeg tool could not make the source\n");
    return 1;
  }

  const testing::LoopbackEndpoint endpoint = testing::NextLoopbackEndpoint();
  devsim::DeviceConfig config;
  config.generation = wire::Generation::HD;
  config.bindAddress = endpoint.deviceAddress;
  config.port = endpoint.port;
  config.requestLogCapacity = 16;
  devsim::DeviceSimulator sim(config);
  if (!sim.Start()) {
    std::fprintf(stderr, "simulator: %s\n", sim.LastError().c_str());
    return 1;
  }
  platform::ScriptedOperator op;
  op.SetDefaultYesNo(true);
  ITF_VK session(endpoint.deviceAddress, endpoint.port, op);
  BareWire bare(testing::NextLoopbackAddress(), endpoint);
  if (session.LastFailed() != 0 || !bare.Ok()) {
    std::fprintf(stderr, "no answer from the simulator\n");
    return 1;
  }
  hd::HdStationOptions options;
  options.settlePause = std::chrono::milliseconds(0);
  hd::HdStation station(session, op, options);
  station.SelectMedium(hd::WhatMedia::Clip1);
  station.FormatCommand(false);  // a new device's chips: erased, no system area yet
  station.LoadFillSource(avi);
  station.SetLoop(false);
  const int frames = station.Frames();
  const int total = frames + 30;

  const ExchangeTimes before = MeasureWire(bare, session, 500);
  op.QueueText("1");
  op.QueueText("bench");
  const auto writeStart = Clock::now();
  station.WriteCommand();
  const double writeSeconds = SecondsSince(writeStart);
  const ExchangeTimes after = MeasureWire(bare, session, 500);
  ExchangeTimes wireTimes{(before.list + after.list) / 2, (before.dataWrite + after.dataWrite) / 2,
                          (before.dataRead + after.dataRead) / 2, (before.status + after.status) / 2,
                          (before.pause + after.pause) / 2};
  if (!op.Messages().empty()) {
    std::fprintf(stderr, "write: %s\n", op.Messages().front().c_str());
    return 1;
  }

  // The same requests on a bare wire: per chip the frames' pages and erase groups, the
  // system area (3 erases, 308 pages written, then read back) and the connects of the
  // write (chip 0, chip 1, chip 0 again: 308 page reads each).
  const double systemPages = hd::kDirectoryEntries + hd::kBlockMapPages + hd::kThumbnailPages;
  const double programs = 2.0 * (total * hd::kFramePages + systemPages);
  const double erases = 2.0 * ((total + 1) / 2 + 3);
  const double reads = 2.0 * systemPages + 3.0 * systemPages;
  const double writeBound = programs * wireTimes.Program() + erases * wireTimes.Erase() + reads * wireTimes.Read();
  const double framesWritten = 2.0 * total;
  const double megabytes = framesWritten * static_cast<double>(hd::kFrameBytes) / 1e6;

  // Conversion alone, frame after frame on one thread.
  MediaController reader(MediaController::Variant::kHd);
  reader.Open(avi, nullptr, 320, 180);
  hd::FrameRecipe recipe{0, hd::WhatMedia::Clip1, frames, false, false, true, QSize(1920, 1080)};
  hd::FrameMaker maker(recipe, &reader);
  std::vector<std::uint8_t> buffer(hd::kFrameBufferBytes, 0);
  const int converted = std::min(frames, 25);
  const auto convertStart = Clock::now();
  for (int n = 0; n < converted; ++n) maker.Make(n, buffer);
  const double convertSeconds = SecondsSince(convertStart) / converted;

  // The session alone programming pages (chip 11 belongs to no medium): what a frame's
  // pages cost without conversion beside them.
  constexpr int kProbePages = 146;
  VK_FLASH& flash = session.Flash();
  flash.SelectChip(11);
  flash.SetChipActive(true);
  flash.EraseBlock(0);
  std::array<std::uint8_t, hd::kPageBytes> page{};
  const auto programStart = Clock::now();
  for (int p = 0; p < kProbePages; ++p) {
    page.fill(static_cast<std::uint8_t>(p));
    flash.ProgramPage(page, static_cast<std::uint32_t>(p), true);
  }
  const double sessionPageSeconds = SecondsSince(programStart) / kProbePages;
  flash.SetChipActive(false);

  // Read-back of the clip on chip 0 (its clip frames only).
  station.ConnectChip(0);
  station.StripClick(0, false);
  const auto readStart = Clock::now();
  const auto file = station.ViewCommand();
  const double readSeconds = SecondsSince(readStart);
  const double pagesRead = static_cast<double>(frames) * hd::kFramePages;
  const double readBound = pagesRead * wireTimes.Read();
  const double readMegabytes = pagesRead * static_cast<double>(hd::kPageBytes) / 1e6;

  std::printf("HD station against the in-process simulator: Clip 1, %d source frames of 1920x1080 MJPEG with "
              "48 kHz stereo, Loop off\n", frames);
  std::printf("bare exchanges (us): list %.1f, data write %.1f, data read %.1f, status %.1f; short pause %.1f\n",
              wireTimes.list * 1e6, wireTimes.dataWrite * 1e6, wireTimes.dataRead * 1e6, wireTimes.status * 1e6,
              wireTimes.pause * 1e6);
  std::printf("write   %4.0f frames (2 chips x %d) in %6.2f s: %5.2f frames/s, %6.2f MB/s; bare wire bound "
              "%6.2f s (%5.2f frames/s): %5.1f %% of the bound\n",
              framesWritten, total, writeSeconds, framesWritten / writeSeconds, megabytes / writeSeconds, writeBound,
              framesWritten / writeBound, 100.0 * writeBound / writeSeconds);
  std::printf("        per frame: measured %.1f ms, bound %.1f ms; the session alone programming its 73 pages "
              "%.1f ms; conversion alone %.1f ms (on the helper thread)\n",
              writeSeconds / framesWritten * 1e3, writeBound / framesWritten * 1e3,
              sessionPageSeconds * hd::kFramePages * 1e3, convertSeconds * 1e3);
  std::printf("read    %4d frames in %6.2f s: %6.2f MB/s; bare wire bound %6.2f s (%6.2f MB/s): %5.1f %% of the "
              "bound%s\n",
              frames, readSeconds, readMegabytes / readSeconds, readBound, readMegabytes / readBound,
              100.0 * readBound / readSeconds, file.file ? "" : "  (READ-BACK FAILED)");
  return file.file ? 0 : 1;
}
