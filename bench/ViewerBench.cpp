// The HD clip viewer on a 60-frame read-back file of a camera-like picture (luma chip 0,
// a tone on its audio page): frames decoded per second by the viewer (track bar steps),
// and the export of the clip to AVI beside the ffmpeg tool muxing the same pictures and
// the same WAV into an AVI. Best of a few interleaved runs, steady clock; figures printed.
#include <QImage>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "RealisticPicture.h"
#include "hd_clipstore/FrameConversion.h"
#include "hd_viewer/AudioFile.h"
#include "hd_viewer/ClipViewer.h"
#include "hd_viewer/PlaneDecoder.h"
#include "platform/LittleEndian.h"
#include "platform/ScriptedOperator.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace zantor;

constexpr int kFrames = 60;
constexpr int kRuns = 3;
constexpr int kTag = viewer::ViewerTag(0, 0);

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Keeps the smallest positive time given to it: 2.0, 1.5 and 1.8 leave 1.5. The value 0 means that
// no run has counted yet, and the report tests for it before dividing.
struct Best {
  double seconds = 0;
  void Take(double s) {
    if (s > 0 && (seconds == 0 || s < seconds)) seconds = s;
  }
};

// Header and 60 frames of chip 0 as a read-back of Clip 1 would give them.
bool MakeReadBack(const fs::path& path) {
  const QImage picture = bench::RealisticPicture(hd::kPictureWidth, hd::kPictureHeight);
  // One buffer serves all frames: each pass converts the picture into it and then fills audio page
  // 0. Only its first kFrameBytes go to the file, whatever its full size is.
  std::vector<std::uint8_t> buffer(hd::kFrameBufferBytes, 0);
  std::vector<std::uint8_t> stereo(hd::kStereoFrameBytes);
  std::vector<std::uint8_t> header(viewer::kReadBackHeaderBytes, 0);
  PutU16LE(header, viewer::kHeaderWidthOffset, hd::kStoredWidth);
  PutU16LE(header, viewer::kHeaderHeightOffset, hd::kStoredHeight);
  PutU16LE(header, viewer::kHeaderFramesOffset, kFrames);
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
  for (int f = 0; f < kFrames; ++f) {
    for (int i = 0; i < hd::kAudioSamplesPerFrame; ++i) {
      // Time is counted over the whole clip, not within the frame, so the sine runs on across
      // frame borders without a jump in phase.
      const double t = (f * hd::kAudioSamplesPerFrame + i) / 48000.0;
      // The amplitude of 8000 fits a signed 16-bit sample. The second cast keeps the bit pattern,
      // so -1 is stored as 0xFFFF.
      const auto s = static_cast<std::uint16_t>(static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * t)));
      // Each stereo sample takes four bytes, so sample i has one channel at 4 * i and the other at
      // 4 * i + 2. Both carry the same tone.
      PutU16LE(stereo, 4 * i, s);
      PutU16LE(stereo, 4 * i + 2, s);
    }
    if (!ConvertFrame(buffer, picture, hd::LineType::Luma, hd::WhatMedia::Clip1)) return false;
    FillAudioPage(buffer, stereo, 0);
    out.write(reinterpret_cast<const char*>(buffer.data()), hd::kFrameBytes);
  }
  // A failed open or write leaves the stream's error state set, so this one test also covers the
  // earlier writes that failed.
  return static_cast<bool>(out);
}

}  // namespace

