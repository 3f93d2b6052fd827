#pragma once
// Fixed facts of the emulated device: the NAND chip (the same part in both generations)
// and the register memory with its cue registers.
#include <array>
#include <cstddef>
#include <cstdint>

#include "link/Protocol.h"

namespace zantor::devsim {

// NAND chip: 8192-byte pages, erase blocks of 256 pages, 4096 blocks (8 GiB).
inline constexpr std::size_t kPageSize = 8192;
inline constexpr std::uint32_t kPagesPerBlock = 256;
inline constexpr std::uint32_t kBlocksPerChip = 4096;
inline constexpr std::uint32_t kRowsPerChip = kPagesPerBlock * kBlocksPerChip;  // rows 0 .. 1048575
// The page code groups 8 data bytes with 1 check byte; 910 groups fill 8190 bytes.
inline constexpr std::size_t kCodeGroupSize = 9;
inline constexpr std::size_t kCodeGroups = 910;

using Page = std::array<std::uint8_t, kPageSize>;
using NandId = std::array<std::uint8_t, 4>;

// Micron MT29F64G08 (8 KiB pages, 256 pages a block, 4096 blocks): maker 2C, device 88.
inline constexpr NandId kDefaultNandId{0x2C, 0x88, 0x04, 0x4B};

// Chips of each generation: 12 on the older device, 11 on the newer one.
constexpr int ChipCount(wire::Generation generation) { return generation == wire::Generation::HD ? 12 : 11; }

// NAND status byte: bit 7 not write-protected, bit 6 ready, bit 5 array ready, bit 0 fail.
inline constexpr std::uint8_t kStatusReady = 0xE0;
inline constexpr std::uint8_t kStatusFailed = 0xE1;
inline constexpr std::uint8_t kStatusBusy = 0x80;

// Register memory (command 0x82) and its cue registers: 800 + k holds (clip value, strobe).
inline constexpr std::size_t kRegisterSize = 1440;
inline constexpr std::size_t kClaimRegister = 0;
inline constexpr std::size_t kCueBase = 800;
inline constexpr std::array<std::size_t, 5> kCueOffsets{0, 4, 8, 16, 24};

}  // namespace zantor::devsim
