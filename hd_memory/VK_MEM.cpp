/*
 * Carries register bytes between the host mirror and the device, and settles register writes whose
 * acknowledgement is in doubt. WriteByte and CueClip change the mirror first and then send that
 * slice through WriteAt, so a failed write still leaves the new value in the mirror. Check reads
 * into a buffer of its own, so confirming a write never alters the mirror.
 */
#include "hd_memory/VK_MEM.h"

#include <algorithm>

namespace zantor {

bool VK_MEM::WriteAt(std::uint8_t command, std::span<const std::uint8_t> data, std::uint16_t address) {
  if (command != wire::Command::Register) return exchange_.WriteAt(command, data, address);
  // A late or doubled acknowledgement may stand in for a lost write's: a register write
  // that was in doubt is read back, and written again only when the device shows other
  // bytes. A read-back that fails shows nothing: writing again on it would give the device
  // a strobe twice.
  for (int attempt = 1;; ++attempt) {
    // Taken afresh before each attempt, so doubt left by an earlier attempt does not count against
    // this one.
    const ReplyMarks marks = ReplyMarks::Of(exchange_);
    const bool ok = exchange_.WriteAt(command, data, address);
    // Comes before the result is tested, so a failed write is followed by the pause too, and so is
    // the read-back in Check.
    exchange_.DelayMs(kRegisterPauseMs);
    if (!ok) return false;
    if (data.empty() || !marks.Doubtful(exchange_)) return true;
    const Held held = Check(data, address);
    if (held == Held::Same) return true;
    if (held == Held::Unknown || attempt >= kRegisterWriteAttempts) return false;
  }
}

VK_MEM::Held VK_MEM::Check(std::span<const std::uint8_t> data, std::uint16_t address) {
  std::array<std::uint8_t, kSize> held{};
  if (data.size() > held.size()) return Held::Unknown;
  const auto back = std::span(held).first(data.size());
  // Only failed reads are repeated; the first one that succeeds decides between Same and Other.
  for (int read = 0; read < kReadBackAttempts; ++read)
    if (ReadAt(wire::Command::Register, back, address)) return std::ranges::equal(back, data) ? Held::Same : Held::Other;
  return Held::Unknown;
}

bool VK_MEM::ReadAt(std::uint8_t command, std::span<std::uint8_t> buffer, std::uint16_t address) {
  return exchange_.ReadAt(command, buffer, address);
}

std::optional<std::uint16_t> VK_MEM::RegisterAddress(int record, int offset) {
  const long address = static_cast<long>(record) * static_cast<long>(kRecordSize) + offset;
  // Only the final address is bounded, not the offset within its record: record 44, offset 31
  // gives 1439, the last valid byte, while record 1, offset 40 gives 72, inside record 2.
  if (record < 0 || offset < 0 || address >= static_cast<long>(kSize)) return std::nullopt;
  return static_cast<std::uint16_t>(address);
}

bool VK_MEM::WriteByte(int record, int offset, std::uint8_t value) {
  const auto address = RegisterAddress(record, offset);
  if (!address) return false;
  mirror_[*address] = value;
  return WriteAt(wire::Command::Register, std::span(mirror_).subspan(*address, 1), *address);
}

bool VK_MEM::ReadByte(int record, int offset, std::uint8_t& destination) {
  const auto address = RegisterAddress(record, offset);
  if (!address) return false;
  return ReadAt(wire::Command::Register, std::span(&destination, 1), *address);
}

bool VK_MEM::ReadAll() { return ReadAt(wire::Command::Register, mirror_, 0); }

std::optional<int> VK_MEM::CueRegisterOffset(int chip) {
  switch (chip) {
    case 0: return 0;
    case 2: return 4;
    case 4: return 8;
    case 8: return 16;
    case 10: return 24;
    default: return std::nullopt;
  }
}

bool VK_MEM::CueClip(int chip, std::uint8_t clipValue) {
  if (cuesRefused_) return false;
  const auto k = CueRegisterOffset(chip);
  // A chip without a cue register counts as success with nothing sent.
  if (!k) return true;
  // Chip 10 has k = 24, so its clip value goes to 824 and its strobe to 825.
  const std::uint16_t address = static_cast<std::uint16_t>(kCueBase + *k);
  const auto cue = std::span(mirror_).subspan(address, 2);
  cue[0] = clipValue;
  cue[1] = 1;
  if (!WriteAt(wire::Command::Register, cue, address)) return false;
  cue[1] = 0;
  return WriteAt(wire::Command::Register, cue, address);
}

}  // namespace zantor
