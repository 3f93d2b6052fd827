// libFuzzer target: any bytes as a TGA file. A read either fails leaving no data, or gives
// pixels of exactly the announced size that both flips can turn and turn back.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "plus_pipeline/TgaReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  zantor::TgaImage image;
  if (zantor::ReadTga(in, image) != zantor::kTgaOk) {
    if (!image.Pixels.empty() || !image.ColorMap.empty() || !image.IdData.empty()) __builtin_trap();
    return 0;
  }
  if (image.Pixels.size() != std::size_t{image.Width} * image.Height * image.BytesPerPixel()) __builtin_trap();
  if (image.IdData.size() != image.IdLength) __builtin_trap();
  const zantor::TgaImage read = image;
  zantor::FlipVertical(image);
  zantor::FlipHorizontal(image);
  zantor::FlipHorizontal(image);
  zantor::FlipVertical(image);
  if (image.Pixels != read.Pixels || image.Descriptor != read.Descriptor) __builtin_trap();
  zantor::FreeTga(image);
  return 0;
}