int main() {
  // mkdtemp replaces the six X characters in place, so the name has to be a writable string, and
  // the path is built from it only after the call.
  std::string pattern = (fs::temp_directory_path() / "zantor-viewer-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path dir = pattern;
  ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  // The read-back is written before the viewer is made for the same kTag and before ReadBackFile
  // opens the same path further down.
  if (!MakeReadBack(viewer::ReadBackPath(kTag))) return 1;

  platform::ScriptedOperator op;
  viewer::ExportCounter counter;
  viewer::ClipViewer clip(op, kTag, hd::WhatMedia::Clip1, {}, counter);
  clip.Show();

  // The same pictures and sound for the tool, made once, outside the timing.
  const fs::path raw = dir / "frames.bgr";
  const fs::path wav = dir / "sound.wav";
  {
    // The end of this block closes the stream, so the last buffered rows are on disk before ffmpeg
    // reads the file.
    std::ofstream out(raw, std::ios::binary);
    // Rows are packed without padding, 960 * 3 = 2880 bytes each, because raw video has no stride
    // field. At 540 rows a frame is 1555200 bytes, and any other size would shift every later
    // frame in the tool's input.
    std::vector<char> row(960 * 3);
    for (int f = 0; f < kFrames; ++f) {
      // Moving the viewer makes its Picture() the one for frame f, so the tool gets the pixels the
      // viewer itself decoded.
      clip.SetPosition(f);
      for (int y = 0; y < clip.Picture().height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(clip.Picture().constScanLine(y));
        for (int x = 0; x < 960; ++x) {
          // Blue goes first, then green and red, to match the bgr24 format named in the ffmpeg
          // command.
          row[3 * x] = static_cast<char>(qBlue(in[x]));
          row[3 * x + 1] = static_cast<char>(qGreen(in[x]));
          row[3 * x + 2] = static_cast<char>(qRed(in[x]));
        }
        out.write(row.data(), static_cast<std::streamsize>(row.size()));
      }
    }
    auto audio = viewer::AudioFile::Create(wav, WaveFormat::Pcm16(48000, 2));
    const viewer::ReadBackFile file(viewer::ReadBackPath(kTag));
    std::array<std::uint8_t, hd::kPageBytes> page{};
    std::array<std::uint8_t, viewer::kFrameAudioBytes> stereo{};
    // The sound takes the same route back: each frame's audio page is read, decoded to stereo and
    // appended to the WAV file. The two arrays are reused for every frame.
    for (int f = 0; f < kFrames; ++f) {
      file.ReadAudioPage(f, page);
      viewer::DecodeFrameAudio(page, stereo);
      viewer::AddAudio(audio.get(), stereo);
    }
    viewer::CloseAudioFile(std::move(audio));
  }
  // Raw frames carry no header, so pixel format, size and rate must be given here and agree with
  // the rows written above. Video stays uncompressed and sound is copied, so no codec work enters
  // the time. Without -y the second run would stop at the tool.avi left by the first.
  const std::string tool = "ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt bgr24 -s 960x540 -r 25 -i '" +
                           raw.string() + "' -i '" + wav.string() + "' -c:v rawvideo -c:a copy '" +
                           (dir / "tool.avi").string() + "'";

  Best decode, exportRun, toolRun;
  // Each round times all three jobs in turn, so a slow spell of the machine is less likely to fall
  // on one job alone.
  for (int run = 0; run < kRuns; ++run) {
    Clock::time_point start = Clock::now();
    for (int f = 0; f < kFrames; ++f) clip.SetPosition(f);
    decode.Take(Seconds(Clock::now() - start));

    start = Clock::now();
    // Only a saved export counts. If every run fails, the best time stays 0, and the rate prints
    // as 0.0 and the ratio is left out.
    if (clip.ExportVideo(dir / "viewer.avi") == viewer::ExportResult::Saved) exportRun.Take(Seconds(Clock::now() - start));

    start = Clock::now();
    if (std::system(tool.c_str()) == 0) toolRun.Take(Seconds(Clock::now() - start));
  }
  std::printf("viewer_bench: %d frames, 960x540 picture of chip 0 (read from the file and decoded), best of %d\n",
              kFrames, kRuns);
  std::printf("  decode:            %8.1f frames/s\n", decode.seconds > 0 ? kFrames / decode.seconds : 0.0);
  std::printf("  export (viewer):   %8.3f s   (decode + WAV + AVI, %.1f frames/s)\n", exportRun.seconds,
              exportRun.seconds > 0 ? kFrames / exportRun.seconds : 0.0);
  std::printf("  ffmpeg tool:       %8.3f s   (same pictures and WAV, already on disk, muxed to AVI)\n",
              toolRun.seconds);
  // A ratio above 1 means the viewer took longer than the tool: 0.6 s against 0.4 s prints 1.50.
  if (exportRun.seconds > 0 && toolRun.seconds > 0)
    std::printf("  export / tool:     %8.2f\n", exportRun.seconds / toolRun.seconds);
  fs::remove_all(dir);
  return 0;
}
