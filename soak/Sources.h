#pragma once
// Source media of the soak, made on the fly with the ffmpeg tool: 1080-line AVI files
// (Motion JPEG, 25 frames/s, the fill with 48 kHz stereo sound) for fill, alpha and wipe,
// a folder of TGA images with alpha and a WAV file, and malformed variants of them.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zantor::soak {

struct SourceSet {
  int frames = 0;
  std::filesystem::path fill, alpha, wipe;  // AVI files
  std::filesystem::path tgaFolder;          // frames as TGA with alpha, and sound.wav
  std::filesystem::path wav;                // the folder's WAV file
};

// A source the tools must refuse with a clear error, writing nothing.
struct MalformedSource {
  std::string name;
  std::filesystem::path path;  // a file, or a TGA folder when `tga`
  bool tga = false;
  // What is there reads cleanly whatever the headers say: writing it is sound too.
  bool decodable = false;
};

class SourceMaker {
 public:
  SourceMaker(std::filesystem::path folder, std::map<std::string, std::string> env)
      : folder_(std::move(folder)), env_(std::move(env)) {}

  // AVI sources and a TGA folder of `frames` frames; `tgaToo` false leaves the folder out.
  // `seed` varies the pictures so that two sets differ.
  bool Make(const std::string& name, int frames, int seed, bool tgaToo, SourceSet& out, std::string& error);
  // Zero-length, truncated, wrong codec, huge dimensions (AVI); a TGA folder with a broken
  // file, one with a TGA announcing huge dimensions, one whose WAV header lies.
  bool MakeMalformed(const SourceSet& good, std::vector<MalformedSource>& out, std::string& error);

 private:
  bool Ffmpeg(const std::vector<std::string>& args, const std::string& log, std::string& error);

  std::filesystem::path folder_;
  std::map<std::string, std::string> env_;
};

}  // namespace zantor::soak
