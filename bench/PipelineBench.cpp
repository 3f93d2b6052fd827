// Host-side throughput of the newer generation's write pipelines, without a device: a 1080p
// AVI clip converted into a raw file (read, convert, code, write), and a folder of 1080p
// 32-bit TGA images converted into planes (load, turn, convert, code). The pipelines run
// on the calling thread (the AVI decoder may use its own). Sources are made with the ffmpeg
// and ImageMagick tools into a temporary folder. Prints the best of a few runs in frames
// per second.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "media/MediaController.h"
#include "plus_pipeline/AviPipeline.h"
#include "plus_pipeline/TTgaProc.h"
#include "plus_pipeline/TgaFolder.h"
#include "support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFrames = 50;
constexpr int kImages = 25;
constexpr int kRuns = 3;

bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

zantor::plus::ClipHeader ClipHeader1080(int frames) {
  zantor::plus::ClipHeader h;
  h.Magic = zantor::plus::ClipHeader::kMagic;
  h.LayerMode = zantor::plus::LayerMode::Fill;
  h.FieldOrder = 1;
  h.Coded = 1;
  h.HalfWidth = 1;
  h.Audio = 1;
  h.Frames = frames;
  h.Loop = 1;
  h.PlaneWidth = h.StoredWidth = h.SourceWidth = 1920;
  h.PlaneHeight = h.StoredHeight = h.SourceHeight = 1080;
  h.IconWidth = 90;
  h.IconHeight = 72;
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

  double aviBest = 0;
  for (int run = 0; run < kRuns; ++run) {
    zantor::MediaController fill(zantor::MediaController::Variant::kPlus);
    if (!fill.Open(avi, nullptr, 0, 0)) return 1;
    auto header = ClipHeader1080(static_cast<int>(fill.FrameCount()));
    const auto start = Clock::now();
    if (zantor::plus::WriteAviClip(dir.Path() / "clip.raw", -1, -1, header, {&fill}, nullptr, 0, {}) != 1) return 1;
    aviBest = std::max(aviBest, header.Frames / Seconds(start));
  }

  double tgaBest = 0;
  for (int run = 0; run < kRuns; ++run) {
    zantor::plus::TTgaProc proc(nullptr);
    if (zantor::plus::ScanTgaFolder(tgaDir, proc) != kImages) return 1;
    proc.PrepareHeader(0, proc.FileCapacity(), true);
    const auto start = Clock::now();
    if (proc.WriteTgaClip(-1, 0, 0, {}) != 1) return 1;
    tgaBest = std::max(tgaBest, proc.Header().Frames / Seconds(start));
  }

  std::printf("AVI 1080p mjpeg + 48 kHz audio -> raw file (clip, coded): %.1f frames/s\n", aviBest);
  std::printf("TGA 1080p 32-bit folder -> planes (clip, coded):          %.1f frames/s\n", tgaBest);
  return 0;
}
