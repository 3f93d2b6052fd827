#pragma once
// Source media for the reader's tests, made at test time with the ffmpeg tool into one
// temporary folder per test process (each file once, on first use).
//
// Pictures either carry their frame number (kFrameNumber: eight boxes across the top half,
// box b white when bit b of the number is set; a red and a blue box in the bottom half, so
// a picture upside down or with its colour bytes swapped reads as no number), or are the
// tool's test source with its frame counter (kTestSource), compared byte for byte with the tool's decode.
// Audio is a known sample pattern (PatternSample) so every byte can be checked.
#include <QImage>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace zantor::testing {

enum class Picture { kFrameNumber, kTestSource };

struct MediaFile {
  std::string name;  // file name in the fixture folder, with its extension
  int width = 320;
  int height = 240;
  int frames = 25;   // length of the sources, at 25 frames a second
  std::string video = "-c:v mjpeg -q:v 3";
  Picture picture = Picture::kFrameNumber;
  int audioRate = 48000;  // 0: no audio stream
  int audioChannels = 2;
  std::string filterTail;  // appended to the video filter chain
  std::string muxArgs;     // extra output options
};

class MediaFixtures {
 public:
  static MediaFixtures& Get();
  const std::filesystem::path& Dir() const { return dir_.Path(); }
  // The file, made on first use; empty when the tool failed.
  std::filesystem::path Make(const MediaFile& file);
  // Every frame of the file as the ffmpeg tool decodes it: B, G, R, A per pixel, rows from
  // the top, frame after frame.
  std::vector<std::uint8_t> ToolFrames(const MediaFile& file);
  // A file of the given bytes in the fixture folder.
  std::filesystem::path WriteBytes(const std::string& name, const std::vector<std::uint8_t>& bytes);
  static std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path);

 private:
  TempDir dir_;
};

// Runs a shell command line; true when it exits with 0.
bool RunTool(const std::string& commandLine);

// The number a kFrameNumber picture shows; nothing when it shows none the right way up in
// the right colour order.
std::optional<int> ReadFrameNumber(const QImage& image);

// The audio pattern: channel 0 and 1 of absolute sample `sample` (a mono file has channel 0).
std::int16_t PatternSample(std::int64_t sample, int channel);

// Files the tests share.
namespace files {
MediaFile Mjpeg1080();        // 1920x1080 mjpeg, 48 kHz stereo
MediaFile Mpeg4Half();        // 960x540 mpeg4 with B-frames, 48 kHz stereo
MediaFile Ffv1Pal();          // 720x576 ffv1 (lossless RGB), test source, 48 kHz stereo
MediaFile RawLogo();          // 320x240 uncompressed RGB, test source, 48 kHz stereo
MediaFile Mpeg4Cd();          // 320x240 mpeg4, 44.1 kHz stereo
MediaFile MjpegMono();        // 720x576 mjpeg, 48 kHz mono
MediaFile Mpeg4Silent();      // 720x576 mpeg4, no audio
MediaFile H264Mov();          // 640x360 h264 with B-frames in QuickTime, 48 kHz stereo
MediaFile Mpeg4Mkv();         // 320x240 mpeg4 with B-frames in Matroska (no frame count in the header)
MediaFile Ffv1Odd();          // 333x187 ffv1, test source, no audio
MediaFile MjpegDroppedFive(); // 320x240 mjpeg, 25 frames, the 6th an empty chunk
}  // namespace files

}  // namespace zantor::testing
