#pragma once
// The NAND cycle lists both hosts send with command 0x87: a 4-byte header naming the
// chip, then (kind, value) pairs of command and address cycles of the standard NAND
// command set (as on the Micron MT29F chips of both generations).
#include <array>
#include <cstddef>
#include <cstdint>

namespace zantor {

enum class CycleKind : std::uint8_t { Command = 1, Address = 2 };

// NAND command bytes of the standard command set.
namespace NandCommand {
inline constexpr std::uint8_t ReadPage = 0x00;
inline constexpr std::uint8_t ReadConfirm = 0x30;
inline constexpr std::uint8_t Program = 0x80;
inline constexpr std::uint8_t ProgramConfirm = 0x10;
inline constexpr std::uint8_t Erase = 0x60;
inline constexpr std::uint8_t EraseConfirm = 0xD0;
inline constexpr std::uint8_t ReadStatus = 0x70;
inline constexpr std::uint8_t ReadId = 0x90;
}  // namespace NandCommand

// The 4 bytes in front of every cycle list; sent alone to select a chip or (de)activate.
struct CycleHeader {
  static constexpr std::size_t kSize = 4;
  static constexpr std::size_t kChip = 0;
  static constexpr std::size_t kFlags = 2;
  static constexpr std::uint8_t kActiveFlag = 0x01;
  // Set for a list whose confirm cycle starts an internal operation (program, erase).
  static constexpr std::uint8_t kBusyFlag = 0x02;

  // Chip 0 selected and active, as at program start.
  std::array<std::uint8_t, kSize> bytes{1, 0, kActiveFlag, 0};

  int Chip() const { return bytes[kChip] - 1; }
  void SetChip(int chip) { bytes[kChip] = static_cast<std::uint8_t>(chip + 1); }
  bool Active() const { return (bytes[kFlags] & kActiveFlag) != 0; }
  void SetActive(bool on) { SetFlag(kActiveFlag, on); }
  bool Busy() const { return (bytes[kFlags] & kBusyFlag) != 0; }
  void SetBusy(bool on) { SetFlag(kBusyFlag, on); }

 private:
  void SetFlag(std::uint8_t flag, bool on) {
    bytes[kFlags] = static_cast<std::uint8_t>(on ? (bytes[kFlags] | flag) : (bytes[kFlags] & ~flag));
  }
};
static_assert(sizeof(CycleHeader) == CycleHeader::kSize);

}  // namespace zantor
