// Host-side throughput of the newer generation's write pipelines, without a device: a 1080p
// AVI clip converted into a raw file (read, convert, code, write) as "Clip 1" and as a
// super wipe (the same file as fill, alpha and wipe), and a folder of 1080p 32-bit TGA
// images converted into planes (load, turn, convert, code). Then the same work stage by
// stage, so that the note can say where the time goes. Last, the same "Clip 1" written
// into the in-process simulator on loopback, straight from the AVI file (conversion one
// frame ahead on a second thread) and from the raw file (no conversion at all): equal
// rates mean the conversion is hidden behind the link. The pipelines run on the calling
// thread (the AVI decoder may use its own; run under `taskset -c 0` for one core). Sources
// are made with the ffmpeg and ImageMagick tools into a temporary folder. Prints the best
// of a few runs.
#include <QImage>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "devsim/DeviceSimulator.h"
#include "link/ITF_VK_BASE.h"
#include "media/MediaController.h"
#include "plus_flash/TFlash.h"
#include "plus_pipeline/AviPipeline.h"
#include "plus_pipeline/PipelineSteps.h"
#include "plus_pipeline/PlusConversion.h"
#include "plus_pipeline/RawFile.h"
#include "plus_pipeline/TTgaProc.h"
#include "plus_pipeline/TgaFolder.h"
#include "plus_pipeline/PlusConversionFixtures.h"  // tests/
#include "support/Loopback.h"
#include "support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFrames = 50;
constexpr int kImages = 25;
constexpr int kRuns = 3;

bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Best milliseconds a frame of each named stage over several runs.
class StageTimes {
 public:
  StageTimes(std::initializer_list<const char*> names) : names_(names), best_(names.size(), 1e9) {}
  std::size_t Count() const { return names_.size(); }
  void Offer(std::size_t stage, double msPerFrame) { best_[stage] = std::min(best_[stage], msPerFrame); }
  void Print(const char* title) const {
    double total = 0;
    for (double ms : best_) total += ms;
    std::printf("%s (ms a frame, best run; sum %.2f = %.1f frames/s):\n", title, total, 1000.0 / total);
    for (std::size_t i = 0; i < names_.size(); ++i)
      std::printf("  %-16s %6.2f  %4.1f %%\n", names_[i], best_[i], 100.0 * best_[i] / total);
  }

 private:
  std::vector<const char*> names_;
  std::vector<double> best_;
};

// One run: Lap(i) books the time since the previous lap to stage i.
class StageRun {
 public:
  explicit StageRun(StageTimes& times) : times_(times), seconds_(times.Count(), 0.0), lap_(Clock::now()) {}
  void Lap(std::size_t stage) {
    const auto now = Clock::now();
    seconds_[stage] += std::chrono::duration<double>(now - lap_).count();
    lap_ = now;
  }
  void Finish(int frames) {
    for (std::size_t i = 0; i < seconds_.size(); ++i) times_.Offer(i, 1000.0 * seconds_[i] / frames);
  }

 private:
  StageTimes& times_;
  std::vector<double> seconds_;
  Clock::time_point lap_;
};

// A 1080p write header as the main window prepares it: coded, half width (the pipeline
// halves PlaneWidth), looping, with sound.
zantor::plus::ClipHeader ClipHeader1080(int frames, std::int32_t layerMode) {
  zantor::plus::ClipHeader h = zantor::testing::PlusHeader(layerMode);
  h.Audio = 1;
  h.Frames = frames;
  h.PlaneWidth = 1920;
  return h;
}

}  // namespace

