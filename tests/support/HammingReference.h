#pragma once
// The page code worked out bit by bit, straight from its definition (7 x 64 bit tests per
// group, no tables). Slow on purpose: the yardstick that HammingCodec must match exactly
// and the baseline its benchmark is measured against. Same layout and results as
// HammingCodec.
#include <cstdint>
#include <span>

#include "codec/HammingCodec.h"

namespace zantor::testing {

class HammingReference {
 public:
  static std::uint8_t Compute(std::span<const std::uint8_t, HammingCodec::kGroupDataBytes> group);
  static bool Correct(std::span<std::uint8_t, HammingCodec::kGroupDataBytes> group, std::uint8_t storedCheck);
  static void EncodePage(std::span<std::uint8_t, HammingCodec::kPageBytes> page);
  static int DecodePage(std::span<std::uint8_t, HammingCodec::kPageBytes> page);
};

}  // namespace zantor::testing
