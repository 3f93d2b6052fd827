/*
 * Makes the media files the tests read by running ffmpeg, and supplies the means to check what a
 * reader gets out of them. A MediaFile describes picture, sound and encoder options; Make turns it
 * into a file once and afterwards finds it by name. The picture can carry its own frame number,
 * which ReadFrameNumber decodes from an image, and the sound follows a formula that PatternSample
 * repeats. ToolFrames gives ffmpeg's own decoding of the same file.
 */
#include "media/MediaFixtures.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace zantor::testing {
namespace {

std::string Quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

std::string Seconds(int frames) {
  char text[32];
  // At 25 frames a second one frame lasts 4 hundredths, so the text is exact: 36 frames give
  // "1.44".
  std::snprintf(text, sizeof text, "%d.%02d", frames / 25, (frames % 25) * 4);
  return text;
}

// Eight boxes across the top half, one per bit of the frame number (drawbox's n), and a red
// and a blue box in the bottom half.
std::string FrameNumberSource(const MediaFile& f) {
  std::ostringstream s;
  s << "color=c=black:s=" << f.width << "x" << f.height << ":r=25:d=" << Seconds(f.frames);
  // Bit 0 is the leftmost box, so frame 5 lights boxes 0 and 2. Eight boxes tell 256 frames apart;
  // frame 256 would look like frame 0.
  for (int bit = 0; bit < 8; ++bit) {
    s << ",drawbox=x=" << bit * f.width / 8 << ":y=0:w=" << f.width / 8 << ":h=" << f.height / 2
      << ":color=white:t=fill:enable='bitand(n\\," << (1 << bit) << ")'";
  }
  // The two boxes sit unevenly and differ in colour, so a flipped or mirrored image, or one with
  // red and blue swapped, does not pass for a good one.
  s << ",drawbox=x=0:y=" << f.height / 2 << ":w=" << f.width / 4 << ":h=" << f.height / 2 << ":color=red:t=fill";
  s << ",drawbox=x=" << f.width / 2 << ":y=" << f.height / 2 << ":w=" << f.width / 4 << ":h=" << f.height / 2
    << ":color=blue:t=fill";
  return s.str();
}

}  // namespace

bool RunTool(const std::string& commandLine) { return std::system(commandLine.c_str()) == 0; }

MediaFixtures& MediaFixtures::Get() {
  static MediaFixtures fixtures;
  return fixtures;
}

std::filesystem::path MediaFixtures::Make(const MediaFile& f) {
  const std::filesystem::path out = Dir() / f.name;
  // Only the name is compared, so two descriptions that differ in anything else need different
  // names, or the second gets the first one's file.
  if (std::filesystem::exists(out)) return out;
  std::ostringstream cmd;
  const std::string source = f.picture == Picture::kFrameNumber
                                 ? FrameNumberSource(f)
                                 : "testsrc=s=" + std::to_string(f.width) + "x" + std::to_string(f.height) +
                                       ":r=25:d=" + Seconds(f.frames);
  // The filter tail joins the picture source only. A tail that trims the picture therefore leaves
  // the sound at its full length.
  cmd << "ffmpeg -nostdin -v error -y -f lavfi -i \"" << source << f.filterTail << "\"";
  if (f.audioRate > 0) {
    // Channel 0: (s mod 20000) - 10000; channel 1: (7 s mod 30000) - 15000, as 16-bit values.
    cmd << " -f lavfi -i \"aevalsrc='(mod(n,20000)-10000)/32768";
    // The pipe starts the second channel. Dividing by 32768 puts the 16-bit values on ffmpeg's
    // scale of -1 to 1. This formula and PatternSample must change together.
    if (f.audioChannels == 2) cmd << "|(mod(n*7,30000)-15000)/32768";
    cmd << "':s=" << f.audioRate << ":d=" << Seconds(f.frames) << "\"";
  }
  // Both sources last exactly `frames` frames, so the audio ends with the last frame.
  cmd << " -map 0:v " << f.video;
  // Uncompressed PCM keeps the samples as generated, which a lossy codec would not.
  if (f.audioRate > 0) cmd << " -map 1:a -c:a pcm_s16le";
  cmd << " " << f.muxArgs << " " << Quoted(out);
  if (!RunTool(cmd.str())) {
    // A partly written file must go, or the next call would find it by name and return it as
    // finished. The empty path tells the caller that the tool failed.
    std::filesystem::remove(out);
    return {};
  }
  return out;
}

std::vector<std::uint8_t> MediaFixtures::ToolFrames(const MediaFile& f) {
  const std::filesystem::path in = Make(f);
  const std::filesystem::path raw = Dir() / (f.name + ".bgra");
  if (in.empty()) return {};
  // Passthrough keeps ffmpeg from repeating or dropping frames, so the raw data holds the decoded
  // pictures one after another, four bytes a pixel.
  if (!std::filesystem::exists(raw) &&
      !RunTool("ffmpeg -nostdin -v error -y -i " + Quoted(in) +
               " -map 0:v -fps_mode passthrough -f rawvideo -pix_fmt bgra " + Quoted(raw))) {
    return {};
  }
  return ReadBytes(raw);
}

std::filesystem::path MediaFixtures::WriteBytes(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  const std::filesystem::path out = Dir() / name;
  // Unlike Make, this replaces an existing file of the same name.
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return out;
}

