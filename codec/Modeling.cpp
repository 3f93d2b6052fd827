/*
 * Codes lines of 8-bit samples into 4-bit delta codes, two to a byte, and leaves the device's
 * reconstruction in the sample buffer. A table computed at compile time maps each possible
 * difference to its step and code, and the line functions look it up through CodeDeltaSample. The
 * predictor carries over from one sample to the next, so the samples of a line must be coded in
 * order.
 */
#include "codec/Modeling.h"

#include <algorithm>

namespace zantor {
namespace {

constexpr std::array<DeltaCode, 2 * kDeltaBias + 1> MakeDeltaCodes() {
  std::array<DeltaCode, 2 * kDeltaBias + 1> table{};
  for (int d = -kDeltaBias; d <= kDeltaBias; ++d) {
    const int magnitude = d < 0 ? -d : d;
    int k = 0;
    while (k + 1 < static_cast<int>(kDeltaSteps.size()) && kDeltaSteps[k + 1] <= magnitude) ++k;
    const bool add = d >= 0;
    // For d = 30 the largest step not above it is 24 (k = 4), giving step 24 and code 9; d = -5
    // gives step -4 and code 4.
    table[d + kDeltaBias] = {static_cast<std::int16_t>(add ? kDeltaSteps[k] : -kDeltaSteps[k]),
                             static_cast<std::uint8_t>((add ? 1 : 0) | (k << 1))};
  }
  return table;
}

}  // namespace

// One look-up per sample keeps the serial chain (predictor -> difference -> step ->
// predictor) as short as it can be.
constexpr std::array<DeltaCode, 2 * kDeltaBias + 1> kDeltaCodes = MakeDeltaCodes();

std::size_t EncodeDeltaLine(std::span<std::uint8_t> samples, std::uint8_t start,
                            std::span<std::uint8_t> codes) {
  const std::size_t pairs = std::min(samples.size() / 2, codes.size());
  std::uint8_t* s = samples.data();
  int predictor = start;
  for (std::size_t i = 0; i < pairs; ++i) {
    // From predictor 16, samples 46 and 20 give codes 9 and 6, so the byte is 0x69 and the samples
    // become 40 and 28.
    const std::uint8_t first = CodeDeltaSample(predictor, s[2 * i]);
    s[2 * i] = static_cast<std::uint8_t>(predictor);
    const std::uint8_t second = CodeDeltaSample(predictor, s[2 * i + 1]);
    s[2 * i + 1] = static_cast<std::uint8_t>(predictor);
    codes[i] = static_cast<std::uint8_t>(first | (second << 4));
  }
  return pairs;
}

std::size_t EncodeDeltaLinePair(std::span<std::uint8_t> samplesA, std::span<std::uint8_t> codesA,
                                std::span<std::uint8_t> samplesB, std::span<std::uint8_t> codesB,
                                std::uint8_t start) {
  // The shorter line limits both: with 10 and 6 samples, three pairs of each are coded and the
  // longer line's tail stays as it was.
  const std::size_t pairs =
      std::min({samplesA.size() / 2, samplesB.size() / 2, codesA.size(), codesB.size()});
  std::uint8_t* a = samplesA.data();
  std::uint8_t* b = samplesB.data();
  int predictorA = start;
  int predictorB = start;
  for (std::size_t i = 0; i < pairs; ++i) {
    const std::uint8_t a0 = CodeDeltaSample(predictorA, a[2 * i]);
    const std::uint8_t b0 = CodeDeltaSample(predictorB, b[2 * i]);
    a[2 * i] = static_cast<std::uint8_t>(predictorA);
    b[2 * i] = static_cast<std::uint8_t>(predictorB);
    const std::uint8_t a1 = CodeDeltaSample(predictorA, a[2 * i + 1]);
    const std::uint8_t b1 = CodeDeltaSample(predictorB, b[2 * i + 1]);
    a[2 * i + 1] = static_cast<std::uint8_t>(predictorA);
    b[2 * i + 1] = static_cast<std::uint8_t>(predictorB);
    codesA[i] = static_cast<std::uint8_t>(a0 | (a1 << 4));
    codesB[i] = static_cast<std::uint8_t>(b0 | (b1 << 4));
  }
  return pairs;
}

// count_ is taken from samples_, which relies on samples_ being declared before it.
TModeling::TModeling(std::span<std::uint8_t> samples, std::uint8_t start)
    : samples_(samples.first(std::min(samples.size(), kMaxCount))),
      count_(samples_.size()),
      start_(start) {
  EncodeDeltaLine(samples_, start_, codes_);
}

}  // namespace zantor
