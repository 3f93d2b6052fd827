#include "codec/HammingCodec.h"

#include <algorithm>
#include <array>

namespace zantor {
namespace {

using Group = std::array<std::uint8_t, HammingCodec::kGroupDataBytes>;

constexpr bool IsPowerOfTwo(int value) { return value > 0 && (value & (value - 1)) == 0; }

// Code position of every data bit: 3, 5, 6, 7, 9, ... 71 (powers of two are check bits).
constexpr std::array<std::uint8_t, 64> MakeDataPositions() {
  std::array<std::uint8_t, 64> positions{};
  int bit = 0;
  for (int position = 3; position <= HammingCodec::CodeLength; ++position) {
    if (!IsPowerOfTwo(position)) positions[bit++] = static_cast<std::uint8_t>(position);
  }
  return positions;
}

constexpr std::array<std::uint8_t, 64> kDataPositions = MakeDataPositions();

// Every check bit a is the parity of the data bits whose position has bit a set, so the
// check byte is simply the exclusive-or of the positions of the set data bits. Split per
// byte of the group: kCheckOfByte[j][b] is what byte j holding b contributes.
using ByteTables = std::array<std::array<std::uint8_t, 256>, HammingCodec::kGroupDataBytes>;

constexpr ByteTables MakeCheckOfByte() {
  ByteTables tables{};
  for (std::size_t byteIndex = 0; byteIndex < HammingCodec::kGroupDataBytes; ++byteIndex) {
    for (int value = 0; value < 256; ++value) {
      std::uint8_t check = 0;
      for (int bit = 0; bit < 8; ++bit) {
        if (value & (1 << bit)) check ^= kDataPositions[byteIndex * 8 + bit];
      }
      tables[byteIndex][value] = check;
    }
  }
  return tables;
}

constexpr ByteTables kCheckOfByte = MakeCheckOfByte();

// Syndrome -> data bit to flip, or -1 where nothing is repaired: no error (0), a check bit
// (a power of two) or a syndrome beyond the code length. A stored byte with bit 7 set gives
// syndromes up to 255, hence the full byte range.
constexpr std::array<std::int8_t, 256> MakeBitOfSyndrome() {
  std::array<std::int8_t, 256> table{};
  std::fill(table.begin(), table.end(), std::int8_t{-1});
  for (std::size_t bit = 0; bit < kDataPositions.size(); ++bit) {
    table[kDataPositions[bit]] = static_cast<std::int8_t>(bit);
  }
  return table;
}

constexpr std::array<std::int8_t, 256> kBitOfSyndrome = MakeBitOfSyndrome();

inline std::uint8_t CheckOf(const std::uint8_t* data) {
  return kCheckOfByte[0][data[0]] ^ kCheckOfByte[1][data[1]] ^ kCheckOfByte[2][data[2]] ^
         kCheckOfByte[3][data[3]] ^ kCheckOfByte[4][data[4]] ^ kCheckOfByte[5][data[5]] ^
         kCheckOfByte[6][data[6]] ^ kCheckOfByte[7][data[7]];
}

// Flips the wrong data bit, if the syndrome names one. True when a bit was flipped.
inline bool Repair(std::uint8_t* data, std::uint8_t storedCheck) {
  const int bit = kBitOfSyndrome[CheckOf(data) ^ storedCheck];
  if (bit < 0) return false;
  data[bit >> 3] ^= static_cast<std::uint8_t>(1u << (bit & 7));
  return true;
}

}  // namespace

std::uint8_t HammingCodec::Compute(std::span<const std::uint8_t, kGroupDataBytes> group) {
  return CheckOf(group.data());
}

bool HammingCodec::Correct(std::span<std::uint8_t, kGroupDataBytes> group, std::uint8_t storedCheck) {
  return Repair(group.data(), storedCheck);
}

void HammingCodec::EncodePage(std::span<std::uint8_t, kPageBytes> page) {
  // Groups spread out as they are coded (8 bytes in, 9 out), so work from the last group
  // down: group g lands on bytes at or above 9g and never covers data still to be read.
  std::uint8_t* bytes = page.data();
  std::fill(bytes + kGroups * kGroupBytes, bytes + kPageBytes, std::uint8_t{0});
  for (std::size_t g = kGroups; g-- > 0;) {
    Group data;
    std::copy_n(bytes + g * kGroupDataBytes, kGroupDataBytes, data.begin());
    std::uint8_t* coded = bytes + g * kGroupBytes;
    std::copy(data.begin(), data.end(), coded);
    coded[kGroupDataBytes] = CheckOf(data.data());
  }
}

int HammingCodec::DecodePage(std::span<std::uint8_t, kPageBytes> page) {
  // Groups shrink as they are decoded, so work upwards: group g lands below 9g, on bytes
  // already read.
  std::uint8_t* bytes = page.data();
  int corrected = 0;
  for (std::size_t g = 0; g < kGroups; ++g) {
    Group data;
    const std::uint8_t* coded = bytes + g * kGroupBytes;
    std::copy_n(coded, kGroupDataBytes, data.begin());
    if (Repair(data.data(), coded[kGroupDataBytes])) ++corrected;
    std::copy(data.begin(), data.end(), bytes + g * kGroupDataBytes);
  }
  std::fill(bytes + kDataBytes, bytes + kPageBytes, std::uint8_t{0});
  return corrected;
}

}  // namespace zantor
