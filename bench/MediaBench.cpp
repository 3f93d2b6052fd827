// How fast a write can walk a 1080p clip: SeekFrame + GrabFrame for every frame in order
// (what the write pipelines do), beside the ffmpeg tool decoding the same file to 32-bit
// BGRA pictures. Clips are made with the tool into a temporary folder; every figure is the
// best of a few runs, timed with a steady clock. Prints frames per second and the ratio.
#include <QImage>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "media/MediaController.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFrames = 120;
constexpr int kRuns = 3;

struct Clip {
  const char* name;
  const char* file;
  const char* video;  // encoder arguments
};

const Clip kClips[] = {
    {"h264 (x264, B-frames)", "h264.avi", "-c:v libx264 -preset fast -crf 20 -pix_fmt yuv420p"},
    {"mpeg4 part 2", "mpeg4.avi", "-c:v mpeg4 -q:v 3"},
    {"mjpeg", "mjpeg.avi", "-c:v mjpeg -q:v 3"},
};

bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct ReaderRun {
  double seconds = 0;
  int frames = 0;
};

// Open, then SeekFrame + GrabFrame (+ GrabAudio) for every frame.
ReaderRun ReadAll(const std::filesystem::path& path, bool withAudio) {
  ReaderRun best;
  for (int run = 0; run < kRuns; ++run) {
    const Clock::time_point start = Clock::now();
    zantor::MediaController reader(zantor::MediaController::Variant::kPlus);
    if (!reader.Open(path, nullptr, 300, 200)) return {};
    int frames = 0;
    QImage frame;
    std::array<std::uint8_t, 7680> audio{};
    for (std::int64_t n = 0; n < reader.FrameCount(); ++n) {
      if (!reader.SeekFrame(n, 0) || !reader.GrabFrame(frame)) continue;
      if (withAudio) reader.GrabAudio(audio);
      ++frames;
    }
    const double seconds = Seconds(Clock::now() - start);
    if (run == 0 || seconds < best.seconds) best = {seconds, frames};
  }
  return best;
}

// The tool's time for the clip; with `frames`, only that many frames (its start-up and
// opening cost, to take off).
double ToolSeconds(const std::filesystem::path& path, int frames = 0) {
  double best = 0;
  const std::string command = "ffmpeg -nostdin -v error -i '" + path.string() + "' -an -pix_fmt bgra" +
                              (frames > 0 ? " -frames:v " + std::to_string(frames) : std::string()) + " -f null -";
  for (int run = 0; run < kRuns; ++run) {
    const Clock::time_point start = Clock::now();
    if (!Run(command)) return 0;
    const double seconds = Seconds(Clock::now() - start);
    if (run == 0 || seconds < best) best = seconds;
  }
  return best;
}

}  // namespace

int main() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zantor-media-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const std::filesystem::path dir = pattern;

  std::printf("media_bench: %d frames of 1920x1080 at 25 fps, 48 kHz stereo PCM, best of %d runs\n", kFrames, kRuns);
  std::printf("(ffmpeg fps: the whole run of the tool; net: without its start-up, i.e. the run less a\n"
              " one-frame run. Ratios are reader fps over each.)\n");
  std::printf("%-24s %11s %11s %11s %11s %7s %7s\n", "clip", "reader fps", "+audio fps", "ffmpeg fps", "net fps",
              "ratio", "net");
  for (const Clip& clip : kClips) {
    const std::filesystem::path path = dir / clip.file;
    const std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=1920x1080:r=25:d=" +
                             std::to_string(kFrames / 25.0) + " -f lavfi -i sine=f=440:r=48000:d=" +
                             std::to_string(kFrames / 25.0) + " -ac 2 " + clip.video + " -c:a pcm_s16le '" +
                             path.string() + "'";
    if (!Run(make)) {
      std::printf("%-24s could not be made\n", clip.name);
      continue;
    }
    const ReaderRun reader = ReadAll(path, false);
    const ReaderRun withAudio = ReadAll(path, true);
    const double tool = ToolSeconds(path);
    const double toolStart = ToolSeconds(path, 1);
    if (reader.frames != kFrames || tool <= 0) {
      std::printf("%-24s failed (reader %d frames, tool %.3f s)\n", clip.name, reader.frames, tool);
      continue;
    }
    const double readerFps = reader.frames / reader.seconds;
    const double audioFps = withAudio.frames / withAudio.seconds;
    const double toolFps = kFrames / tool;
    const double netFps = tool > toolStart ? (kFrames - 1) / (tool - toolStart) : 0;
    std::printf("%-24s %11.1f %11.1f %11.1f %11.1f %6.0f%% %6.0f%%\n", clip.name, readerFps, audioFps, toolFps,
                netFps, 100.0 * readerFps / toolFps, netFps > 0 ? 100.0 * readerFps / netFps : 0.0);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
