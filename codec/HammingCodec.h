#pragma once
// The page code of both device generations: a Hamming (71, 64) code without overall
// parity. An 8192-byte page holds 910 groups of 8 data bytes followed by 1 check byte
// (7280 data bytes); the 2 bytes after the last group are 0. One wrong bit per group is
// repaired; more are passed on as read.
//
// Data bit i of a group is bit (i mod 8) of byte (i div 8). Code positions 3..71 that are
// not powers of two carry data bits 0..63 in order; check bit a is the exclusive-or of
// the data bits whose position has bit a set, and sits in bit a of the check byte.
#include <cstddef>
#include <cstdint>
#include <span>

namespace zantor {

class HammingCodec {
 public:
  static constexpr int ParityBits = 7;
  static constexpr int CodeLength = 71;
  static constexpr std::size_t kGroupDataBytes = 8;
  static constexpr std::size_t kGroupBytes = 9;
  static constexpr std::size_t kPageBytes = 8192;
  static constexpr std::size_t kGroups = kPageBytes / kGroupBytes;         // 910
  static constexpr std::size_t kDataBytes = kGroups * kGroupDataBytes;     // 7280

  // Check byte of one group of 8 data bytes.
  static std::uint8_t Compute(std::span<const std::uint8_t, kGroupDataBytes> group);
  // Repairs the group in place against its stored check byte. True only when a data bit
  // was flipped; a syndrome above 71 or in a check bit leaves the data alone.
  static bool Correct(std::span<std::uint8_t, kGroupDataBytes> group, std::uint8_t storedCheck);

  // In place: the first 7280 bytes of data become the coded page image.
  static void EncodePage(std::span<std::uint8_t, kPageBytes> page);
  // In place: a coded page becomes its 7280 data bytes followed by 912 zero bytes.
  // Returns the number of data bits corrected.
  static int DecodePage(std::span<std::uint8_t, kPageBytes> page);
};

}  // namespace zantor
