#pragma once
// CRC-32 (IEEE, reflected, as zlib computes it) guarding every record of the state files.
#include <cstdint>
#include <span>

namespace zantor::devsim {

std::uint32_t Crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);

}  // namespace zantor::devsim
