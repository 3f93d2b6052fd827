#pragma once
// Host copy of the device's 1440-byte register memory (command 0x82), seen as 45 records
// of 32 bytes. Register byte 0 is the control claim; from address 800 lie the per-chip
// cue registers (clip value, strobe) that put a clip on air.
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "hd_memory/HdExchange.h"

namespace zantor {

class VK_MEM {
 public:
  static constexpr std::size_t kSize = 1440;
  static constexpr std::size_t kRecordSize = 32;
  static constexpr std::uint16_t kCueBase = 800;
  static constexpr int kRegisterPauseMs = 4;
  // Register writes in doubt that are read back and found not held are made again.
  static constexpr int kRegisterWriteAttempts = 3;
  // Read-backs of a register write in doubt before it counts as failed.
  static constexpr int kReadBackAttempts = 3;

  // The exchange is the session that owns this object and outlives it.
  explicit VK_MEM(HdExchange& exchange) : exchange_(exchange) {}

  // Write with an address block; after a register write (0x82) the device needs 4 ms
  // before the next request, whatever the result. A register write whose acknowledgement
  // may have been another's is read back, and made again only when the device shows other
  // bytes; when no read-back comes, it fails.
  bool WriteAt(std::uint8_t command, std::span<const std::uint8_t> data, std::uint16_t address);
  bool ReadAt(std::uint8_t command, std::span<std::uint8_t> buffer, std::uint16_t address);

  // Sets the mirror byte at record * 32 + offset and writes it to the device.
  bool WriteByte(int record, int offset, std::uint8_t value);
  // Reads one device byte into `destination`; the mirror is not touched.
  bool ReadByte(int record, int offset, std::uint8_t& destination);
  // Fills the whole mirror from the device.
  bool ReadAll();

  // Clip value with strobe 1, then strobe 0, into the chip's cue register. False, nothing
  // sent, once cue writes are refused.
  bool CueClip(int chip, std::uint8_t clipValue);
  // The session refuses cue writes when the operator declined to take the device over:
  // another program has it on air.
  void RefuseCues() { cuesRefused_ = true; }
  bool CuesRefused() const { return cuesRefused_; }
  // Offset k of a chip's cue register from address 800; nothing when it has none.
  static std::optional<int> CueRegisterOffset(int chip);

  const std::array<std::uint8_t, kSize>& Mirror() const { return mirror_; }

 private:
  static std::optional<std::uint16_t> RegisterAddress(int record, int offset);
  // Whether the device's registers at `address` hold `data`; Unknown when no read-back came.
  enum class Held { Same, Other, Unknown };
  Held Check(std::span<const std::uint8_t> data, std::uint16_t address);

  HdExchange& exchange_;
  std::array<std::uint8_t, kSize> mirror_{};
  bool cuesRefused_ = false;
};

}  // namespace zantor
