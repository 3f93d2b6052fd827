/*
 * Holds the injected flash faults: bad blocks as a set of combined chip and block keys, and a
 * seeded generator that picks which bits of a loaded page flip.
 */
#include "devsim/ChipFaults.h"

namespace zantor::devsim {

void ChipFaults::Set(double bitFlipRate, std::uint64_t seed, const std::vector<BadBlock>& badBlocks) {
  bitFlipRate_ = bitFlipRate;
  // Its own stream, so switching other faults on does not move where bits flip.
  rng_.seed(seed ^ 0xB17F11B5ull);
  badBlocks_.clear();
  for (const BadBlock& bad : badBlocks) badBlocks_.insert(Key(bad.chip, bad.block));
}

bool ChipFaults::IsBadBlock(int chip, std::uint32_t block) const {
  return !badBlocks_.empty() && badBlocks_.count(Key(chip, block)) != 0;
}

std::uint64_t ChipFaults::FlipBits(Page& page) {
  if (bitFlipRate_ <= 0.0) return 0;
  // The distribution needs a probability within 0..1, so a larger rate counts as 1.
  std::bernoulli_distribution hit(bitFlipRate_ > 1.0 ? 1.0 : bitFlipRate_);
  std::uniform_int_distribution<int> bitOf(0, static_cast<int>(kCodeGroupSize * 8) - 1);
  std::uint64_t flips = 0;
  for (std::size_t group = 0; group < kCodeGroups; ++group) {
    if (!hit(rng_)) continue;
    const int bit = bitOf(rng_);
    // With 9-byte groups, bit 70 is bit 6 of byte 8, the check byte.
    page[group * kCodeGroupSize + static_cast<std::size_t>(bit / 8)] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    ++flips;
  }
  return flips;
}

}  // namespace zantor::devsim
