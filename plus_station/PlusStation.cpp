/*
 * Holds the window's state (page, channel, layer mode, lock, link indicator) and tells the
 * observer which part changed, so the view asks for the values again. Start loads the settings,
 * then builds session, flash and TGA objects on top of each other; Close takes them down. Writing
 * itself is passed to the workflow object, which works on this station. CheckLink and IdleUpdate
 * both judge the link, and both drop `tableKnown_` when the device is found not to answer.
 */
#include "plus_station/PlusStation.h"

#include <algorithm>

#include "link/ITF_VK_BASE.h"
#include "media/MediaController.h"
#include "platform/DeviceAddressFile.h"
#include "platform/Operator.h"
#include "plus_flash/TFlash.h"
#include "plus_pipeline/TTgaProc.h"
#include "plus_station/PlusWriteWorkflow.h"

namespace zantor::plus {

// Integer division rounds down at each step: a tab width of 1004 gives panels of 328 x 184, an
// info height of 61 and a page control height of 184 + 61 + 40 = 285.
PanelGeometry PanelGeometry::ForTabWidth(int tabWidth) {
  PanelGeometry g;
  g.PanelWidth = (tabWidth - 20) / 3;
  g.PanelHeight = g.PanelWidth * 9 / 16;
  g.InfoHeight = g.PanelHeight / 3;
  g.PageControlHeight = g.PanelHeight + g.InfoHeight + 40;
  return g;
}

// `settings_` reads the file name from the member `options_`, as the parameter has been moved from
// by then; `options_` must therefore be initialised first.
PlusStation::PlusStation(platform::Operator& person, StationOptions options)
    : person_(person), options_(std::move(options)), settings_(options_.SettingsFile), audioMark_(DefaultAudioMark()) {
  write_ = std::make_unique<PlusWriteWorkflow>(*this);
}

PlusStation::~PlusStation() = default;

void PlusStation::Notify(StationView view) {
  if (observer_) observer_->Changed(view);
}

void PlusStation::Start() {
  continueFrame_ = -1;
  layerMode_ = LayerMode::Fill;

  workDir_ = settings_.WorkDir();
  for (int s = 0; s < kSourceSlots; ++s) paths_[static_cast<std::size_t>(s)] = settings_.SourcePath(static_cast<SourceSlot>(s));
  initialBounds_ = settings_.Bounds();
  // Set before a channel is selected below, because SelectChannel lays out and previews the
  // current page. Any stored index other than 1 opens the AVI page.
  page_ = settings_.TabIndex() == 1 ? StationPage::Tga : StationPage::Avi;
  Layout();

  std::string address = options_.DeviceAddress;
  // The stored address is looked up only when the options give none.
  if (address.empty()) address = platform::LoadDeviceAddress(options_.DefaultAddress);
  title_ = std::string(kCaption) + address;
  person_.SetTitle(title_);

  // Creating them sends nothing to the device.
  session_ = std::make_unique<ITF_VK_BASE>(address, options_.Port);
  flash_ = std::make_unique<TFlash>(TFlash::kNandDevice, session_.get());
  tga_ = std::make_unique<TTgaProc>(flash_.get());

  for (int s = 0; s < kSourceSlots; ++s) OpenSlot(static_cast<SourceSlot>(s));
  RescanTgaFolder();

  const int stored = settings_.Channel();
  if (stored >= 0) {
    // A stored 7 becomes 3, and SelectChannel writes the 3 back to the settings. A negative number
    // leaves no channel selected.
    SelectChannel(stored > 3 ? 3 : stored);
  } else {
    channel_ = -1;
    Notify(StationView::Channel);
  }
  SelectPage(page_);
}

// Takes the objects down in the reverse order of Start: `tga_` was given a pointer to `flash_`,
// and `flash_` one to `session_`.
void PlusStation::Close(const FormBounds& bounds) {
  for (auto& reader : readers_) reader.reset();
  tga_.reset();
  flash_.reset();
  session_.reset();
  settings_.SetWorkDir(workDir_);
  settings_.SetBounds(bounds);
}

void PlusStation::SelectChannel(int channel) {
  if (channel < 0 || channel >= kChannels) return;
  channel_ = channel;
  layerMode_ = ChannelOf(channel)->LayerMode;
  // Half the track bar's range, rounded down: a maximum of 299 puts the cut at frame 149.
  if (layerMode_ == LayerMode::FillAlpha && tga_) tga_->SetCutFrame(trackBar_.Maximum / 2);
  settings_.SetChannel(channel);
  Notify(StationView::Channel);
  Layout();
  RefreshPreview();
  RefreshChannel();
}

void PlusStation::SelectPage(StationPage page) {
  page_ = page;
  Layout();
  settings_.SetTabIndex(static_cast<int>(page));
  trackBar_.Position = 0;
  Notify(StationView::TrackBar);
  RefreshPreview();
}

void PlusStation::SetTabWidth(int tabWidth) {
  tabWidth_ = tabWidth;
  Layout();
  RefreshPreview();
}

void PlusStation::Layout() {
  // Cleared first, so a range marked for one page or layer mode does not remain under another.
  trackBar_.SelEnd = 0;
  const bool tga = page_ == StationPage::Tga;
  if (!tga) {
    for (int s = 0; s <= layerMode_ && s < kSourceSlots; ++s) RebuildFacts(static_cast<SourceSlot>(s));
  } else if (layerMode_ == LayerMode::FillAlphaWipe) {
    // The frames with a white wipe: from the cut point the write will use (none set: all).
    trackBar_.SelStart = tga_ ? std::clamp(tga_->CutFrame(), 0, std::max(trackBar_.Maximum, 0)) : 0;
    trackBar_.SelEnd = trackBar_.Maximum;
  }
  Notify(StationView::TrackBar);
  Notify(StationView::Layout);
}

ControlStates PlusStation::Controls() const {
  ControlStates c;
  const bool tga = page_ == StationPage::Tga;
  // Slots a layer mode shows: fill (0), fill and alpha (1), all three (2).
  for (int s = 0; s < kSourceSlots; ++s) {
    const bool shown = s <= layerMode_;
    c.AviPanelVisible[static_cast<std::size_t>(s)] = !tga && shown;
    c.TgaImageVisible[static_cast<std::size_t>(s)] = tga && shown;
  }
  c.OpenAlphaVisible = !tga && layerMode_ >= LayerMode::FillAlpha;
  c.OpenWipeVisible = !tga && layerMode_ == LayerMode::FillAlphaWipe;
  c.LoopVisible = layerMode_ == LayerMode::Fill;
  c.CutPointVisible = tga && layerMode_ == LayerMode::FillAlphaWipe;
  // Comes last because a lock overrides what page and layer mode allowed above. Only a write lock
  // offers Cancel.
  if (lock_ != LockKind::None) {
    c.OpenFillEnabled = c.OpenAlphaEnabled = c.OpenWipeEnabled = c.WriteEnabled = false;
    c.MenusEnabled = false;
    c.CancelVisible = lock_ == LockKind::Write;
    c.ClipsVisible = c.ChannelChoiceVisible = c.TrackBarVisible = false;
    c.LoopVisible = c.CutPointVisible = false;
  }
  return c;
}

void PlusStation::SetLock(LockKind kind) {
  lock_ = kind;
  Notify(StationView::Lock);
}

void PlusStation::SetProgress(int position, int maximum) {
  progressPosition_ = position;
  progressMaximum_ = maximum;
  person_.SetProgress(position, maximum);
  Notify(StationView::Progress);
}

// True means that the indicator changed, not that the device answered. A call made while the ping
// is still running returns at once through `checkingLink_`.
bool PlusStation::CheckLink() {
  if (!session_ || !flash_ || Busy() || checkingLink_) return false;
  checkingLink_ = true;
  // Any valid status reply, whichever sequence it confirms, is the device answering.
  const bool answered = session_->Ping() >= 0;
  checkingLink_ = false;
  const LinkIndicator now = answered ? LinkIndicator::Lime : LinkIndicator::Red;
  if (now == indicator_) return false;
  indicator_ = now;
  // What memory holds of the channel is read again before it is changed on the device.
  if (!answered) tableKnown_ = false;
  Notify(StationView::Status);
  return true;
}

bool PlusStation::IdleUpdate() {
  if (!session_ || !flash_ || commands_ > 0) return false;
  const StatusValues now{session_->PingConfirms(), session_->SendFailures(), session_->ReadFailures(),
                         flash_->CorrectedBits(), session_->Ok()};
  // Nothing is redrawn or cleared until one of the five values changes, so this can be called as
  // often as the program is idle.
  if (now == lastShown_) return false;
  statusLine_ = " C-" + std::to_string(now.PingConfirms) + "    S-" + std::to_string(now.SendFailures) + "    R-" +
                std::to_string(now.ReadFailures) + "    B-" + std::to_string(now.CorrectedBits);
  person_.SetStatusText(1, statusLine_);
  if (now.Ok == 1) {
    indicator_ = LinkIndicator::Lime;
  } else {
    indicator_ = LinkIndicator::Red;
    // What memory holds of the channel is no longer known to match the device.
    flash_->Fat().Clear();
    tableKnown_ = false;
  }
  lastShown_ = now;
  Notify(StationView::Status);
  return true;
}

platform::Outcome PlusStation::Write(bool raw) { return write_->Write(raw); }

platform::Outcome PlusStation::MakeRawFile() { return write_->MakeRawFile(); }

void PlusStation::ReportStep(platform::ProgressKind kind, int done, int total) {
  // Bytes that one frame puts on all chips of the channel. The cast comes first so that the
  // product is formed in 64 bits; steps that transfer no frames report 0.
  const std::int64_t frameBytes =
      static_cast<std::int64_t>(TFlash::ChannelChips(channel_).size()) * TFlash::kPagesPerFrame * 8192;
  const bool transfer = kind == platform::ProgressKind::Write || kind == platform::ProgressKind::Export;
  const platform::ProgressEvent event{kind, channel_, -1, done, total, transfer ? frameBytes : 0, false};
  ShowProgress(event);
  person_.ReportProgress(event);
}

// Reports done equal to total with the end flag set. The window's own text and title stay until
// EndProgress.
void PlusStation::ReportEnd(platform::ProgressKind kind, int total) {
  person_.ReportProgress({kind, channel_, -1, total, total, 0, true});
}

void PlusStation::ShowProgress(const platform::ProgressEvent& event) {
  // The meter takes the event first, since both the text and the percentage below are read from
  // it.
  meter_.Add(event);
  progressText_ = CommandProgressText(event.kind, meter_);
  person_.SetStatusText(0, progressText_);
  const char* verb = event.kind == platform::ProgressKind::Format ? "Formatting" : "Writing";
  person_.SetTitle(title_ + "  " + verb + "... " + std::to_string(meter_.Percent()) + "%");
}

void PlusStation::EndProgress() {
  // Emptying the meter keeps this command's steps out of the next one's percentage.
  meter_.Reset();
  progressText_.clear();
  person_.SetStatusText(0, progressText_);
  person_.SetTitle(title_);
}

platform::Outcome PlusStation::Ended(platform::Result result, std::string message) {
  platform::Outcome outcome = platform::Outcome::Of(result, std::move(message));
  outcome.slot = channel_;
  // Whatever stopped the command, a device that no longer answers is the cause to name.
  const bool deviceWork = result == platform::Result::NotConfirmed || result == platform::Result::TableNotSaved ||
                          result == platform::Result::ChipRefused;
  // The ping is sent only for the three results above. No answer replaces the result with
  // DeviceLost but keeps the message, so the original cause can still be read.
  if (deviceWork && session_ && session_->Ping() < 0) outcome.result = platform::Result::DeviceLost;
  return outcome;
}

const PipelineResult& PlusStation::LastWriteResult() const { return write_->LastResult(); }

}  // namespace zantor::plus
