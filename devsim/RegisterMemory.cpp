/*
 * Keeps a byte array with one read pointer, cutting off writes at its end and filling reads beyond
 * it with zeros. Write stores through Poke and then checks whether the same bytes form a cue
 * strobe.
 */
#include "devsim/RegisterMemory.h"

#include <algorithm>

namespace zantor::devsim {
namespace {

constexpr std::size_t kCueLogLimit = 4096;
constexpr std::uint8_t kStrobe = 1;

std::optional<std::size_t> CueIndex(std::size_t k) {
  const auto it = std::find(kCueOffsets.begin(), kCueOffsets.end(), k);
  if (it == kCueOffsets.end()) return std::nullopt;
  return static_cast<std::size_t>(it - kCueOffsets.begin());
}

}  // namespace

void RegisterMemory::Poke(std::size_t address, std::span<const std::uint8_t> data) {
  if (address >= kRegisterSize) return;
  const std::size_t n = std::min(data.size(), kRegisterSize - address);
  std::copy_n(data.begin(), n, bytes_.begin() + static_cast<std::ptrdiff_t>(address));
}

std::size_t RegisterMemory::Write(std::size_t address, std::span<const std::uint8_t> data) {
  Poke(address, data);
  const std::size_t kept = address >= kRegisterSize ? 0 : std::min(data.size(), kRegisterSize - address);
  // Testing the address first keeps the subtraction from wrapping. Bytes 07 01 written to kCueBase
  // + 4 put clip 7 on air at k = 4; a longer write covering the same bytes only changes memory.
  if (data.size() == 2 && address >= kCueBase && data[1] == kStrobe) {
    const std::size_t k = address - kCueBase;
    if (const auto index = CueIndex(k)) {
      onAir_[*index] = data[0];
      // Past the limit new strobes go unlogged, but onAir_ still follows them.
      if (cueLog_.size() < kCueLogLimit) cueLog_.push_back({k, data[0]});
    }
  }
  return data.size() - kept;
}

void RegisterMemory::Read(std::span<std::uint8_t> out) const {
  const std::size_t available = readAddress_ < kRegisterSize ? kRegisterSize - readAddress_ : 0;
  const std::size_t n = std::min(available, out.size());
  // With the pointer past the end n is 0, and starting from 0 keeps the iterator inside the array.
  std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(readAddress_ < kRegisterSize ? readAddress_ : 0), n,
              out.begin());
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(n), out.end(), std::uint8_t{0});
}

std::optional<std::uint8_t> RegisterMemory::OnAir(std::size_t k) const {
  const auto index = CueIndex(k);
  return index ? onAir_[*index] : std::nullopt;
}

}  // namespace zantor::devsim
