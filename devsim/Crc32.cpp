#include "devsim/Crc32.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace zantor::devsim {

std::uint32_t Crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc) {
  uLong value = crc;
  // zlib takes the length as uInt: long spans go in parts.
  while (!bytes.empty()) {
    const std::size_t n = std::min<std::size_t>(bytes.size(), std::numeric_limits<uInt>::max());
    value = crc32(value, bytes.data(), static_cast<uInt>(n));
    bytes = bytes.subspan(n);
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace zantor::devsim
