// libFuzzer target: any bytes as a raw media file. Opening either fails, or every frame
// the header announces can be read in full, with fields of exactly the record's sizes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "plus_pipeline/RawFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zantor::plus;
  RawFileReader reader;
  const int opened =
      reader.Open(std::make_unique<std::istringstream>(std::string(reinterpret_cast<const char*>(data), size)));
  if (opened != kRawOk) {
    if (reader.ReadFrame()) __builtin_trap();
    return 0;
  }
  const RawFrameLayout& layout = reader.Layout();
  if (RawFile::kFramesAt + layout.RecordBytes() * static_cast<std::size_t>(reader.Header().Frames) > size)
    __builtin_trap();
  std::array<std::uint8_t, RawFile::kThumbnailBytes> thumbnail{};
  if (!reader.ReadThumbnail(thumbnail)) __builtin_trap();
  while (reader.ReadFrame()) {
    if (reader.Audio().size() != layout.Audio || reader.Y().size() != layout.Y || reader.Cr().size() != layout.Chroma ||
        reader.Cb().size() != layout.Chroma || reader.Alpha().size() != layout.Alpha ||
        reader.Wipe().size() != layout.Wipe)
      __builtin_trap();
  }
  if (reader.FramesRead() != reader.Header().Frames) __builtin_trap();
  return 0;
}
