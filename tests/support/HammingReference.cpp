/*
 * Computes a Hamming check byte for each data group and uses it to repair a single flipped data
 * bit. Encoding and decoding both rest on Compute: the encoder stores its result behind each
 * group, and the decoder XORs a fresh result with the stored one to locate the error.
 */
#include "support/HammingReference.h"

#include <array>

namespace zantor::testing {
namespace {

constexpr bool IsPowerOfTwo(int value) { return (value & (value - 1)) == 0; }

bool DataBit(std::span<const std::uint8_t, HammingCodec::kGroupDataBytes> group, int bit) {
  return (group[bit / 8] >> (bit % 8)) & 1;
}

}  // namespace

std::uint8_t HammingReference::Compute(std::span<const std::uint8_t, HammingCodec::kGroupDataBytes> group) {
  std::uint8_t check = 0;
  for (int a = 0; a < HammingCodec::ParityBits; ++a) {
    int parity = 0;
    int dataBit = 0;
    for (int position = 1; position <= HammingCodec::CodeLength; ++position) {
      // Power-of-two positions belong to the check bits, so data bits fill 3, 5, 6, 7, 9 and so
      // on. Data bit 1 sits at position 5 (binary 101) and therefore enters check bits 0 and 2.
      if (IsPowerOfTwo(position)) continue;
      if (((position >> a) & 1) && DataBit(group, dataBit)) parity ^= 1;
      ++dataBit;
    }
    check |= static_cast<std::uint8_t>(parity << a);
  }
  return check;
}

bool HammingReference::Correct(std::span<std::uint8_t, HammingCodec::kGroupDataBytes> group,
                               std::uint8_t storedCheck) {
  const int syndrome = Compute(group) ^ storedCheck;
  if (syndrome == 0) return false;
  if (syndrome > HammingCodec::CodeLength) return false;
  // With one flipped bit, a power of two points into the check byte itself, so the data is left
  // alone.
  if (IsPowerOfTwo(syndrome)) return false;
  int dataPositions = 0;
  for (int position = 3; position <= syndrome; ++position) {
    if (!IsPowerOfTwo(position)) ++dataPositions;
  }
  // Syndrome 5 passes data positions 3 and 5, which gives data bit 1.
  const int dataBit = dataPositions - 1;
  group[dataBit / 8] ^= static_cast<std::uint8_t>(1 << (dataBit % 8));
  return true;
}

void HammingReference::EncodePage(std::span<std::uint8_t, HammingCodec::kPageBytes> page) {
  // Each group grows by its check byte, so writing in place would overwrite later groups before
  // they are read.
  std::array<std::uint8_t, HammingCodec::kPageBytes> image{};
  for (std::size_t g = 0; g < HammingCodec::kGroups; ++g) {
    const auto data = page.subspan(g * HammingCodec::kGroupDataBytes).first<HammingCodec::kGroupDataBytes>();
    for (std::size_t i = 0; i < HammingCodec::kGroupDataBytes; ++i) image[g * HammingCodec::kGroupBytes + i] = data[i];
    image[g * HammingCodec::kGroupBytes + HammingCodec::kGroupDataBytes] = Compute(data);
  }
  for (std::size_t i = 0; i < image.size(); ++i) page[i] = image[i];
}

int HammingReference::DecodePage(std::span<std::uint8_t, HammingCodec::kPageBytes> page) {
  std::array<std::uint8_t, HammingCodec::kPageBytes> image{};
  int corrected = 0;
  for (std::size_t g = 0; g < HammingCodec::kGroups; ++g) {
    const auto group = page.subspan(g * HammingCodec::kGroupBytes).first<HammingCodec::kGroupDataBytes>();
    // Counts repaired data only; a damaged check byte adds nothing.
    if (Correct(group, page[g * HammingCodec::kGroupBytes + HammingCodec::kGroupDataBytes])) ++corrected;
    for (std::size_t i = 0; i < HammingCodec::kGroupDataBytes; ++i) image[g * HammingCodec::kGroupDataBytes + i] = group[i];
  }
  for (std::size_t i = 0; i < image.size(); ++i) page[i] = image[i];
  return corrected;
}

}  // namespace zantor::testing