int main() {
  zantor::testing::TempDir dir;
  const auto avi = dir.Path() / "clip1080.avi";
  const std::string seconds = std::to_string(kFrames / 25.0);
  if (!Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=1920x1080:r=25:d=" + seconds +
           " -f lavfi -i sine=f=440:r=48000:d=" + seconds + " -ac 2 -c:v mjpeg -q:v 3 -c:a pcm_s16le '" +
           avi.string() + "'")) {
    std::fprintf(stderr, "ffmpeg could not make the clip\n");
    return 1;
  }
  const auto tgaDir = dir.Path() / "tga";
  std::filesystem::create_directories(tgaDir);
  if (!Run("convert -size 1920x1080 plasma:fractal -seed 3 -alpha set -type TrueColorAlpha '" +
           (tgaDir / "seq000.tga").string() + "'")) {
    std::fprintf(stderr, "convert could not make the image\n");
    return 1;
  }
  for (int i = 1; i < kImages; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "seq%03d.tga", i);
    std::filesystem::copy_file(tgaDir / "seq000.tga", tgaDir / name);
  }

  namespace LayerMode = zantor::plus::LayerMode;

  // Whole pipelines.
  const auto aviRate = [&](std::int32_t layerMode) {
    double best = 0;
    for (int run = 0; run < kRuns; ++run) {
      zantor::MediaController fill(zantor::MediaController::Variant::kPlus);
      zantor::MediaController alpha(zantor::MediaController::Variant::kPlus);
      zantor::MediaController wipe(zantor::MediaController::Variant::kPlus);
      if (!fill.Open(avi, nullptr, 0, 0) || !alpha.Open(avi, nullptr, 0, 0) || !wipe.Open(avi, nullptr, 0, 0))
        return -1.0;
      auto header = ClipHeader1080(static_cast<int>(fill.FrameCount()), layerMode);
      const auto start = Clock::now();
      if (!zantor::plus::WriteAviClip(dir.Path() / "clip.raw", -1, -1, header, {&fill, &alpha, &wipe}, nullptr, 0,
                                     {})
               .Ok())
        return -1.0;
      best = std::max(best, header.Frames / Seconds(start));
    }
    return best;
  };
  const double clipRate = aviRate(LayerMode::Fill);
  const double superWipeRate = aviRate(LayerMode::FillAlphaWipe);

  double tgaBest = 0;
  for (int run = 0; run < kRuns; ++run) {
    zantor::plus::TTgaProc proc(nullptr);
    if (zantor::plus::ScanTgaFolder(tgaDir, proc) != kImages) return 1;
    proc.PrepareHeader(0, proc.FileCapacity(), true);
    const auto start = Clock::now();
    if (!proc.WriteTgaClip(-1, 0, 0, {}).Ok()) return 1;
    tgaBest = std::max(tgaBest, proc.Header().Frames / Seconds(start));
  }
  if (clipRate < 0 || superWipeRate < 0) return 1;

  // Stage by stage: milliseconds a frame, best of the runs.
  StageTimes aviStages{"decode + audio", "clear", "convert", "code", "raw write"};
  for (int run = 0; run < kRuns; ++run) {
    zantor::MediaController fill(zantor::MediaController::Variant::kPlus);
    if (!fill.Open(avi, nullptr, 0, 0)) return 1;
    auto header = ClipHeader1080(static_cast<int>(fill.FrameCount()), LayerMode::Fill);
    zantor::plus::AdjustFrames(header);  // half width: the planes the pipeline codes
    auto planes = zantor::plus::PlaneSet::Allocate(header);
    zantor::plus::RawFileWriter file;
    if (!planes || !file.Create(dir.Path() / "stages.raw", header)) return 1;
    std::vector<std::uint8_t> audio(zantor::plus::RawFile::kAudioBytes);
    QImage picture;
    StageRun stages(aviStages);
    for (int j = 0; j < header.Frames; ++j) {
      fill.SeekFrame(j, 0);
      fill.GrabAudio(audio);
      fill.GrabFrame(picture);
      stages.Lap(0);
      zantor::plus::ClearToBlack(*planes);
      stages.Lap(1);
      zantor::plus::ConvertPicture(picture, header, planes->Fill(), planes->PillarboxPicture());
      stages.Lap(2);
      planes->Encode();
      stages.Lap(3);
      if (!zantor::plus::WriteFrameRecord(file, *planes, audio)) return 1;
      stages.Lap(4);
    }
    if (!file.Close()) return 1;
    stages.Finish(header.Frames);
  }

  StageTimes tgaStages{"read + turn", "clear", "convert", "code"};
  for (int run = 0; run < kRuns; ++run) {
    zantor::plus::TTgaProc proc(nullptr);
    if (zantor::plus::ScanTgaFolder(tgaDir, proc) != kImages) return 1;
    proc.PrepareHeader(0, proc.FileCapacity(), true);
    auto planes = zantor::plus::PlaneSet::Allocate(proc.Header());
    if (!planes) return 1;
    StageRun stages(tgaStages);
    for (const auto& name : proc.FileNames()) {
      if (!proc.LoadFrame(static_cast<int>(&name - proc.FileNames().data()))) return 1;
      stages.Lap(0);
      zantor::plus::ClearToBlack(*planes);
      stages.Lap(1);
      zantor::plus::ConvertPicture(proc.Image(), proc.Header(), planes->FillAndAlpha());
      stages.Lap(2);
      planes->Encode();
      stages.Lap(3);
    }
    stages.Finish(static_cast<int>(proc.FileNames().size()));
  }

  // Into the simulator: raw file and AVI alternating, best of the runs.
  const auto endpoint = zantor::testing::NextLoopbackEndpoint();
  zantor::devsim::DeviceConfig config;
  config.generation = zantor::wire::Generation::Plus;
  config.bindAddress = endpoint.deviceAddress;
  config.port = endpoint.port;
  config.requestLogCapacity = 16;
  zantor::devsim::DeviceSimulator sim(config);
  if (!sim.Start()) {
    std::fprintf(stderr, "simulator: %s\n", sim.LastError().c_str());
    return 1;
  }
  zantor::ITF_VK_BASE session(endpoint.deviceAddress, endpoint.port);
  zantor::plus::TFlash flash(zantor::plus::TFlash::kNandDevice, &session);
  const auto emptyTable = [&flash] {
    auto& fat = flash.Fat();
    fat.Clear();
    for (int b = 0; b < zantor::plus::TableArea::kSystemBlocks; ++b)
      fat.BlockMap()[static_cast<std::size_t>(b)].SetSystem(true);
    fat.SetSignature(zantor::plus::TableArea::kSignature);
  };
  const auto rawForDevice = dir.Path() / "device.raw";
  {
    zantor::MediaController fill(zantor::MediaController::Variant::kPlus);
    if (!fill.Open(avi, nullptr, 0, 0)) return 1;
    auto header = ClipHeader1080(static_cast<int>(fill.FrameCount()), LayerMode::Fill);
    if (!zantor::plus::WriteAviClip(rawForDevice, -1, -1, header, {&fill}, nullptr, 0, {}).Ok()) return 1;
  }
  double deviceRaw = 0, deviceAvi = 0;
  for (int run = 0; run < 2; ++run) {
    emptyTable();
    auto start = Clock::now();
    if (!zantor::plus::WriteRawFile(rawForDevice, 0, 0, &flash, {}).Ok()) return 1;
    deviceRaw = std::max(deviceRaw, kFrames / Seconds(start));

    emptyTable();
    zantor::MediaController fill(zantor::MediaController::Variant::kPlus);
    if (!fill.Open(avi, nullptr, 0, 0)) return 1;
    auto header = ClipHeader1080(static_cast<int>(fill.FrameCount()), LayerMode::Fill);
    start = Clock::now();
    if (!zantor::plus::WriteAviClip(std::nullopt, 0, 0, header, {&fill}, &flash, 0, {}).Ok()) return 1;
    deviceAvi = std::max(deviceAvi, header.Frames / Seconds(start));
  }

  std::printf("AVI 1080p mjpeg + 48 kHz audio -> raw file, \"Clip 1\" (coded):   %6.1f frames/s\n", clipRate);
  std::printf("AVI 1080p mjpeg x3 (fill, alpha, wipe) -> raw file, super wipe: %6.1f frames/s\n", superWipeRate);
  std::printf("TGA 1080p 32-bit folder -> planes, \"Clip 1\" (coded):           %6.1f frames/s\n", tgaBest);
  aviStages.Print("AVI \"Clip 1\" stages");
  tgaStages.Print("TGA stages");
  std::printf("Into the simulator, \"Clip 1\": from the raw file %.1f frames/s, from the AVI file %.1f frames/s "
              "(%.0f %%)\n",
              deviceRaw, deviceAvi, 100.0 * deviceAvi / deviceRaw);
  return 0;
}
