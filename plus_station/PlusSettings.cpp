/*
 * Maps each setting to a section and key of the ini file and turns stored text into typed values,
 * with -1 or an empty string standing for "none". No value is cached here, so each getter asks the
 * ini file again. The continue state is spread over seven keys of one section; TakeContinue moves
 * that whole set between the active section and the per-channel ones, and should run before a
 * channel's state is read or replaced.
 */
#include "plus_station/PlusSettings.h"

#include <array>

namespace zantor::plus {
namespace {

constexpr std::string_view kFile = "File";
constexpr std::string_view kForm = "Form";
constexpr std::string_view kData = "Data";
constexpr std::string_view kContinue = "Continue";
// Everything that moves when a write is parked or brought back. A new continue key must be added
// here too, or it stays behind and mixes with another channel's state.
constexpr std::array<std::string_view, 7> kContinueKeys{"Channel", "Clip", "Frame", "Source", "FirstPage", "Replaces",
                                                        "Sources"};
constexpr std::array<std::string_view, kSourceSlots> kSlotKeys{"FillFile", "AlphaFile", "WipeFile"};

std::string_view SlotKey(SourceSlot slot) { return kSlotKeys[static_cast<std::size_t>(slot)]; }

// Where a channel's interrupted write waits while another channel is written.
std::string ParkedSection(int channel) { return std::string(kContinue) + std::to_string(channel); }

}  // namespace

std::filesystem::path PlusSettings::WorkDir() const { return ini_.ReadString(kFile, "WorkDir", ""); }

void PlusSettings::SetWorkDir(const std::filesystem::path& dir) { ini_.WriteString(kFile, "WorkDir", dir.string()); }

void PlusSettings::SetTgaFolder(const std::filesystem::path& dir) { ini_.WriteString(kFile, "Workdir", dir.string()); }

std::filesystem::path PlusSettings::SourcePath(SourceSlot slot) const { return ini_.ReadString(kFile, SlotKey(slot), ""); }

void PlusSettings::SetSourcePath(SourceSlot slot, const std::filesystem::path& path) {
  ini_.WriteString(kFile, SlotKey(slot), path.string());
}

// Each key falls back on its own, so a file with only Left = 100 gives 100, 20, 1024, 768.
FormBounds PlusSettings::Bounds() const {
  const FormBounds defaults;
  return {ini_.ReadInteger(kForm, "Left", defaults.Left), ini_.ReadInteger(kForm, "Top", defaults.Top),
          ini_.ReadInteger(kForm, "Width", defaults.Width), ini_.ReadInteger(kForm, "Height", defaults.Height)};
}

void PlusSettings::SetBounds(const FormBounds& bounds) {
  ini_.WriteInteger(kForm, "Left", bounds.Left);
  ini_.WriteInteger(kForm, "Top", bounds.Top);
  ini_.WriteInteger(kForm, "Width", bounds.Width);
  ini_.WriteInteger(kForm, "Height", bounds.Height);
}

int PlusSettings::TabIndex() const { return ini_.ReadInteger(kForm, "TabIndex", 0); }

void PlusSettings::SetTabIndex(int index) { ini_.WriteInteger(kForm, "TabIndex", index); }

int PlusSettings::Channel() const { return ini_.ReadInteger(kData, "Channel", 0); }

void PlusSettings::SetChannel(int channel) { ini_.WriteInteger(kData, "Channel", channel); }

// Copies as text, so numbers and the source list go the same way. A key missing in `from` is
// written as "-1", which overwrites any older value in `to`.
void PlusSettings::CopyContinue(std::string_view from, std::string_view to) {
  for (const std::string_view key : kContinueKeys) ini_.WriteString(to, key, ini_.ReadString(from, key, "-1"));
}

ContinueState PlusSettings::TakeContinue(int channel) {
  const ContinueState current = Continue();
  const std::string parked = ParkedSection(channel);
  // Example: [Continue] holds channel 1 at frame 300 and channel 2 is taken. The state goes to
  // [Continue1], then [Continue2] comes back if it exists.
  if (current.Channel != channel) {
    if (current.Channel >= 0 && current.Frame >= 0) CopyContinue(kContinue, ParkedSection(current.Channel));
    // Else [Continue] stays another channel's, which a write here does not continue.
    if (ini_.SectionExists(parked)) CopyContinue(parked, kContinue);
  }
  // [Continue] holds the channel's state from here on; a parked copy would be stale.
  ini_.EraseSection(parked);
  // Can still be another channel's state when nothing was parked for this one, so the caller must
  // compare Channel before continuing.
  return Continue();
}

ContinueState PlusSettings::Continue() const {
  const int source = ini_.ReadInteger(kContinue, "Source", -1);
  // A number outside 0 .. 2, such as 7, becomes Unknown and never an enum value without a name.
  return {ini_.ReadInteger(kContinue, "Channel", -1), ini_.ReadInteger(kContinue, "Clip", -1),
          ini_.ReadInteger(kContinue, "Frame", -1),
          source >= 0 && source <= 2 ? static_cast<WriteSource>(source) : WriteSource::Unknown};
}

// Writes four of the seven keys. FirstPage, Replaces and Sources keep their old values until their
// own setters are called.
void PlusSettings::SetContinue(const ContinueState& state) {
  ini_.WriteInteger(kContinue, "Channel", state.Channel);
  ini_.WriteInteger(kContinue, "Clip", state.Clip);
  ini_.WriteInteger(kContinue, "Frame", state.Frame);
  ini_.WriteInteger(kContinue, "Source", static_cast<int>(state.Source));
}

void PlusSettings::SetContinueFrame(int frame) { ini_.WriteInteger(kContinue, "Frame", frame); }

std::optional<std::uint32_t> PlusSettings::ContinueFirstPage() const { return ReadRow("FirstPage"); }

void PlusSettings::SetContinueFirstPage(std::optional<std::uint32_t> row) { WriteRow("FirstPage", row); }

std::optional<std::uint32_t> PlusSettings::ContinueReplaces() const { return ReadRow("Replaces"); }

void PlusSettings::SetContinueReplaces(std::optional<std::uint32_t> row) { WriteRow("Replaces", row); }

std::string PlusSettings::ContinueSources() const {
  const std::string sources = ini_.ReadString(kContinue, "Sources", "");
  // CopyContinue leaves "-1" here when the key was missing, which means the same as empty.
  return sources == "-1" ? std::string() : sources;
}

void PlusSettings::SetContinueSources(const std::string& sources) { ini_.WriteString(kContinue, "Sources", sources); }

std::optional<std::uint32_t> PlusSettings::ReadRow(std::string_view key) const {
  const int row = ini_.ReadInteger(kContinue, key, -1);
  // Row 0 is a valid row; only negative numbers mean none.
  if (row < 0) return std::nullopt;
  return static_cast<std::uint32_t>(row);
}

void PlusSettings::WriteRow(std::string_view key, std::optional<std::uint32_t> row) {
  // Rows must fit a signed 32-bit number: 3000000000 would be stored as -1294967296 and read back
  // as none.
  ini_.WriteInteger(kContinue, key, row ? static_cast<int>(*row) : -1);
}

}  // namespace zantor::plus
