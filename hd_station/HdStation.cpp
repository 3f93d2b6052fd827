/*
 * Drives the HD window's work on a device: choosing a medium opens its remembered sources and
 * connects its first chip, and loading that chip's layout feeds the clip strip and the block map
 * through callbacks. Writing, deleting, formatting and reading back are passed to three helpers
 * that work directly on this object's private state. The connected chip, the strip and the
 * selected entry belong together, and a connect resets them all. Write, delete and format commands
 * first pass a check of the device generation. Long operations share one running flag, which the
 * Cancel button lowers and their loops test.
 */
#include "hd_station/HdStation.h"

#include <QDate>
#include <QLocale>
#include <QPainter>

#include <algorithm>
#include <iterator>

#include "hd_station/HdMaintenance.h"
#include "hd_station/HdReadBack.h"
#include "hd_station/HdWriter.h"
#include "hd_station/SafeWrite.h"
#include "hd_station/StationTexts.h"
#include "hd_memory/VK_MEM.h"
#include "link/ITF_VK.h"
#include "media/MediaController.h"
#include "media/SourceProblems.h"
#include "platform/Clock.h"
#include "platform/LittleEndian.h"
#include "platform/Paths.h"

namespace zantor::hd {
namespace {

constexpr const char* kOptions = "Options";
constexpr const char* kCurrDir = "CurrDir";
constexpr QRgb kMapFree = qRgb(255, 255, 255);
constexpr QRgb kMapSystem = qRgb(0, 128, 0);
constexpr QRgb kMapBad = qRgb(0, 0, 255);
// Gold: apart from the grid's silver and from every other colour of the legend.
constexpr QRgb kMapSelected = qRgb(255, 204, 0);
constexpr QRgb kMapAllocated = qRgb(255, 0, 0);
constexpr QRgb kMapGrid = qRgb(192, 192, 192);

// Fills in only what the caller left empty, so a test or a command line can supply its own clock,
// date or answer. The default question has two answers and therefore never yields
// WriteChoice::Keep. Its lambda holds a reference to the operator, which must outlive the station.
HdStationOptions WithDefaults(HdStationOptions options, platform::Operator& op) {
  if (!options.clockMs) options.clockMs = [] { return platform::TickCountMs(); };
  if (!options.today) {
    options.today = [] {
      return QDate::currentDate().toString(QLocale::system().dateFormat(QLocale::ShortFormat)).toStdString();
    };
  }
  if (!options.writeChoice) {
    options.writeChoice = [&op] {
      return op.AskYesNo(platform::Ask::ContinueOrNew, kContinueQuestion) ? WriteChoice::Continue : WriteChoice::WriteNew;
    };
  }
  if (options.dataDir.empty()) options.dataDir = platform::DataDir();
  return options;
}

// The stored 90 x 72 5-6-5 thumbnail as a picture.
QImage ThumbnailPicture(std::span<const std::uint8_t, kThumbnailSlotBytes> slot) {
  QImage picture(kThumbnailWidth, kThumbnailHeight, QImage::Format_RGB32);
  for (int y = 0; y < kThumbnailHeight; ++y) {
    auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
    for (int x = 0; x < kThumbnailWidth; ++x) {
      // Each pixel is a little-endian 16-bit value whose 5, 6 and 5 bit fields are stretched to
      // 0..255. For example 0x8410 splits into 16, 32 and 16 and becomes 131, 129, 131.
      const std::uint16_t v = GetU16LE(slot, static_cast<std::size_t>(y) * kThumbnailRowBytes + 2u * x);
      const int r = (v >> 11) & 0x1F, g = (v >> 5) & 0x3F, b = v & 0x1F;
      line[x] = qRgb(r * 255 / 31, g * 255 / 63, b * 255 / 31);
    }
  }
  return picture;
}

}  // namespace

// Members are built in the order the header declares them, not the order written here: dataDir_
// reads the completed options_, and layout_ takes wrappers_, so neither pair may be swapped in the
// header. The helpers receive a station whose constructor body has not run yet.
HdStation::HdStation(ITF_VK& session, platform::Operator& op, HdStationOptions options)
    : session_(session),
      op_(op),
      options_(WithDefaults(std::move(options), op)),
      dataDir_(options_.dataDir),
      ini_(kSettingsFile),
      wrappers_(session.Flash(), op,
                [&session] {
                  return LinkCounters{session.PingConfirms(), session.SendFailures(), session.ReadFailures(), 0};
                }),
      layout_(wrappers_),
      mapImage_(kMapWidth, kMapHeight, QImage::Format_RGB32),
      writer_(std::make_unique<HdWriter>(*this)),
      maintenance_(std::make_unique<HdMaintenance>(*this)),
      readBack_(std::make_unique<HdReadBack>(*this)) {
  mapImage_.fill(kMapFree);
  platform::EnsureDir(ReadBackDir());
  currentDir_ = platform::HomeDir();
  layout_.Subscribe({[this](const std::string& hint) { freeSpaceHint_ = hint; },
                     [this] { RefillStripEntries(); },
                     [this] { DrawBlockMap(); }});
}

// Defined here and not in the header, because the helper classes are only declared there and
// unique_ptr needs their full definitions to delete them.
HdStation::~HdStation() = default;

void HdStation::Redraw(StationPart part) const {
  if (view_ != nullptr) view_->Redraw(part);
}

// ---- window life -----------------------------------------------------------------------

void HdStation::Start() {
  timecode_ = ini_.ReadInteger(kOptions, "TimeCode", 0) != 0;
  const int medium = ini_.ReadInteger(kOptions, "WhatMedia", 0);
  // The number comes from a settings file that may hold anything; a value outside 0..3, such as 7,
  // falls back to Clip1 and is never cast to the enum.
  SelectMedium(medium >= 0 && medium <= 3 ? static_cast<WhatMedia>(medium) : WhatMedia::Clip1);
}

void HdStation::Close() {
  ini_.WriteInteger(kOptions, "TimeCode", timecode_ ? 1 : 0);
  ini_.WriteString(kCurrDir, "Dir", currentDir_.string());
  ini_.WriteInteger(kOptions, "WhatMedia", static_cast<int>(medium_));
}

// ---- medium and sources ----------------------------------------------------------------

void HdStation::SelectMedium(WhatMedia medium) {
  medium_ = medium;
  Redraw(StationPart::Layout);
  LayoutPanels();
  // The sources are laid out first and without regard to the link, so they can be viewed with no
  // device attached; only the connect depends on it.
  if (LinkOk()) Connect();
}

void HdStation::SetLoop(bool on) {
  loop_ = on;
  LayoutPanels();
}

bool HdStation::SourceVisible(SourceSlot slot) const {
  switch (slot) {
    case SourceSlot::Fill: return true;
    case SourceSlot::Alpha: return medium_ == WhatMedia::SuperWipe || medium_ == WhatMedia::Logo;
    case SourceSlot::Wipe: return medium_ == WhatMedia::SuperWipe;
  }
  return false;
}

QSize HdStation::PreviewSize() const {
  if (medium_ == WhatMedia::Logo) return {kLogoPreviewSize, kLogoPreviewSize};
  return {kPreviewWidth, kPreviewHeight};
}

void HdStation::LayoutPanels() {
  Redraw(StationPart::Layout);
  currentDir_ = ini_.ReadString(kCurrDir, "Dir", platform::HomeDir().string());
  const bool logo = medium_ == WhatMedia::Logo;
  LoadFillSource(ini_.ReadString(kCurrDir, logo ? "LogoFile" : "ClipFile", ""));
  if (medium_ == WhatMedia::SuperWipe) {
    LoadAlphaSource(ini_.ReadString(kCurrDir, "ClipAlphaFile", ""));
    LoadWipeSource(ini_.ReadString(kCurrDir, "WipeFile", ""));
  } else if (logo) {
    LoadAlphaSource(ini_.ReadString(kCurrDir, "LogoAlphaFile", ""));
  }
}

bool HdStation::ChooseSource(SourceSlot slot) {
  const auto file = op_.ChooseOpenFile(platform::Ask::SourceFile, "AVI|*.avi", currentDir_);
  if (!file) return false;
  currentDir_ = file->parent_path();
  switch (slot) {
    case SourceSlot::Fill: LoadFillSource(*file); break;
    case SourceSlot::Alpha: LoadAlphaSource(*file); break;
    case SourceSlot::Wipe: LoadWipeSource(*file); break;
  }
  // LayoutPanels reads the folder back from the settings each time it runs, so without this write
  // the next change of medium would return to the previous folder.
  ini_.WriteString(kCurrDir, "Dir", currentDir_.string());
  return true;
}

bool HdStation::OpenSource(SourceSlot slot, const std::filesystem::path& file) {
  SourceState& source = SourceOf(slot);
  source.file = file;
  source.reader = std::make_unique<MediaController>(MediaController::Variant::kHd);
  source.unreadable.clear();
  const QSize box = PreviewSize();
  // A failed open leaves no reader, file name or video information in the slot. Only the
  // explanation stays, for SourceProblem, and callers must not touch the reader after a false
  // return.
  if (!source.reader->Open(file, nullptr, box.width(), box.height())) {
    source.reader.reset();
    source.file.clear();
    source.info = {"Video info"};
    source.unreadable = UnreadableText(file, WhyUnreadable(file));
    SayOnce(source.unreadable);
    return false;
  }
  const MediaController& reader = *source.reader;
  source.info = VideoInfoLines(reader.Width(), reader.Height(), reader.FrameRate(), reader.FrameCount());
  if (reader.CutShort()) SayOnce(CutShortText(file, reader));
  return true;
}

void HdStation::SayOnce(const std::string& text) {
  if (said_.insert(text).second) op_.ShowMessage(text);
}

void HdStation::LoadFillSource(const std::filesystem::path& file) {
  SourceState& source = SourceOf(SourceSlot::Fill);
  source.reader.reset();
  // A medium without a remembered fill has no frames: nothing of the previous one stays.
  sourceFrames_ = frames_ = fillWidth_ = fillHeight_ = 0;
  fillAudio_ = false;
  audioInfo_ = {"No audio"};
  if (file.empty()) {
    source.file.clear();
    source.info = {"Video info"};
    Redraw(StationPart::Sources);
    return;
  }
  // Remembered before the open is tried, so a file that cannot be read now is tried again at the
  // next layout. An empty name returned earlier and leaves the remembered one untouched.
  ini_.WriteString(kCurrDir, medium_ == WhatMedia::Logo ? "LogoFile" : "ClipFile", file.string());
  if (OpenSource(SourceSlot::Fill, file)) {
    MediaController& reader = *source.reader;
    // Sound the device cannot play does not reject the clip: the picture is kept and the reader's
    // audio is switched off, which fillAudio_ then reflects.
    if (reader.HasAudio() && !CheckAudio(reader)) reader.SetHasAudio(false);
    fillAudio_ = reader.HasAudio();
    audioInfo_ = AudioInfoLines(fillAudio_, reader.AudioFormat());
    // Capped at 65535 frames, so a source of 70000 counts as 65535. A shorter source keeps its own
    // length.
    sourceFrames_ = frames_ = static_cast<int>(std::min<std::int64_t>(reader.FrameCount(), 0xFFFF));
    fillWidth_ = reader.Width();
    fillHeight_ = reader.Height();
    // Set before the frame count is lengthened below, so the track bar covers real source frames
    // only. With 100 frames the maximum is 99 and the preview starts at 49.
    trackMaximum_ = frames_ - 1;
    TrackBarChange(trackMaximum_ / 2);
    const bool repeats = ((medium_ == WhatMedia::Clip1 || medium_ == WhatMedia::Clip2) && loop_) ||
                         medium_ == WhatMedia::Logo;
    // A short repeating clip is extended by whole passes, so it still ends where the source ends.
    // 20 frames become (50 / 20 + 1) * 20 = 60 and 49 become 98, while sourceFrames_ keeps the
    // real length. The lower bound of 1 also keeps the division from meeting zero.
    if (repeats && frames_ >= 1 && frames_ < 50) frames_ = (50 / frames_ + 1) * frames_;
  }
  Redraw(StationPart::Sources);
}

void HdStation::LoadKeySource(SourceSlot slot, const std::filesystem::path& file, const char* settingsKey) {
  SourceState& source = SourceOf(slot);
  source.reader.reset();
  source.file.clear();
  source.info = {"Video info"};
  if (!file.empty()) {
    if (settingsKey != nullptr) ini_.WriteString(kCurrDir, settingsKey, file.string());
    // For a key source the check serves only to show the message; its result is dropped and the
    // reader stays open whatever its sound.
    if (OpenSource(slot, file)) CheckAudio(*source.reader);
  }
  Redraw(StationPart::Sources);
}

void HdStation::LoadAlphaSource(const std::filesystem::path& file) {
  const char* key = medium_ == WhatMedia::SuperWipe ? "ClipAlphaFile" : medium_ == WhatMedia::Logo ? "LogoAlphaFile" : nullptr;
  LoadKeySource(SourceSlot::Alpha, file, key);
}

void HdStation::LoadWipeSource(const std::filesystem::path& file) { LoadKeySource(SourceSlot::Wipe, file, "WipeFile"); }

bool HdStation::CheckAudio(const MediaController& reader) {
  const auto problem = AudioProblem(reader.HasAudio(), reader.AudioFormat());
  if (!problem) return true;
  op_.ShowMessage(*problem);
  return false;
}

void HdStation::TrackBarChange(int position) {
  trackPosition_ = position;
  // Every open reader moves to the same frame number, which keeps fill, alpha and wipe pictures
  // aligned in the preview.
  for (SourceState& source : sources_) {
    if (source.reader) source.reader->SeekFrame(position, 0);
  }
  Redraw(StationPart::TrackBar);
}

// ---- connection ------------------------------------------------------------------------

void HdStation::Connect() {
  switch (medium_) {
    case WhatMedia::Clip1: ConnectChip(0); break;
    case WhatMedia::Clip2: ConnectChip(2); break;
    // The mask flag picks which chip of the medium is shown. Setting the flag only stores it, so
    // the change appears at the next connect.
    case WhatMedia::SuperWipe: ConnectChip(superWipeMask_ ? 6 : 4); break;
    case WhatMedia::Logo: ConnectChip(8); break;
  }
}

bool HdStation::ConnectChip(int chip) {
  if (chip < 0 || chip >= kChipCount) return false;
  SetBusy();
  // Must come before currentChip_ is set, since it resets that to chip 0. It also empties the
  // strip and map, so nothing of the former chip stays on show if this connect fails.
  ShowDisconnected();
  currentChip_ = chip;
  session_.Flash().SelectChip(chip);
  connected_ = true;
  wrappers_.ClaimFlash();
  ProbeGeneration(chip);
  // A device of the other generation is never shown as a medium that could be written.
  loadedChip_ = !otherGeneration_ && layout_.LoadChip(chip);
  if (otherGeneration_) {
    if (!toldOtherGeneration_) op_.ShowMessage(kOtherGeneration);
    toldOtherGeneration_ = true;
    ShowDisconnected();
  } else if (loadedChip_) {
    wrappers_.ReleaseFlash();
    CueClip(chip, 0);
    SetStatus(kStatusConnected);
    // An erased chip reads as full of system blocks: it looks ready and takes nothing.
    const bool formatted = layout_.MapFormatted();
    bool& told = toldUnformatted_[static_cast<std::size_t>(chip)];
    if (!formatted && !told) op_.ShowMessage(NotFormattedText(chip));
    // Cleared again when the chip is found formatted, so a chip that later turns up unformatted is
    // reported once more.
    told = !formatted;
  } else {
    ShowDisconnected();
    SetIdle();
  }
  op_.SetWaitCursor(false);
  Redraw(StationPart::Connection);
  SetIdle();
  return loadedChip_;
}

namespace {

// Identification bytes of a chip that is not there: nobody drives the bus.
bool AbsentId(const std::array<std::uint8_t, 4>& id) {
  const auto all = [&](std::uint8_t v) { return std::all_of(id.begin(), id.end(), [v](std::uint8_t b) { return b == v; }); };
  return all(0x00) || all(0xFF);
}

}  // namespace

void HdStation::ProbeGeneration(int chip) {
  VK_FLASH& flash = session_.Flash();
  std::array<std::uint8_t, 4> last{};
  std::array<std::uint8_t, 4> first{};
  // The newer generation has chips 0 .. 10: its chip 11 reads as nobody on the bus.
  const bool read = flash.SelectChip(kChipCount - 1) && flash.ReadId(last) && flash.SelectChip(0) && flash.ReadId(first);
  // Selects the caller's chip again even when the probe broke off halfway, because the
  // identification reads leave chip 11 or chip 0 selected.
  flash.SelectChip(chip);
  // Only what was read counts: a silent link says nothing of the device.
  if (!read) return;
  // Chip 0 has to answer as well. If both were absent, an empty bus would pass for the newer
  // generation.
  otherGeneration_ = AbsentId(last) && !AbsentId(first);
  generationKnown_ = true;
}

bool HdStation::CheckGeneration() {
  wrappers_.ClaimFlash();
  ProbeGeneration(currentChip_);
  wrappers_.ReleaseFlash();
  return otherGeneration_;
}

std::optional<platform::Outcome> HdStation::RefuseOtherGeneration() {
  // Known from the last connect; asked here only when no connect read it.
  if (!generationKnown_) CheckGeneration();
  // If the link stayed silent, the flag still has its initial false, and the command goes ahead to
  // meet the silence in its own device work.
  if (!otherGeneration_) return std::nullopt;
  op_.ShowMessage(kOtherGeneration);
  toldOtherGeneration_ = true;
  return Ended(platform::Result::OtherGeneration, kOtherGeneration);
}

void HdStation::ShowDisconnected() {
  currentChip_ = 0;
  connected_ = false;
  loadedChip_ = false;
  SetStatus(kStatusDisconnected);
  strip_.clear();
  // The selection is a position in strip_, not a clip number, so it may never outlive the entries
  // it points into.
  selectedEntry_ = -1;
  mapImage_.fill(kMapFree);
  mapCells_ = QImage();
  op_.SetProgress(0, 0);
  Redraw(StationPart::Connection);
  Redraw(StationPart::Strip);
  Redraw(StationPart::Map);
}

void HdStation::SetBusy() {
  busy_ = true;
  Redraw(StationPart::Busy);
}

void HdStation::SetIdle() {
  cancelVisible_ = false;
  busy_ = false;
  op_.SetTitle(kTitleIdle);
  Redraw(StationPart::Busy);
}

bool HdStation::LinkOk() const { return session_.LastFailed() == 0; }

void HdStation::RefillStripEntries() {
  strip_.clear();
  // Rebuilding drops the selection, so code that wants a clip selected afterwards has to look it
  // up again by its key.
  selectedEntry_ = -1;
  const MediumChips& chips = ChipsOf(medium_);
  // Only the first chips.count places of the array belong to the medium. On a chip outside it, the
  // stopped write's number could match an unrelated clip, so no entry is marked pending there.
  const bool mediumChip = std::find(chips.chips.begin(), chips.chips.begin() + chips.count, currentChip_) !=
                          chips.chips.begin() + chips.count;
  const int pending = mediumChip ? PendingClip(medium_) : -1;
  for (int index : layout_.StoredIndices()) {
    const DirectoryEntry& entry = layout_.Entry(index);
    StripEntry item;
    item.picture = ThumbnailPicture(layout_.Thumbnail(index));
    item.audio = entry.Audio == 1;
    if (item.audio && !audioIcon_.isNull()) QPainter(&item.picture).drawImage(1, 1, audioIcon_);
    item.pending = index == pending;
    item.key = index;
    item.frameCount = entry.Frames != 0 ? entry.SourceFrames : 0;
    item.kind = entry.Kind;
    item.partnerNumber = entry.ClipNumber;
    strip_.push_back(std::move(item));
  }
  Redraw(StationPart::Strip);
}

void HdStation::FillStrip() {
  RefillStripEntries();
  DrawBlockMap();
}

int HdStation::FindByKey(int key) const {
  for (std::size_t i = 0; i < strip_.size(); ++i) {
    if (strip_[i].key == key) return static_cast<int>(i);
  }
  return -1;
}

void HdStation::SelectByKey(int key) {
  selectedEntry_ = FindByKey(key);
  Redraw(StationPart::Strip);
}

void HdStation::DrawBlockMap() {
  const int selected = selectedEntry_ >= 0 ? strip_[static_cast<std::size_t>(selectedEntry_)].key : ChipLayout::kNoClip;
  layout_.SetSelectedClip(currentChip_, selected);
  QImage cells(kMapColumns, kMapRows, QImage::Format_RGB32);
  for (int r = 0; r < kMapRows; ++r) {
    auto* line = reinterpret_cast<QRgb*>(cells.scanLine(r));
    for (int c = 0; c < kMapColumns; ++c) {
      const BlockEntry entry = layout_.BlockMap().At(kMapColumns * r + c);
      QRgb colour = kMapFree;
      if (!entry.IsFree()) {
        // System and bad are tested before the clip number, so such blocks keep their own colour
        // whatever clip is selected.
        if (entry.System()) colour = kMapSystem;
        else if (entry.Bad()) colour = kMapBad;
        else if (entry.ClipIndex() == selected) colour = kMapSelected;
        else colour = kMapAllocated;
      }
      line[c] = colour;
    }
  }
  mapCells_ = cells;
  mapImage_.fill(kMapFree);
  QPainter painter(&mapImage_);
  painter.drawImage(QRect(0, 0, kMapWidth, kMapHeight), cells);
  painter.setPen(QColor(kMapGrid));
  // The integer steps are 1025 / 256 = 4 and 129 / 64 = 2 pixels. The one extra pixel in each
  // direction makes room for the closing lines at x = 1024 and y = 128.
  for (int x = 0; x < kMapWidth; x += kMapWidth / kMapColumns) painter.drawLine(x, 0, x, kMapHeight - 1);
  for (int y = 0; y < kMapHeight; y += kMapHeight / kMapRows) painter.drawLine(0, y, kMapWidth - 1, y);
  painter.end();
  Redraw(StationPart::Map);
}

void HdStation::MapClick(int x, int y) {
  // Divides by the exact cell size and not the rounded one. At x = 1024 this gives 1024 / 4.0039 =
  // 255.7, so column 255, whereas dividing by 4 would give 256, which lies outside the map.
  const int column = static_cast<int>(x / (kMapWidth / static_cast<double>(kMapColumns)));
  const int row = static_cast<int>(y / (kMapHeight / static_cast<double>(kMapRows)));
  MapClickBlock(column, row);
}

void HdStation::MapClickBlock(int column, int row) {
  if (!LinkOk()) return;
  if (column < 0 || column >= kMapColumns || row < 0 || row >= kMapRows) return;
  const BlockEntry entry = layout_.BlockMap().At(kMapColumns * row + column);
  if (!entry.Allocated() || entry.Bad() || entry.System()) return;
  // A block may name a clip that the strip does not show; the click then leaves the current
  // selection alone. A successful click selects without cueing, unlike a left click on the strip.
  if (FindByKey(entry.ClipIndex()) < 0) return;
  SelectByKey(entry.ClipIndex());
  DrawBlockMap();
}

void HdStation::StripClick(int entry, bool leftButton) {
  if (!LinkOk()) return;
  const bool onEntry = entry >= 0 && entry < static_cast<int>(strip_.size());
  if (leftButton) {
    // A second left click on the selected entry clears the selection, as does a click beside the
    // entries. Nothing is cued in either case.
    selectedEntry_ = onEntry && entry != selectedEntry_ ? entry : -1;
    // A half-written clip is never played.
    const StripEntry* picked = selectedEntry_ >= 0 ? &strip_[static_cast<std::size_t>(selectedEntry_)] : nullptr;
    if (picked != nullptr && !picked->pending) CueClip(currentChip_, picked->key);
  } else {
    // As the strip's own hit test: a click beside the entries leaves nothing picked.
    selectedEntry_ = onEntry ? entry : -1;
  }
  Redraw(StationPart::Strip);
  DrawBlockMap();
}

void HdStation::DiagnosticRead() {
  std::array<std::uint8_t, kPageBytes> page{};
  constexpr std::uint32_t kDiagnosticRow = 769;
  wrappers_.ReadFlashPage(page, kDiagnosticRow, true);
}

void HdStation::CancelButtonClick() {
  if (!op_.AskYesNo(platform::Ask::ConfirmCancel, kCancelQuestion)) return;
  // Nothing is stopped from here. The flag is lowered, and the running operation leaves by its own
  // cleanup path when it next calls Cancelled().
  running_ = false;
  cancelVisible_ = false;
  Redraw(StationPart::Busy);
}

bool HdStation::Cancelled() {
  // A cancel request is latched into running_, so later tests keep answering true without asking
  // the operator again, until a new operation raises the flag.
  if (running_ && op_.CancelRequested()) running_ = false;
  return !running_;
}

bool HdStation::CueClip(int chip, int clipValue) {
  // The clip value is narrowed to one byte, so callers must stay within 0..255; 256 would arrive
  // as 0.
  return session_.Mem().CueClip(chip, static_cast<std::uint8_t>(clipValue));
}

// ---- commands --------------------------------------------------------------------------

platform::Outcome HdStation::WriteCommand(bool replace) {
  if (auto refused = RefuseOtherGeneration()) return *refused;
  return writer_->WriteCommand(replace);
}
platform::Outcome HdStation::WriteMedium() {
  if (auto refused = RefuseOtherGeneration()) return *refused;
  return writer_->WriteMedium();
}
// Makes no generation check of its own, unlike the two write commands above.
platform::Outcome HdStation::WriteChip(MediaKind kind, int givenIndex) { return writer_->WriteChip(kind, givenIndex); }
platform::Outcome HdStation::DeleteCommand() {
  if (auto refused = RefuseOtherGeneration()) return *refused;
  return maintenance_->DeleteCommand();
}
platform::Outcome HdStation::FormatCommand(bool quick) {
  if (auto refused = RefuseOtherGeneration()) return *refused;
  return maintenance_->FormatCommand(quick);
}
// Not passed through the generation check. A connect that finds the other generation empties the
// strip, so no entry is selected and the read-back ends as NoClip.
ReadBackResult HdStation::ViewCommand() { return readBack_->ViewCommand(); }
bool HdStation::HasStoppedWriteSources() const { return writer_->HasStoppedWriteSources(); }

std::optional<std::vector<int>> HdStation::MediumClips(WhatMedia medium) {
  auto listing = ListMedium(medium);
  if (!listing) return std::nullopt;
  return std::move(listing->clips);
}

std::optional<MediumListing> HdStation::ListMedium(WhatMedia medium) {
  const MediumChips& chips = ChipsOf(medium);
  MediumListing listing;
  std::vector<int> any;
  platform::IniFile ini = ini_;
  const SafeWrite safeWrite(ini);
  const int pending = PendingClip(medium);
  // For a stopped replace on this medium, this maps each chip to the first page of the new clip.
  // Comparing it with the chip's directory tells whether that chip already lists the new clip or
  // still the old one.
  const std::map<int, std::uint32_t> newFirst = pending >= 0 && safeWrite.Replace() ? safeWrite.Tables() : std::map<int, std::uint32_t>{};
  int listingNew = 0;
  int listingOld = 0;
  for (int i = chips.count - 1; i >= 0; --i) {
    const int chip = chips.chips[static_cast<std::size_t>(i)];
    if (!ConnectChip(chip)) return std::nullopt;
    const std::vector<int> stored = layout_.StoredIndices();
    if (const auto first = newFirst.find(chip); first != newFirst.end() && layout_.IsStored(pending))
      ++(layout_.Entry(pending).FirstPage == first->second ? listingNew : listingOld);
    // The first chip visited seeds both sets. Intersecting with an empty list instead would leave
    // the result empty for good.
    if (i == chips.count - 1) {
      listing.clips = any = stored;
      continue;
    }
    // One pass narrows the clips found on every chip and widens those found on any. With chips
    // listing {1, 3} and {1, 4}, clips becomes {1} and any {1, 3, 4}, so partial ends as {3, 4}.
    // The set algorithms need ascending input.
    std::vector<int> both;
    std::set_intersection(listing.clips.begin(), listing.clips.end(), stored.begin(), stored.end(),
                          std::back_inserter(both));
    listing.clips = std::move(both);
    std::vector<int> either;
    std::set_union(any.begin(), any.end(), stored.begin(), stored.end(), std::back_inserter(either));
    any = std::move(either);
  }
  if (listingNew > 0 && listingOld > 0) {
    listing.partlyReplaced = pending;
    // The number is listed on the chips, yet with different contents, so it would pass as a whole
    // clip. Removing it before the difference below is taken is what moves it into partial.
    std::erase(listing.clips, pending);
  }
  std::set_difference(any.begin(), any.end(), listing.clips.begin(), listing.clips.end(),
                      std::back_inserter(listing.partial));
  return listing;
}

int HdStation::PendingClip(WhatMedia medium) const {
  platform::IniFile ini = ini_;
  const SafeWrite safeWrite(ini);
  return safeWrite.Active() && safeWrite.WhatMedia() == static_cast<int>(medium) ? safeWrite.ClipNum() : -1;
}

platform::Outcome HdStation::CueCommand(int index) {
  const auto clips = MediumClips(medium_);
  if (!clips) return Ended(platform::Result::DeviceLost, kDeviceSilent);
  // Looked up only after MediumClips, because reading the chips rebuilds the strip. That reading
  // ends on the medium's first chip, so the entry found and currentChip_ belong together.
  const int entry = FindByKey(index);
  if (entry < 0 || !std::binary_search(clips->begin(), clips->end(), index)) return Ended(platform::Result::NoClip);
  selectedEntry_ = entry;
  Redraw(StationPart::Strip);
  DrawBlockMap();
  if (!CueClip(currentChip_, index)) {
    op_.ShowMessage(kCueFailed);
    return Ended(platform::Result::NotConfirmed, kCueFailed);
  }
  platform::Outcome done;
  done.slot = static_cast<int>(medium_);
  done.clip = index;
  return done;
}

platform::Outcome HdStation::Ended(platform::Result result, std::string message) {
  platform::Outcome outcome = platform::Outcome::Of(result, std::move(message));
  outcome.slot = static_cast<int>(medium_);
  // The station's current clip index is only a starting value; a caller working on another clip
  // overwrites it, as the read-back does.
  outcome.clip = clipIndex_;
  // Whatever stopped the command, a device that no longer answers is the cause to name.
  const bool deviceWork = result == platform::Result::NotConfirmed || result == platform::Result::TableNotSaved ||
                          result == platform::Result::ChipRefused;
  // The device is pinged only after failures that involve it, so a cancel or a missing clip costs
  // no traffic. A failed ping changes the result but leaves the message as given.
  if (deviceWork && session_.Ping() < 0) outcome.result = platform::Result::DeviceLost;
  // A chip that "could not be read" on a device of the other generation is that device.
  const bool unread = deviceWork || outcome.result == platform::Result::DeviceLost;
  if (unread && otherGeneration_) {
    outcome.result = platform::Result::OtherGeneration;
    outcome.message = kOtherGeneration;
  }
  return outcome;
}

}  // namespace zantor::hd
