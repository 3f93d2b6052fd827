#include "hd_clipstore/Modeling.h"

#include <algorithm>

namespace zantor {
namespace {

// For every difference d = sample - predictor (-255 .. 255): the signed step the device
// applies and the 4-bit code that tells it so. One look-up per sample keeps the loop short;
// the loop is serial by nature (each predictor is the previous reconstruction).
struct DeltaCode {
  std::int16_t step;
  std::uint8_t code;
};

constexpr int kDifferenceBias = 255;

constexpr std::array<DeltaCode, 2 * kDifferenceBias + 1> MakeDeltaCodes() {
  std::array<DeltaCode, 2 * kDifferenceBias + 1> table{};
  for (int d = -kDifferenceBias; d <= kDifferenceBias; ++d) {
    const int magnitude = d < 0 ? -d : d;
    int k = 0;
    while (k + 1 < static_cast<int>(kDeltaSteps.size()) && kDeltaSteps[k + 1] <= magnitude) ++k;
    const bool add = d >= 0;
    table[d + kDifferenceBias] = {
        static_cast<std::int16_t>(add ? kDeltaSteps[k] : -kDeltaSteps[k]),
        static_cast<std::uint8_t>((add ? 1 : 0) | (k << 1))};
  }
  return table;
}

constexpr std::array<DeltaCode, 2 * kDifferenceBias + 1> kDeltaCodes = MakeDeltaCodes();

}  // namespace

std::size_t EncodeDeltaLine(std::span<std::uint8_t> samples, std::uint8_t start,
                            std::span<std::uint8_t> codes) {
  const std::size_t pairs = std::min(samples.size() / 2, codes.size());
  std::uint8_t* s = samples.data();
  std::uint8_t* out = codes.data();
  int predictor = start;
  for (std::size_t i = 0; i < pairs; ++i) {
    const DeltaCode& first = kDeltaCodes[s[2 * i] - predictor + kDifferenceBias];
    predictor += first.step;
    s[2 * i] = static_cast<std::uint8_t>(predictor);
    const DeltaCode& second = kDeltaCodes[s[2 * i + 1] - predictor + kDifferenceBias];
    predictor += second.step;
    s[2 * i + 1] = static_cast<std::uint8_t>(predictor);
    out[i] = static_cast<std::uint8_t>(first.code | (second.code << 4));
  }
  return pairs;
}

TModeling::TModeling(std::span<std::uint8_t> samples, hd::LineType type)
    : TModeling(samples, LineStart(type)) {}

TModeling::TModeling(std::span<std::uint8_t> samples, std::uint8_t start)
    : samples_(samples.first(std::min(samples.size(), kMaxCount))),
      count_(samples_.size()),
      start_(start) {
  EncodeDeltaLine(samples_, start_, codes_);
}

}  // namespace zantor
