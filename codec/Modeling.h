#pragma once
// The line coder of the device: closed-loop delta coding to 4 bits per sample. Each sample
// is coded against what the device rebuilds from the codes so far (never against the
// source), so errors do not pile up along a line. The same coder serves both device
// generations; they differ only in start values, line lengths and how the codes are packed.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace zantor {

// Step of each magnitude index k of a 4-bit code.
inline constexpr std::array<std::int8_t, 8> kDeltaSteps{0, 1, 4, 12, 24, 48, 88, 127};

// Predictor before the first sample of a line, the same in both generations: black for
// luma, no colour for chroma, transparent for keys.
inline constexpr std::uint8_t kLumaLineStart = 16;
inline constexpr std::uint8_t kChromaLineStart = 128;
inline constexpr std::uint8_t kKeyLineStart = 0;

// What the device does with one difference d = sample - predictor (-255 .. 255): the signed
// step it applies and the 4-bit code that tells it so (bit 0 = sign, 1 when the step is
// added; bits 1 .. 3 = k, the largest with kDeltaSteps[k] <= |d|).
struct DeltaCode {
  std::int16_t step;
  std::uint8_t code;
};
inline constexpr int kDeltaBias = 255;
extern const std::array<DeltaCode, 2 * kDeltaBias + 1> kDeltaCodes;

// Codes one sample against `predictor` (0 .. 255), moves the predictor to the device's
// reconstruction (again 0 .. 255) and returns the 4-bit code. The building block of every
// packing below.
inline std::uint8_t CodeDeltaSample(int& predictor, std::uint8_t sample) {
  const DeltaCode& c = kDeltaCodes[sample - predictor + kDeltaBias];
  predictor += c.step;
  return c.code;
}

// Codes the samples pairwise from `start`: code byte i holds sample 2i in bits 0 .. 3 and
// sample 2i + 1 in bits 4 .. 7. Every sample is overwritten with the device's
// reconstruction, which is the next predictor, so the reconstruction never passes the
// sample and stays in 0 .. 255. Codes min(samples.size() / 2, codes.size()) pairs (an odd
// last sample is left alone) and returns that count. No allocation.
std::size_t EncodeDeltaLine(std::span<std::uint8_t> samples, std::uint8_t start,
                            std::span<std::uint8_t> codes);

// Two independent lines coded side by side, each exactly as EncodeDeltaLine codes it; the
// coder is serial within a line, so two lines at once run nearly twice as fast. Codes the
// pairs both lines (and both code spans) have and returns that count.
std::size_t EncodeDeltaLinePair(std::span<std::uint8_t> samplesA, std::span<std::uint8_t> codesA,
                                std::span<std::uint8_t> samplesB, std::span<std::uint8_t> codesB,
                                std::uint8_t start);

// One coded line: constructing it codes the samples at once (see EncodeDeltaLine) into
// codes the object owns; the samples stay the caller's and hold the reconstruction
// afterwards. At most kMaxCount samples are coded.
class TModeling {
 public:
  // The longest line either generation codes: one full 1920-pixel picture row.
  static constexpr std::size_t kMaxCount = 1920;

  TModeling(std::span<std::uint8_t> samples, std::uint8_t start);

  // count / 2 code bytes.
  std::span<const std::uint8_t> Codes() const { return {codes_.data(), count_ / 2}; }
  std::size_t Count() const { return count_; }
  std::uint8_t Start() const { return start_; }

 private:
  std::array<std::uint8_t, kMaxCount / 2> codes_;
  std::span<std::uint8_t> samples_;
  std::size_t count_;
  std::uint8_t start_;
};

}  // namespace zantor
