// How fast a write can walk a 1080p clip: SeekFrame + GrabFrame for every frame in order
// (what the write pipelines do), beside the ffmpeg tool decoding the same file to 32-bit
// BGRA pictures. Clips are made with the tool into a temporary folder; every figure is the
// best of a few interleaved runs, timed with a steady clock (the reader's include Open).
// Prints frames per second and the ratios.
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
constexpr int kRuns = 5;

struct Clip {
  const char* name;
  const char* file;
  const char* video;  // encoder arguments
};

const Clip kClips[] = {
    {"h264 (x264, B-frames)", "h264.avi", "-c:v libx264 -preset fast -crf 20 -pix_fmt yuv420p"},
    {"mpeg4 (ASP)", "mpeg4.avi", "-c:v mpeg4 -q:v 3"},
    {"mjpeg", "mjpeg.avi", "-c:v mjpeg -q:v 3"},
};

bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Seconds for Open, then SeekFrame + GrabFrame (+ GrabAudio) for every frame; 0 when the
// clip does not read whole.
double ReadAll(const std::filesystem::path& path, bool withAudio) {
  const Clock::time_point start = Clock::now();
  zantor::MediaController reader(zantor::MediaController::Variant::kPlus);
  if (!reader.Open(path, nullptr, 300, 200) || reader.FrameCount() != kFrames) return 0;
  QImage frame;
  std::array<std::uint8_t, 7680> audio{};
  for (std::int64_t n = 0; n < reader.FrameCount(); ++n) {
    if (!reader.SeekFrame(n, 0) || !reader.GrabFrame(frame)) return 0;
    if (withAudio) reader.GrabAudio(audio);
  }
  return Seconds(Clock::now() - start);
}

// The tool's time for the clip; with `frames`, only that many frames (its start-up and
// opening cost, to take off).
double ToolSeconds(const std::filesystem::path& path, int frames = 0) {
  const std::string command = "ffmpeg -nostdin -v error -i '" + path.string() + "' -an -pix_fmt bgra" +
                              (frames > 0 ? " -frames:v " + std::to_string(frames) : std::string()) + " -f null -";
  const Clock::time_point start = Clock::now();
  if (!Run(command)) return 0;
  return Seconds(Clock::now() - start);
}

// Best (shortest) of the runs; runs of the four measurements alternate, so a machine
// busy for a while slows all of them alike.
struct Best {
  double seconds = 0;
  void Take(double s) {
    if (s > 0 && (seconds == 0 || s < seconds)) seconds = s;
  }
};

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
    Best reader, withAudio, tool, toolStart;
    for (int run = 0; run < kRuns; ++run) {
      reader.Take(ReadAll(path, false));
      withAudio.Take(ReadAll(path, true));
      tool.Take(ToolSeconds(path));
      toolStart.Take(ToolSeconds(path, 1));
    }
    if (reader.seconds <= 0 || withAudio.seconds <= 0 || tool.seconds <= 0) {
      std::printf("%-24s failed\n", clip.name);
      continue;
    }
    const double readerFps = kFrames / reader.seconds;
    const double audioFps = kFrames / withAudio.seconds;
    const double toolFps = kFrames / tool.seconds;
    const double netFps = tool.seconds > toolStart.seconds ? (kFrames - 1) / (tool.seconds - toolStart.seconds) : 0;
    std::printf("%-24s %11.1f %11.1f %11.1f %11.1f %6.0f%% %6.0f%%\n", clip.name, readerFps, audioFps, toolFps,
                netFps, 100.0 * readerFps / toolFps, netFps > 0 ? 100.0 * readerFps / netFps : 0.0);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
