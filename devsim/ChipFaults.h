#pragma once
// Faults of the flash itself: blocks that refuse to erase, and single-bit errors in pages
// as they are loaded for reading (the stored data is never touched).
#include <cstdint>
#include <random>
#include <unordered_set>
#include <vector>

#include "devsim/Config.h"
#include "devsim/Geometry.h"

namespace zantor::devsim {

class ChipFaults {
 public:
  void Set(double bitFlipRate, std::uint64_t seed, const std::vector<BadBlock>& badBlocks);

  bool IsBadBlock(int chip, std::uint32_t block) const;
  // Flips at most one bit in each 9-byte code group, each group with the set rate.
  // Returns the number of bits flipped.
  std::uint64_t FlipBits(Page& page);

 private:
  static std::uint64_t Key(int chip, std::uint32_t block) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(chip)) << 32) | block;
  }
  double bitFlipRate_ = 0.0;
  std::mt19937_64 rng_{1};
  std::unordered_set<std::uint64_t> badBlocks_;
};

}  // namespace zantor::devsim
