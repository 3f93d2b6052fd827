/*
 * Makes the test media: Make has ffmpeg synthesize pictures and a tone into AVI, TGA and WAV
 * files, and MakeMalformed damages copies of them at chosen bytes. A good set must therefore exist
 * first, and the damaged TGA folders are made only when that set names a TGA folder. The ffmpeg
 * runs share one helper, which keeps a log per run and turns a failure into an error text.
 */
#include "soak/Sources.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "platform/LittleEndian.h"
#include "soak/ChildProcess.h"

namespace zantor::soak {
namespace {

namespace fs = std::filesystem;
constexpr auto kFfmpegLimit = std::chrono::minutes(10);
constexpr const char* kSize = "1920x1080";
constexpr int kRate = 25;

// The cast keeps the fraction: 30 frames give "1.200000", where integer division would give 1.
std::string Seconds(int frames) { return std::to_string(static_cast<double>(frames) / kRate); }

// A file that cannot be opened reads as empty; for the fill, the size check in MakeMalformed
// catches that.
std::vector<std::uint8_t> ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

bool WriteBytes(const fs::path& file, std::span<const std::uint8_t> bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Offset of the first `tag` in the file, or npos.
std::size_t Find(const std::vector<std::uint8_t>& bytes, std::string_view tag) {
  // A plain byte search that knows nothing of chunks. The offset is that of the tag itself, so a
  // chunk's content starts 8 bytes later, after the tag and its 32-bit size.
  const auto it = std::search(bytes.begin(), bytes.end(), tag.begin(), tag.end());
  return it == bytes.end() ? std::string::npos : static_cast<std::size_t>(it - bytes.begin());
}

}  // namespace

bool SourceMaker::Ffmpeg(const std::vector<std::string>& args, const std::string& log, std::string& error) {
  // With -nostdin and -y ffmpeg neither waits for an answer nor stops at a file left by an earlier
  // run; -v error keeps the text that goes into `error` short.
  std::vector<std::string> command{"ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-y"};
  command.insert(command.end(), args.begin(), args.end());
  // The log folder has to exist before the run, since opening the child's output files does not
  // create folders.
  fs::create_directories(folder_ / "logs");
  const RunResult run = RunProgram(command, env_, folder_ / "logs" / log, kFfmpegLimit);
  if (run.Exited(0)) return true;
  error = "ffmpeg (" + log + ") ended with " + run.Describe() + ": " + run.err;
  return false;
}

// Stops at the first ffmpeg run that fails. The AVI paths in `out` are set before the files exist,
// so they mean something only after a true result.
bool SourceMaker::Make(const std::string& name, int frames, int seed, bool tgaToo, SourceSet& out,
                       std::string& error) {
  fs::create_directories(folder_);
  out.frames = frames;
  out.fill = folder_ / (name + "-fill.avi");
  out.alpha = folder_ / (name + "-alpha.avi");
  out.wipe = folder_ / (name + "-wipe.avi");
  const std::string size = std::string("s=") + kSize + ":r=" + std::to_string(kRate);
  const std::string count = std::to_string(frames);
  // Seed 1 gives 440 Hz, seed 2 gives 550 Hz. The duration comes from the frame count, so sound
  // and picture end together.
  const std::string tone = "sine=frequency=" + std::to_string(330 + 110 * seed) +
                           ":sample_rate=48000:duration=" + Seconds(frames);
  // The generated pictures have no end of their own; -frames:v is what ends these runs.
  const std::vector<std::string> video{"-frames:v", count, "-c:v", "mjpeg", "-q:v", "5", "-pix_fmt", "yuvj420p"};
  const auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Fill: a moving test picture (another one per seed) with the sound.
  const std::string fillPicture = std::string(seed % 2 ? "testsrc2=" : "testsrc=") + size;
  if (!Ffmpeg(join(join({"-f", "lavfi", "-i", fillPicture, "-f", "lavfi", "-i", tone}, video),
                   {"-ac", "2", "-c:a", "pcm_s16le", out.fill.string()}),
              name + "-fill", error))
    return false;
  // Alpha: a grey ramp that moves; wipe: a bar that sweeps across.
  if (!Ffmpeg(join({"-f", "lavfi", "-i", "gradients=" + size + ":speed=0.05:seed=" + std::to_string(seed) +
                                         ",format=gray"},
                   join(video, {"-an", out.alpha.string()})),
              name + "-alpha", error))
    return false;
  if (!Ffmpeg(join({"-f", "lavfi", "-i",
                    "color=c=black:" + size + ",drawbox=x='t*400':y=0:w=200:h=ih:color=white:t=fill"},
                   join(video, {"-an", out.wipe.string()})),
              name + "-wipe", error))
    return false;
  if (!tgaToo) return true;

  out.tgaFolder = folder_ / (name + "-tga");
  fs::create_directories(out.tgaFolder);
  out.wav = out.tgaFolder / "sound.wav";
  // The grey values of the second input become the alpha of the first, and bgra keeps that alpha
  // in the TGA files. The zero-padded numbers make the names sort in frame order, which
  // MakeMalformed uses to find the middle frame.
  if (!Ffmpeg({"-f", "lavfi", "-i", fillPicture, "-f", "lavfi", "-i", "gradients=" + size + ",format=gray",
               "-filter_complex", "[0:v][1:v]alphamerge,format=bgra", "-frames:v", count, "-c:v", "targa",
               (out.tgaFolder / "frame%04d.tga").string()},
              name + "-tga", error))
    return false;
  // No frame count is needed here: the tone has its own duration.
  return Ffmpeg({"-f", "lavfi", "-i", tone, "-ac", "2", "-c:a", "pcm_s16le", out.wav.string()}, name + "-wav",
                error);
}

bool SourceMaker::MakeMalformed(const SourceSet& good, std::vector<MalformedSource>& out, std::string& error) {
  const fs::path folder = folder_ / "malformed";
  fs::create_directories(folder);
  const auto fill = ReadBytes(good.fill);
  const std::size_t avih = Find(fill, "avih");
  const std::size_t strf = Find(fill, "strf");
  // The size check makes sure that the 2048-byte cut below really shortens the file; the two tags
  // are the anchors for the header patches.
  if (fill.size() < 4096 || avih == std::string::npos || strf == std::string::npos) {
    error = "the good fill " + good.fill.string() + " is no AVI file";
    return false;
  }
  // Success is read from `error`, so the caller must pass it in empty: an old message would make
  // the first file count as failed.
  const auto file = [&](const std::string& name, std::span<const std::uint8_t> bytes, bool decodable = false) {
    const fs::path path = folder / name;
    if (!WriteBytes(path, bytes)) error = "cannot write " + path.string();
    out.push_back({name, path, false, decodable});
    return error.empty();
  };
  // Truncated: the headers promise frames that are not there.
  if (!file("zero-length.avi", {}) || !file("truncated.avi", std::span(fill).first(2048))) return false;
  // Wrong codec: the stream names a compression no decoder knows.
  auto codec = fill;
  // Ends because each pass removes one "MJPG" and the replacement does not contain it. Both have
  // four bytes, so the sizes and offsets in the file stay valid.
  for (std::size_t at = Find(codec, "MJPG"); at != std::string::npos; at = Find(codec, "MJPG"))
    std::copy_n("ZQ9X", 4, codec.begin() + static_cast<std::ptrdiff_t>(at));
  if (!file("wrong-codec.avi", codec)) return false;
  // Huge dimensions: main and stream headers announce 60000 x 60000 pixels (the JPEG
  // frames inside still say 1920 x 1080).
  auto huge = fill;
  // The 8 skips tag and size. The main header holds width and height at 32 and 36, the stream
  // format at 4 and 8. With "avih" at offset 24, the width lands at 24 + 8 + 32 = 64.
  PutU32LE(huge, avih + 8 + 32, 60000);
  PutU32LE(huge, avih + 8 + 36, 60000);
  PutU32LE(huge, strf + 8 + 4, 60000);
  PutU32LE(huge, strf + 8 + 8, 60000);
  if (!file("huge-dimensions.avi", huge, true)) return false;
  if (good.tgaFolder.empty()) return true;

  // TGA folders, each a copy of the good one with one fault.
  const auto tgaCopy = [&](const std::string& name) {
    const fs::path copy = folder / name;
    // Clears a copy left by an earlier run; fs::copy would fail on files that are already there.
    fs::remove_all(copy);
    fs::copy(good.tgaFolder, copy);
    out.push_back({name, copy, true, name == "wav-lying-header"});
    return copy;
  };
  std::vector<fs::path> frames;
  for (const auto& entry : fs::directory_iterator(good.tgaFolder))
    if (entry.path().extension() == ".tga") frames.push_back(entry.path().filename());
  // A directory is listed in no set order; sorting makes the middle frame the same one in each
  // run.
  std::sort(frames.begin(), frames.end());
  // With three frames the middle index is 1, so good frames stand before and after the damaged
  // one.
  if (frames.size() < 3) {
    error = "the good TGA folder has fewer than 3 frames";
    return false;
  }
  const fs::path middle = frames[frames.size() / 2];
  {
    const fs::path broken = tgaCopy("tga-broken-file") / middle;
    const auto bytes = ReadBytes(broken);
    // The 18-byte TGA header survives and the image data breaks off; the minimum keeps the span
    // inside a file shorter than 600 bytes.
    if (!WriteBytes(broken, std::span(bytes).first(std::min<std::size_t>(bytes.size(), 600)))) return false;
  }
  {
    const fs::path huge = tgaCopy("tga-huge-dimensions") / middle;
    auto bytes = ReadBytes(huge);
    // 65535 is the largest value these 16-bit header fields can hold. The image data stays as it
    // was.
    PutU16LE(bytes, 12, 65535);  // width
    PutU16LE(bytes, 14, 65535);  // height
    if (!WriteBytes(huge, bytes)) return false;
  }
  {
    // The data chunk claims far more sound than the file holds (the sound that is there
    // reads cleanly).
    const fs::path wav = tgaCopy("wav-lying-header") / good.wav.filename();
    auto bytes = ReadBytes(wav);
    const std::size_t data = Find(bytes, "data");
    if (data == std::string::npos) {
      error = "the good WAV has no data chunk";
      return false;
    }
    // 0x7FFFFF00 bytes would be about 3.1 hours of 48 kHz 16-bit stereo. The RIFF size at offset 4
    // is raised as well, by the 36 bytes that follow it in a plain 44-byte header, and both values
    // still fit a signed 32-bit number.
    PutU32LE(bytes, data + 4, 0x7FFFFF00);
    PutU32LE(bytes, 4, 0x7FFFFF00 + 36);
    if (!WriteBytes(wav, bytes)) return false;
  }
  return true;
}

}  // namespace zantor::soak
