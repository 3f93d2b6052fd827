#pragma once
// The line coder of the device: closed-loop delta coding to 4 bits per sample. Each sample
// is coded against what the device rebuilds from the codes so far (never against the
// source), so errors do not pile up along a line. The same coder serves both device
// generations; they differ only in start values, line lengths and how the codes are packed.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "hd_clipstore/FrameLayout.h"

namespace zantor {

// Step of each magnitude index k of a 4-bit code.
inline constexpr std::array<std::int8_t, 8> kDeltaSteps{0, 1, 4, 12, 24, 48, 88, 127};

// Predictor before the first sample of a line: 16 for luma, 128 for chroma, 0 for keys.
constexpr std::uint8_t LineStart(hd::LineType type) {
  switch (type) {
    case hd::LineType::Luma: return 16;
    case hd::LineType::Chroma: return 128;
    default: return 0;
  }
}

// Codes the samples pairwise from `start`: code byte i holds sample 2i in bits 0 .. 3 and
// sample 2i + 1 in bits 4 .. 7 (bit 0 / 4 = sign, 1 when the step is added; bits 1 .. 3 /
// 5 .. 7 = k, the largest with kDeltaSteps[k] <= |sample - predictor|). Every sample is
// overwritten with the device's reconstruction, which is the next predictor. Codes
// min(samples.size() / 2, codes.size()) pairs (an odd last sample is left alone) and
// returns that count. No allocation.
std::size_t EncodeDeltaLine(std::span<std::uint8_t> samples, std::uint8_t start,
                            std::span<std::uint8_t> codes);

// One coded line: constructing it codes the samples at once (see EncodeDeltaLine) into
// codes the object owns; the samples stay the caller's and hold the reconstruction
// afterwards. At most kMaxCount samples are coded.
class TModeling {
 public:
  static constexpr std::size_t kMaxCount = hd::kPictureWidth;

  TModeling(std::span<std::uint8_t> samples, hd::LineType type);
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
