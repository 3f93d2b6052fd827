// PlusStation: what the lower half of the window shows of the current channel and does to
// it. The refresh reads the channel's table, the block map and the strip are drawn from
// it, a click on the strip cues a clip, Delete and Format change the table on the device.
#include <algorithm>

#include "link/ITF_VK_BASE.h"
#include "link/Protocol.h"
#include "platform/Operator.h"
#include "plus_flash/TFlash.h"
#include "plus_station/PlusStation.h"
#include "plus_station/StationTexts.h"

namespace zantor::plus {

using platform::Outcome;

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

platform::Outcome PlusStation::RefreshChannel() {
  if (!flash_ || channel_ < 0) return Ended(platform::Result::Busy);
  person_.SetWaitCursor(true);
  // A read that fails part-way must not replace what the window knew of the channel.
  const FAT tableBefore = flash_->Fat();
  const FAT_ICONS iconsBefore = flash_->Icons();
  tableKnown_ = false;
  platform::Outcome outcome;
  outcome.slot = channel_;
  // Asked first: the table read is the refresh's last word with the device.
  ProbeGeneration();
  if (flash_->ReadChannel(channel_)) {
    tableKnown_ = true;
    tableChannel_ = channel_;
    if (otherGeneration_) {
      // What the older generation stores there is no table of this one.
      flash_->Fat().Clear();
      flash_->Fat().SetSignature(0);
      flash_->Icons().ClearAll();
      if (!toldOtherGeneration_) person_.ShowMessage(StationText::kOtherGeneration);
      toldOtherGeneration_ = true;
      outcome = Ended(platform::Result::OtherGeneration, std::string(StationText::kOtherGeneration));
    } else if (!flash_->Fat().Formatted()) {
      flash_->Fat().Clear();
      person_.ShowMessage(StationText::kNeedFormat);
      outcome = Ended(platform::Result::NotFormatted, std::string(StationText::kNeedFormat));
    }
    if (!otherGeneration_ && !CheckChips() && outcome.Done()) outcome = Ended(platform::Result::ChipMissing);
  } else {
    // What was read before is shown again only for the channel it belongs to; another
    // channel's clips under this channel's name would invite a cue or delete of the wrong one.
    const bool sameChannel = tableChannel_ == channel_;
    if (sameChannel) {
      flash_->Fat() = tableBefore;
      flash_->Icons() = iconsBefore;
    } else {
      flash_->Fat().Clear();
      flash_->Fat().SetSignature(0);
      flash_->Icons().ClearAll();
      tableChannel_ = -1;
    }
    // A silent device is shown by the link indicator; a device that still answers the
    // status request but could not be read is said.
    const bool answering = session_->Ping() >= 0;
    const std::string_view text = sameChannel ? StationText::kReadFailed : StationText::kReadFailedNone;
    if (answering) person_.ShowMessage(text);
    outcome = Ended(answering ? platform::Result::NotConfirmed : platform::Result::DeviceLost,
                    answering ? std::string(text) : std::string());
  }
  DrawMap();
  FillStrip();
  person_.SetWaitCursor(false);
  return outcome;
}

void PlusStation::ProbeGeneration() {
  std::array<std::uint8_t, 4> id{};
  if (!flash_->ReadOlderGenerationChipId(id)) return;
  otherGeneration_ = !IsAbsentChip(id);
  generationKnown_ = true;
}

std::optional<platform::Outcome> PlusStation::RefuseOtherGeneration() {
  // Known from the channel's last read; asked here only when that read failed.
  if (!generationKnown_) ProbeGeneration();
  if (!otherGeneration_) return std::nullopt;
  person_.ShowMessage(StationText::kOtherGeneration);
  toldOtherGeneration_ = true;
  return Ended(platform::Result::OtherGeneration, std::string(StationText::kOtherGeneration));
}

platform::Outcome PlusStation::ChannelReady() {
  if (auto refused = RefuseOtherGeneration()) return *refused;
  if (!EnsureTable()) return Ended(session_ && session_->Ping() >= 0 ? platform::Result::NotConfirmed
                                                                     : platform::Result::DeviceLost,
                                   std::string(StationText::kReadFailed));
  if (!ChannelWritable()) return Ended(platform::Result::ChipMissing);
  if (!flash_->Fat().Formatted()) {
    person_.ShowMessage(StationText::kNeedFormat);
    return Ended(platform::Result::NotFormatted, std::string(StationText::kNeedFormat));
  }
  return {};
}

bool PlusStation::CheckChips() {
  absentChips_.clear();
  for (const int chip : TFlash::ChannelChips(channel_))
    if (IsAbsentChip(flash_->ChipId(chip))) absentChips_.push_back(chip);
  if (absentChips_.empty()) return true;
  std::string list;
  for (const int chip : absentChips_) list += (list.empty() ? "" : ", ") + std::to_string(chip);
  person_.ShowMessage(StationText::ChipMissing(list, ChannelName(channel_)));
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

bool PlusStation::CueClip(int channel, int media) {
  const ChannelKind* kind = ChannelOf(channel);
  if (!session_ || !kind) return false;
  const std::uint16_t address = kind->CueRegister;
  const std::array<std::uint8_t, 2> strobe{static_cast<std::uint8_t>(media), kCueStrobe};
  const std::array<std::uint8_t, 2> release{static_cast<std::uint8_t>(media), 0};
  // The release is sent whatever became of the strobe, so the register never stays strobed.
  const bool strobed = session_->WriteAt(wire::Command::Register, strobe, address);
  const bool released = session_->WriteAt(wire::Command::Register, release, address);
  return strobed && released;
}

platform::Outcome PlusStation::CueCommand(int media) {
  if (!flash_ || channel_ < 0) return Ended(platform::Result::Busy);
  if (Busy()) return Ended(platform::Result::Busy);
  if (Outcome ready = ChannelReady(); !ready.Done()) return ready;
  if (media < 0 || media >= flash_->EntryCount() || !flash_->Fat().IsStored(media))
    return Ended(platform::Result::NoClip);
  if (!CueClip(channel_, media)) {
    person_.ShowMessage(StationText::kCueFailed);
    platform::Outcome failed = Ended(platform::Result::NotConfirmed, std::string(StationText::kCueFailed));
    failed.clip = media;
    return failed;
  }
  platform::Outcome done;
  done.slot = channel_;
  done.clip = media;
  return done;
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

platform::Outcome PlusStation::DeleteSelected(int selectedIndex, int selectedKey) {
  if (!flash_ || Busy() || channel_ < 0) return Ended(platform::Result::Busy);
  const CommandScope command(*this);
  if (Outcome ready = ChannelReady(); !ready.Done()) return ready;
  if (!person_.AskYesNoTitled(platform::Ask::ConfirmDelete, DeleteTitle(strip_, selectedKey), StationText::kConfirmDelete)) return Ended(platform::Result::Declined);
  if (selectedIndex < 0 || selectedIndex >= flash_->EntryCount()) return Ended(platform::Result::NoClip);
  if (selectedKey < 0 || selectedKey >= flash_->EntryCount()) return Ended(platform::Result::NoClip);
  // The table is saved from memory: it must still be the device's after the question.
  if (Outcome ready = ChannelReady(); !ready.Done()) return ready;
  // On failure the device keeps the old table; the refresh shows the media again.
  const bool saved = DeleteAndSave(selectedKey);
  RefreshChannel();
  platform::Outcome outcome;
  if (!saved || !tableKnown_ || flash_->Fat().IsStored(selectedKey))
    outcome = Ended(saved ? platform::Result::NotConfirmed : platform::Result::TableNotSaved,
                    std::string(StationText::kDeleteFailed));
  outcome.slot = channel_;
  outcome.clip = selectedKey;
  return outcome;
}

platform::Outcome PlusStation::Format(bool quick) {
  if (!flash_ || Busy() || channel_ < 0) return Ended(platform::Result::Busy);
  const CommandScope command(*this);
  if (auto refused = RefuseOtherGeneration()) return *refused;
  if (!person_.AskYesNo(platform::Ask::ConfirmFormat, StationText::kConfirmFormat)) return Ended(platform::Result::Declined);
  // A quick format keeps the Bad marks of the table in memory: they must be the device's.
  if (quick && !EnsureTable())
    return Ended(session_->Ping() >= 0 ? platform::Result::NotConfirmed : platform::Result::DeviceLost,
                 std::string(StationText::kReadFailed));
  if (!ChannelWritable()) return Ended(platform::Result::ChipMissing);
  // Locked as during a write, and the window repaints between blocks; a full format takes
  // minutes on a real device.
  SetLock(LockKind::Format);
  person_.SetWaitCursor(true);
  const bool formatted = flash_->Format(channel_, quick, [this](int block, int blocks) {
    if (block < 0 || block >= blocks) return false;
    SetProgress(block, blocks);
    ReportStep(platform::ProgressKind::Format, block + 1, blocks);
    person_.Pump();
    return true;
  });
  person_.SetWaitCursor(false);
  SetLock(LockKind::None);
  EndProgress();
  if (formatted) SetProgress(progressMaximum_, progressMaximum_);
  if (!formatted) person_.ShowMessage(StationText::kFormatFailed);
  RefreshChannel();
  // The table read back must be a formatted one.
  if (!formatted || !tableKnown_ || !flash_->Fat().Formatted())
    return Ended(formatted ? platform::Result::NotConfirmed : platform::Result::TableNotSaved,
                 std::string(StationText::kFormatFailed));
  platform::Outcome done;
  done.slot = channel_;
  return done;
}

}  // namespace zantor::plus
