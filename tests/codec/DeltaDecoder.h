#pragma once
// What the device does with a coded line, written out independently of the coder: from
// the start value, add or subtract the step of each 4-bit code in turn.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zantor::testing {

inline constexpr int kDeviceSteps[8] = {0, 1, 4, 12, 24, 48, 88, 127};

// 4-bit codes of packed bytes, low nibble first (the coder's own packing).
inline std::vector<std::uint8_t> LowNibbleFirst(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> codes;
  for (std::uint8_t b : bytes) {
    codes.push_back(b & 0x0F);
    codes.push_back(b >> 4);
  }
  return codes;
}

// The high or the low nibble of every byte (the two chroma streams of an HD LineSlot).
inline std::vector<std::uint8_t> Nibbles(std::span<const std::uint8_t> bytes, bool high) {
  std::vector<std::uint8_t> codes;
  for (std::uint8_t b : bytes) codes.push_back(high ? (b >> 4) : (b & 0x0F));
  return codes;
}

// Values rebuilt from the codes; ints so that a step out of 0 .. 255 shows as such.
inline std::vector<int> DecodeDeltaCodes(const std::vector<std::uint8_t>& codes, int start) {
  std::vector<int> values;
  int p = start;
  for (std::uint8_t c : codes) {
    const int step = kDeviceSteps[(c >> 1) & 7];
    p = (c & 1) ? p + step : p - step;
    values.push_back(p);
  }
  return values;
}

inline std::vector<int> AsInts(std::span<const std::uint8_t> bytes) {
  return std::vector<int>(bytes.begin(), bytes.end());
}

// Index of the first code that breaks the device's rule against the original samples
// (sign = step added, k = the largest step not above |sample - predictor|, predictor =
// previous rebuilt value), or -1 when all follow it.
inline int FirstCodeBreakingMagnitudeRule(std::span<const std::uint8_t> original,
                                          std::span<const std::uint8_t> rebuilt,
                                          const std::vector<std::uint8_t>& codes, int start) {
  int p = start;
  for (std::size_t i = 0; i < original.size() && i < codes.size(); ++i) {
    const int d = original[i] - p;
    const int magnitude = d < 0 ? -d : d;
    const int k = (codes[i] >> 1) & 7;
    if ((codes[i] & 1) != (d >= 0 ? 1 : 0)) return static_cast<int>(i);
    if (kDeviceSteps[k] > magnitude) return static_cast<int>(i);
    if (k < 7 && kDeviceSteps[k + 1] <= magnitude) return static_cast<int>(i);
    p = rebuilt[i];
  }
  return -1;
}

}  // namespace zantor::testing
