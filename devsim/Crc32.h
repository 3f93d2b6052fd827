#pragma once
// CRC-32 (IEEE, reflected) guarding every record of the state files, from zlib.
#include <cstdint>
#include <span>

namespace zantor::devsim {

// Continues `crc` (0 to start) over the bytes.
std::uint32_t Crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);

}  // namespace zantor::devsim
