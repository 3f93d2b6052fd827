// PlusStation: what the lower half of the window shows of the current channel and does to
// it. The refresh reads the channel's table, the block map and the strip are drawn from
// it, a click on the strip cues a clip, Delete and Format change the table on the device.
#include <algorithm>

#include "link/ITF_VK_BASE.h"
#include "link/Protocol.h"
#include "platform/Operator.h"
#include "plus_flash/TFlash.h"
#include "plus_station/PlusStation.h"

namespace zantor::plus {
namespace {

constexpr std::uint8_t kCueStrobe = 1;

// Identification bytes of a chip that is not there or does not drive the bus.
bool IsAbsentChip(std::span<const std::uint8_t, 4> id) {
  const auto all = [&](std::uint8_t v) { return std::all_of(id.begin(), id.end(), [v](std::uint8_t b) { return b == v; }); };
  return all(0x00) || all(0xFF);
}

// The delete question's caption names the clip it is about, as its thumbnail does: "Delete
// clip 5 (120 frames)". Empty (the program's caption) when no entry has the key.
std::string DeleteTitle(const std::vector<StripEntry>& strip, int key) {
  const auto e = std::find_if(strip.begin(), strip.end(), [key](const StripEntry& s) { return s.Key == key; });
  if (e == strip.end()) return {};
  return "Delete clip " + std::to_string(e->Key + 1) + " (" + std::to_string(e->Frames) + " frame" +
         (e->Frames > 1 ? "s" : "") + ")";
}

}  // namespace

namespace StationText {
inline constexpr std::string_view kNeedFormat = "Need to format the channel.";
inline constexpr std::string_view kReadFailed =
    "The channel could not be read from the device; the clips shown are those read before.";
inline constexpr std::string_view kConfirmDelete = "Are you shure to delete clip?";
inline constexpr std::string_view kDeleteFailed = "The clip could not be deleted on the device; it is still stored.";
inline constexpr std::string_view kConfirmFormat = "Are you shure to format channel?";
inline constexpr std::string_view kFormatFailed = "Some error occured while formating, try again.";
}  // namespace StationText

void PlusStation::RefreshChannel() {
  if (!flash_ || channel_ < 0) return;
  person_.SetWaitCursor(true);
  // A read that fails part-way must not replace what the window knew of the channel.
  const FAT tableBefore = flash_->Fat();
  const FAT_ICONS iconsBefore = flash_->Icons();
  tableKnown_ = false;
  if (flash_->ReadChannel(channel_)) {
    tableKnown_ = true;
    if (!flash_->Fat().Formatted()) {
      flash_->Fat().Clear();
      person_.ShowMessage(StationText::kNeedFormat);
    }
    CheckChips();
  } else {
    flash_->Fat() = tableBefore;
    flash_->Icons() = iconsBefore;
    // A silent device is shown by the link indicator; a device that still answers the
    // status request but could not be read is said.
    if (session_->Ping() >= 0) person_.ShowMessage(StationText::kReadFailed);
  }
  DrawMap();
  FillStrip();
  person_.SetWaitCursor(false);
}

bool PlusStation::CheckChips() {
  absentChips_.clear();
  for (const int chip : TFlash::ChannelChips(channel_))
    if (IsAbsentChip(flash_->ChipId(chip))) absentChips_.push_back(chip);
  if (absentChips_.empty()) return true;
  std::string list;
  for (const int chip : absentChips_) list += (list.empty() ? "" : ", ") + std::to_string(chip);
  person_.ShowMessage("Flash chip " + list + " of " + ChannelName(channel_) +
                      " is missing or does not answer. Nothing will be written to this channel.");
  return false;
}

bool PlusStation::EnsureTable() {
  if (!tableKnown_) RefreshChannel();
  return tableKnown_;
}

bool PlusStation::ChannelWritable() {
  if (absentChips_.empty()) return true;
  return CheckChips();
}

std::vector<QRgb> PlusStation::BlockColours(int selectedKey) const {
  std::vector<QRgb> colours;
  if (!flash_ || channel_ < 0) return colours;
  for (const BlockEntry entry : flash_->Fat().BlockMap()) {
    const QRgb colour = BlockColour(entry);
    const bool selected = selectedKey >= 0 && colour == BlockMapColour::kData && entry.ClipIndex() == selectedKey;
    colours.push_back(selected ? BlockMapColour::kSelected : colour);
  }
  return colours;
}

std::string PlusStation::FreeSpaceHint() const {
  if (!flash_ || channel_ < 0) return {};
  const auto map = flash_->Fat().BlockMap();
  if (map.empty()) return {};
  const auto free = std::count_if(map.begin(), map.end(), [](BlockEntry e) { return e.IsFree(); });
  const std::int64_t frames = free * flash_->PagesPerBlock() / flash_->PagesPerFrame();
  return std::to_string(free * 100 / static_cast<std::int64_t>(map.size())) + "% (" + std::to_string(frames) +
         " frames free)";
}

void PlusStation::SetBlockMapSize(int width, int height) {
  mapWidth_ = width;
  mapHeight_ = height;
  DrawMap();
}

void PlusStation::DrawMap() {
  if (!flash_ || flash_->Fat().BlockCount() == 0) {
    blockMap_ = DrawBlockMap({}, mapWidth_, mapHeight_);
  } else {
    blockMap_ = DrawBlockMap(flash_->Fat().BlockMap(), mapWidth_, mapHeight_);
    blockMapCaption_ = BlockMapCaption(channel_, flash_->ChipIds());
  }
  Notify(StationView::BlockMap);
}

void PlusStation::FillStrip() {
  if (!flash_) return;
  strip_ = MakeStripEntries(flash_->Fat(), flash_->Icons(), audioMark_);
  Notify(StationView::Strip);
  CueClip(channel_, 0);
}

void PlusStation::CueClip(int channel, int media) {
  const ChannelKind* kind = ChannelOf(channel);
  if (!session_ || !kind) return;
  const std::uint16_t address = kind->CueRegister;
  const std::array<std::uint8_t, 2> strobe{static_cast<std::uint8_t>(media), kCueStrobe};
  const std::array<std::uint8_t, 2> release{static_cast<std::uint8_t>(media), 0};
  session_->WriteAt(wire::Command::Register, strobe, address);
  session_->WriteAt(wire::Command::Register, release, address);
}

void PlusStation::StripLeftClick(std::optional<int> selectedKey) {
  if (!flash_ || !selectedKey) return;
  if (*selectedKey >= 0 && *selectedKey < flash_->EntryCount()) CueClip(channel_, *selectedKey);
}

bool PlusStation::DeleteAndSave(int media) {
  person_.SetWaitCursor(true);
  flash_->Fat().DeleteClip(media);
  flash_->Icons().ClearItem(media);
  const bool saved = flash_->WriteChannelTable(channel_);
  tableKnown_ = saved;
  person_.SetWaitCursor(false);
  if (!saved) person_.ShowMessage(StationText::kDeleteFailed);
  return saved;
}

void PlusStation::DeleteSelected(int selectedIndex, int selectedKey) {
  if (!flash_ || Busy() || channel_ < 0 || !EnsureTable() || !flash_->Fat().Formatted()) return;
  if (!person_.AskYesNoTitled(DeleteTitle(strip_, selectedKey), StationText::kConfirmDelete)) return;
  if (selectedIndex < 0 || selectedIndex >= flash_->EntryCount()) return;
  if (selectedKey < 0 || selectedKey >= flash_->EntryCount()) return;
  if (!ChannelWritable()) return;
  // On failure the device keeps the old table; the refresh shows the media again.
  DeleteAndSave(selectedKey);
  RefreshChannel();
}

void PlusStation::Format(bool quick) {
  if (!flash_ || Busy() || channel_ < 0) return;
  if (!person_.AskYesNo(StationText::kConfirmFormat)) return;
  // A quick format keeps the Bad marks of the table in memory: they must be the device's.
  if (quick && !EnsureTable()) return;
  if (!ChannelWritable()) return;
  // Locked as during a write, and the window repaints between blocks; a full format takes
  // minutes on a real device.
  SetLock(LockKind::Format);
  person_.SetWaitCursor(true);
  const bool formatted = flash_->Format(channel_, quick, [this](int block, int blocks) {
    if (block < 0 || block >= blocks) return false;
    SetProgress(block, blocks);
    person_.Pump();
    return true;
  });
  person_.SetWaitCursor(false);
  SetLock(LockKind::None);
  if (!formatted) person_.ShowMessage(StationText::kFormatFailed);
  RefreshChannel();
}

}  // namespace zantor::plus
