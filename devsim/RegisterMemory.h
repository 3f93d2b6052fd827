#pragma once
// The device's 1440-byte register memory (command 0x82) and the clips cued through it.
// A cue strobe is a 2-byte write to 800 + k (k = 0, 4, 8, 16, 24) with strobe byte 1;
// the clip value it carries goes on air on that cue register.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "devsim/Geometry.h"
#include "devsim/Records.h"

namespace zantor::devsim {

class RegisterMemory {
 public:
  RegisterMemory() { bytes_.fill(0); }

  // Writes from `address`; bytes that would fall past the end are dropped and counted in
  // the result. Records a cue strobe.
  std::size_t Write(std::size_t address, std::span<const std::uint8_t> data);
  // Like Write, without cue recording (for tests and loading).
  void Poke(std::size_t address, std::span<const std::uint8_t> data);
  void SetReadAddress(std::size_t address) { readAddress_ = address; }
  // n bytes from the read address; bytes past the end read as 0.
  void Read(std::span<std::uint8_t> out) const;

  std::span<const std::uint8_t> Bytes() const { return bytes_; }
  const std::vector<CueEvent>& CueLog() const { return cueLog_; }
  // The clip last cued on cue register 800 + k; nothing when never cued or k is no cue register.
  std::optional<std::uint8_t> OnAir(std::size_t k) const;
  void ResetReadAddress() { readAddress_ = 0; }

 private:
  std::array<std::uint8_t, kRegisterSize> bytes_{};
  std::size_t readAddress_ = 0;
  std::vector<CueEvent> cueLog_;
  std::array<std::optional<std::uint8_t>, kCueOffsets.size()> onAir_{};
};

}  // namespace zantor::devsim