std::vector<std::uint8_t> MediaFixtures::ReadBytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::optional<int> ReadFrameNumber(const QImage& image) {
  if (image.isNull() || image.format() != QImage::Format_RGB32) return std::nullopt;
  const int w = image.width();
  const int h = image.height();
  auto bytesAt = [&](int x, int y) { return image.constScanLine(y) + 4 * x; };  // B, G, R, unused
  auto isRed = [&](int x, int y) {
    const std::uint8_t* p = bytesAt(x, y);
    return p[2] > 180 && p[1] < 70 && p[0] < 70;
  };
  auto isBlue = [&](int x, int y) {
    const std::uint8_t* p = bytesAt(x, y);
    return p[0] > 180 && p[1] < 70 && p[2] < 70;
  };
  // These points are the centres of the red and blue boxes. The colour limits leave room for
  // compression loss.
  if (!isRed(w / 8, 3 * h / 4) || !isBlue(5 * w / 8, 3 * h / 4)) return std::nullopt;
  int number = 0;
  for (int bit = 0; bit < 8; ++bit) {
    // Samples the centre of each box, away from edges blurred by compression: at 320x240, bit 2 is
    // read at (100, 60). Two blended frames can give a level near 127, which is refused instead of
    // being read as a wrong number.
    const std::uint8_t* p = bytesAt(bit * w / 8 + w / 16, h / 4);
    const int level = (p[0] + p[1] + p[2]) / 3;
    if (level > 170) {
      number |= 1 << bit;
    } else if (level > 85) {
      return std::nullopt;  // neither white nor black
    }
  }
  return number;
}

std::int16_t PatternSample(std::int64_t sample, int channel) {
  // Sample 5000 is -5000 in channel 0 and 35000 % 30000 - 15000 = -10000 in channel 1. The
  // different steps and ranges expose swapped channels as well as shifted samples.
  return static_cast<std::int16_t>(channel == 0 ? sample % 20000 - 10000 : (7 * sample) % 30000 - 15000);
}

namespace files {
namespace {

MediaFile Video(std::string name, int width, int height, int frames, std::string video) {
  MediaFile f;
  f.name = std::move(name);
  f.width = width;
  f.height = height;
  f.frames = frames;
  f.video = std::move(video);
  return f;
}

MediaFile WithTestSource(MediaFile f) {
  f.picture = Picture::kTestSource;
  return f;
}

MediaFile WithAudio(MediaFile f, int rate, int channels) {
  // A rate of 0 makes Make leave out the sound track altogether.
  f.audioRate = rate;
  f.audioChannels = channels;
  return f;
}

}  // namespace

MediaFile Mjpeg1080() { return Video("mjpeg_1920x1080.avi", 1920, 1080, 20, "-c:v mjpeg -q:v 4"); }
// With B-frames and up to 12 frames between key frames, stored order differs from display order,
// and reaching a frame can mean decoding from an earlier one.
MediaFile Mpeg4Half() { return Video("mpeg4_960x540.avi", 960, 540, 50, "-c:v mpeg4 -q:v 3 -bf 2 -g 12"); }
MediaFile Ffv1Pal() { return WithTestSource(Video("ffv1_720x576.avi", 720, 576, 30, "-c:v ffv1 -pix_fmt bgr0")); }
MediaFile RawLogo() {
  return WithTestSource(Video("raw_320x240.avi", 320, 240, 40, "-c:v rawvideo -pix_fmt bgr24"));
}
MediaFile Mpeg4Cd() { return WithAudio(Video("mpeg4_44k.avi", 320, 240, 30, "-c:v mpeg4 -q:v 3"), 44100, 2); }
MediaFile MjpegMono() { return WithAudio(Video("mjpeg_mono.avi", 720, 576, 25, "-c:v mjpeg -q:v 3"), 48000, 1); }
MediaFile Mpeg4Silent() {
  return WithAudio(Video("mpeg4_silent.avi", 720, 576, 30, "-c:v mpeg4 -q:v 3 -g 10"), 0, 0);
}
MediaFile H264Mov() {
  return Video("h264.mov", 640, 360, 48, "-c:v libx264 -preset veryfast -crf 18 -bf 3 -g 16 -pix_fmt yuv420p");
}
MediaFile Mpeg4Mkv() { return Video("mpeg4.mkv", 320, 240, 36, "-c:v mpeg4 -q:v 3 -bf 2 -g 9"); }
MediaFile Ffv1Odd() {
  return WithAudio(WithTestSource(Video("ffv1_333x187.avi", 333, 187, 12, "-c:v ffv1 -pix_fmt bgr0")), 0, 0);
}
MediaFile MjpegDroppedFive() {
  MediaFile f = Video("mjpeg_dropped.avi", 320, 240, 25, "-c:v mjpeg -q:v 3");
  // Frame 5 is removed after the boxes are drawn, so the remaining 24 pictures keep their numbers,
  // 0 to 4 and 6 to 24. Without passthrough, ffmpeg could fill the gap with a repeated picture.
  f.filterTail = ",select='not(eq(n\\,5))'";
  f.muxArgs = "-fps_mode passthrough";
  return f;
}

}  // namespace files
}  // namespace zantor::testing
