// libFuzzer target: any bytes as a WAV file. Opening never fails hard; reading hands out
// no more frames than the data chunk holds and never writes past the channel arrays.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "plus_pipeline/WavReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto reader = zantor::WavOpen(std::make_unique<std::istringstream>(std::string(reinterpret_cast<const char*>(data), size)));
  if (!reader) return 0;
  if (reader->Error() != zantor::kWavNoError) {
    if (reader->Channels() != 0 || reader->SampleRate() != 0 || reader->BitsPerSample() != 0) __builtin_trap();
    return 0;
  }
  const auto channels = static_cast<std::size_t>(reader->Channels());
  const std::size_t container = reader->ContainerBytes();
  if (channels == 0 || container == 0 || reader->DataSize() > size) __builtin_trap();

  // Uneven counts, so reads end in the middle of the data as well as at its end; arrays of
  // at most 64 KiB in all, so many channels also meet arrays shorter than the count.
  constexpr std::array<std::size_t, 4> kCounts{1, 7, 1920, 33};
  const std::size_t maxCount = std::max<std::size_t>(1, (std::size_t{1} << 16) / (channels * container));
  std::vector<std::vector<std::byte>> storage(channels, std::vector<std::byte>(maxCount * container));
  std::vector<std::span<std::byte>> arrays(storage.begin(), storage.end());
  std::uint64_t frames = 0;
  for (std::size_t round = 0;; ++round) {
    const std::size_t count = kCounts[round % kCounts.size()];
    const std::size_t got = reader->WavRead(arrays, count);
    if (got > count) __builtin_trap();
    frames += got;
    if (got == 0) break;
  }
  if (frames * channels > reader->DataSize()) __builtin_trap();
  zantor::WavClose(std::move(reader));
  return 0;
}
