#pragma once
// Helpers for the pipeline suites: small AVI, TGA and WAV sources made at test time with
// the ffmpeg, ImageMagick and sox tools into a temporary folder, headers as the write
// workflow prepares them, and a callback that keeps what each frame looked like.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "plus_flash/ClipHeader.h"
#include "plus_pipeline/AviPipeline.h"
#include "support/TempDir.h"
#include "PlusConversionFixtures.h"
#include "ReaderFixtures.h"

namespace zantor::testing {

// An AVI of `frames` distinct 320 x 240 pictures (the tool's test source), 48 kHz stereo
// 16-bit sound when `audio`; empty path when the tool failed.
inline std::filesystem::path MakeAvi(const std::filesystem::path& dir, const std::string& name, int frames,
                                     bool audio = false) {
  const auto out = dir / name;
  const std::string seconds = std::to_string(frames * 0.04);
  std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i 'testsrc=s=320x240:r=25:d=" + seconds + "'";
  if (audio) cmd += " -f lavfi -i 'aevalsrc=0.4*sin(n/9)|0.3*cos(n/13):s=48000:d=" + seconds + "'";
  cmd += " -map 0:v -c:v ffv1";
  if (audio) cmd += " -map 1:a -c:a pcm_s16le";
  cmd += " " + Quoted(out);
  return RunTool(cmd) ? out : std::filesystem::path{};
}

// A 32-bit TGA image of one flat colour with the given alpha (ImageMagick).
inline bool MakeTga(const std::filesystem::path& path, const std::string& colour, int width = 64, int height = 36,
                    const std::string& extra = "-orient TopLeft") {
  return RunTool("convert -size " + std::to_string(width) + "x" + std::to_string(height) + " xc:'" + colour +
                 "' -alpha set -type TrueColorAlpha " + extra + " " + Quoted(path));
}

// The header of an AVI write of a fill of `frames` frames at 320 x 240, with `loop` set
// whatever the layer mode (the pipeline cases try every combination).
inline plus::ClipHeader AviHeader(std::int32_t layerMode, int frames, bool loop, bool audio = false) {
  plus::ClipHeader h = plus::AviClipHeader(layerMode, loop, plus::AviFillFacts{audio, frames, 320, 240});
  h.Loop = loop ? 1 : 0;
  return h;
}

// What the callback saw of each frame.
struct SeenFrame {
  int clip = 0;
  int frame = 0;
  std::int32_t headerFrames = 0;
  std::vector<std::uint8_t> y;
};

inline plus::ProgressCallback Recorder(std::vector<SeenFrame>& seen) {
  return [&seen](int clip, int frame, const plus::ClipHeader& header, std::span<const std::uint8_t> y,
                 std::span<const std::uint8_t>, std::span<const std::uint8_t>, plus::TFlash*) {
    seen.push_back({clip, frame, header.Frames, {y.begin(), y.end()}});
    return true;
  };
}

}  // namespace zantor::testing
