/*
 * Maps channel names to slot numbers 0 to 3 and back, and ranks exit codes so that a run over
 * several items can report the gravest one. Parsing folds the name first, then looks it up in
 * kFolded, whose index is the slot.
 */
#include "cli/Names.h"

#include <array>
#include <cctype>

#include "cli/ExitCode.h"

namespace zantor::cli {
namespace {

std::string Folded(std::string_view name) {
  std::string folded;
  for (const char c : name) {
    if (c == ' ' || c == '-' || c == '_') continue;
    folded.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return folded;
}

// Entries must be in folded form and in slot order: "Super_Wipe" folds to "superwipe" and gives 2.
constexpr std::array<std::string_view, 4> kFolded{"clip1", "clip2", "superwipe", "logo"};

}  // namespace

// The order is set by the ranks below, not by the enum's values; NoSpace outranks Failed, and
// Interrupted outranks the rest.
ExitCode Worse(ExitCode a, ExitCode b) {
  const auto rank = [](ExitCode c) {
    switch (c) {
      case ExitCode::Done: return 0;
      case ExitCode::Failed: return 1;
      case ExitCode::NoSpace: return 2;
      case ExitCode::DeviceSilent: return 3;
      case ExitCode::Usage: return 4;
      case ExitCode::Interrupted: return 5;
    }
    return 1;
  };
  return rank(a) >= rank(b) ? a : b;
}

std::optional<int> ParseSlotName(std::string_view name) {
  const std::string folded = Folded(name);
  for (std::size_t i = 0; i < kFolded.size(); ++i)
    if (folded == kFolded[i]) return static_cast<int>(i);
  return std::nullopt;
}

std::string SlotName(Generation generation, int slot) {
  static constexpr std::array<const char*, 4> kHd{"Clip 1", "Clip 2", "Super wipe", "Logo"};
  static constexpr std::array<const char*, 4> kPlus{"Clip 1", "Clip 2", "SuperWipe", "Logo"};
  if (slot < 0 || slot > 3) return "?";
  return (generation == Generation::Hd ? kHd : kPlus)[static_cast<std::size_t>(slot)];
}

std::string SlotNameList() { return "clip1, clip2, superwipe, logo"; }

std::string_view GenerationName(Generation generation) { return generation == Generation::Hd ? "hd" : "plus"; }

}  // namespace zantor::cli
