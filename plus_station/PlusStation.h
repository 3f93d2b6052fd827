#pragma once
// PlusStation: the Zantor_Plus main window (`TMainForm`) without its widgets. It owns the
// device session, the flash manager, the TGA processor and the three media readers, keeps
// the window's state (`LayerMode`, channel, page, source paths, `WorkDir`, `ContinueFrame`,
// `Busy`, `CancelRequested`, the last shown status values, the frame track bar), and runs
// what the window's controls start: start-up and close, channel and page change, the idle
// status update, the source pages (StationSources.cpp) and the channel's maintenance:
// refresh, block map, strip, cue, delete and format (StationChannel.cpp). The write lives
// in PlusWriteWorkflow.
//
// The person at the controls is reached only through platform::Operator; a window learns
// what to redraw through StationObserver and reads the state back from here. The window
// and the `zantor` command line both drive this class. Single-threaded: every call comes
// from the window's thread.
#include <QImage>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/Outcome.h"
#include "platform/ProgressMeter.h"
#include "plus_pipeline/PipelineResult.h"
#include "plus_station/ChannelPictures.h"
#include "plus_station/PlusSettings.h"
#include "plus_station/TgaPreview.h"
#include "version/Version.h"

namespace zantor {
class ITF_VK_BASE;
class MediaController;
class PreviewSink;
namespace platform {
class Operator;
}
}  // namespace zantor

namespace zantor::plus {

class TFlash;
class TTgaProc;
class PlusWriteWorkflow;

// What a window must redraw after a call.
enum class StationView {
  Channel,    // channel choice, menu checks, LayerMode
  Layout,     // which panels, buttons and TGA images show (Controls(), PanelGeometry())
  Facts,      // a facts list (AVI slots or TGA)
  TrackBar,   // position, maximum or selection
  Preview,    // the TGA pictures (the AVI previews paint through their PreviewSink)
  Lock,       // a write or format locked or unlocked the window
  Progress,   // ProgressBar1 (also given to the Operator)
  BlockMap,   // the block map picture and its caption
  Strip,      // the strip's entries
  Status,     // status text and link indicator
};

class StationObserver {
 public:
  virtual ~StationObserver() = default;
  virtual void Changed(StationView view) = 0;
};

enum class StationPage { Avi = 0, Tga = 1 };
enum class LinkIndicator { Red, Lime };

// What locks the window: a write shows Cancel; a full format does not (it cannot be
// stopped halfway without losing the channel).
enum class LockKind { None, Write, Format };

// Visibility and enabling of the window's controls, derived from the state.
struct ControlStates {
  bool OpenFillEnabled = true;
  bool OpenAlphaEnabled = true;
  bool OpenWipeEnabled = true;
  bool WriteEnabled = true;
  bool MenusEnabled = true;  // File, Channels, Flash
  bool CancelVisible = false;
  bool ClipsVisible = true;          // ClipsGroupBox
  bool ChannelChoiceVisible = true;  // ChnlRadioGroup
  bool TrackBarVisible = true;
  bool LoopVisible = true;      // LoopCheckBox
  bool CutPointVisible = false;  // CutPointButton
  bool OpenAlphaVisible = false;
  bool OpenWipeVisible = false;
  std::array<bool, kSourceSlots> AviPanelVisible{true, false, false};  // panel and its info
  std::array<bool, kSourceSlots> TgaImageVisible{true, false, false};  // FillImage, AlphaImage, WipeImage
};

// The media area's geometry for a TabSheet1 width: three 16:9 panels of W x H at (5, 5),
// (W + 10, 5), (2W + 15, 5), info panels Ih high below them.
struct PanelGeometry {
  int PanelWidth = 0;
  int PanelHeight = 0;
  int InfoHeight = 0;
  int PageControlHeight = 0;  // H + Ih + 40
  static PanelGeometry ForTabWidth(int tabWidth);
  int PanelLeft(SourceSlot slot) const { return 5 + static_cast<int>(slot) * (PanelWidth + 5); }
};

struct TrackBarState {
  int Position = 0;
  int Maximum = 0;
  int SelStart = 0;
  int SelEnd = 0;
};

// The five numbers the idle update compares (-1 before the first update).
struct StatusValues {
  std::int64_t PingConfirms = -1;
  std::int64_t SendFailures = -1;
  std::int64_t ReadFailures = -1;
  std::int64_t CorrectedBits = -1;
  std::int64_t Ok = -1;
  bool operator==(const StatusValues&) const = default;
};

struct StationOptions {
  // The device address; empty: [IP Address] "Addr" of "itf_ip.ini", or `DefaultAddress`.
  std::string DeviceAddress;
  std::string DefaultAddress;
  std::uint16_t Port = 21248;
  std::string SettingsFile = std::string(PlusSettings::kFileName);
};

class PlusStation {
 public:
  static constexpr std::string_view kCaption = "Zantor_Plus v" ZANTOR_VERSION " - ";
  static constexpr int kChannels = kChannelCount;

  PlusStation(platform::Operator& person, StationOptions options = {});
  ~PlusStation();
  PlusStation(const PlusStation&) = delete;
  PlusStation& operator=(const PlusStation&) = delete;

  void SetObserver(StationObserver* observer) { observer_ = observer; }
  // The live previews of the AVI slots (not owned; must outlive the station).
  void SetPreviewSink(SourceSlot slot, PreviewSink* sink) { sinks_[static_cast<std::size_t>(slot)] = sink; }

  // ---- start-up and close ----
  // The window's create event after its controls exist: settings, session, flash manager,
  // TGA processor, sources, channel (which reads the channel's table) and page. Nothing in
  // it waits for a silent device beyond the requests' own retries.
  void Start();
  // The close query: refused while a write or format runs.
  bool CanClose() const { return lock_ == LockKind::None; }
  // The close event: stores WorkDir and the window's bounds, then lets go of the device.
  void Close(const FormBounds& bounds);
  FormBounds InitialBounds() const { return initialBounds_; }

  // ---- channel and page ----
  // ChnlRadioGroup's click (also the Channels menu): -1 selects nothing.
  void SelectChannel(int channel);
  void SelectPage(StationPage page);
  // Resize of the window: the media area's width changed.
  void SetTabWidth(int tabWidth);
  void SetLoop(bool loop) { loop_ = loop; }

  // ---- idle status ----
  // The application's idle event. True when the status line changed. Held off while a
  // command runs, its dialogs included: a link loss it sees forgets the table in memory,
  // which the command is working on.
  bool IdleUpdate();
  // Called once a second by the window while it is idle: a status request tells whether
  // the device still answers, so that the link indicator turns red within two seconds of
  // the device going silent and lime again once it answers. Nothing while a write or a
  // format runs (their own requests tell). True when the indicator changed.
  bool CheckLink();

  // ---- source pages (StationSources.cpp) ----
  bool OpenSlot(SourceSlot slot);
  // File > "Open fill/alpha/wipe media...": AVI page, the slot's file chooser; TGA page and
  // the fill slot: the TGA folder chooser.
  void OpenMedia(SourceSlot slot);
  bool ChooseAviFile(SourceSlot slot);
  bool ChooseTgaFolder();
  int RescanTgaFolder();
  // TrackBar1's change.
  void SetFramePosition(int position);
  void RefreshPreview();
  bool TgaPreview(int frame);
  // CutPointButton.
  void SetCutPoint();
  // The window's FillImage size (the TGA pictures are made at it).
  void SetTgaImageSize(int width, int height);

  // ---- channel maintenance (StationChannel.cpp) ----
  // Reads the channel's table: Done when it was read and is formatted, with every chip there.
  platform::Outcome RefreshChannel();
  // Both cue register writes acknowledged.
  bool CueClip(int channel, int media);
  // Cues stored media `media` of the current channel; Done when the device took both writes.
  platform::Outcome CueCommand(int media);
  // Left click on the strip after its own toggle: the entry now selected (nothing when the
  // click deselected).
  void StripLeftClick(std::optional<int> selectedKey);
  // PopupMenu1 > "Delete" on the strip's selection (index and key, -1 for none).
  // Done only when the table read back no longer lists the media.
  platform::Outcome DeleteSelected(int selectedIndex, int selectedKey);
  // Done only when the table read back is formatted.
  platform::Outcome Format(bool quick);
  // Deletes stored media `media` and saves the table; false (with the message) when the
  // save failed.
  bool DeleteAndSave(int media);
  void SetBlockMapSize(int width, int height);
  void SetAudioMark(QImage mark) { audioMark_ = std::move(mark); }

  // ---- write (PlusWriteWorkflow) ----
  platform::Outcome Write(bool raw);
  platform::Outcome MakeRawFile();
  // How the last Write or MakeRawFile ended, with the reason when it did not write.
  const PipelineResult& LastWriteResult() const;
  // CancelButton.
  void RequestCancel() { cancelRequested_ = true; }

  // ---- state the window mirrors ----
  int Channel() const { return channel_; }
  int LayerMode() const { return layerMode_; }
  StationPage Page() const { return page_; }
  bool Loop() const { return loop_; }
  bool Busy() const { return lock_ != LockKind::None; }
  LockKind Lock() const { return lock_; }
  bool CancelPending() const { return cancelRequested_; }
  int ContinueFrame() const { return continueFrame_; }
  const std::filesystem::path& WorkDir() const { return workDir_; }
  const std::filesystem::path& SourcePath(SourceSlot slot) const { return paths_[static_cast<std::size_t>(slot)]; }
  ControlStates Controls() const;
  PanelGeometry Geometry() const { return PanelGeometry::ForTabWidth(tabWidth_); }
  const TrackBarState& TrackBar() const { return trackBar_; }
  const std::vector<std::string>& Facts(SourceSlot slot) const { return facts_[static_cast<std::size_t>(slot)]; }
  const std::vector<std::string>& TgaFacts() const { return tgaFacts_; }
  const TgaPreviewPictures& TgaPictures() const { return tgaPictures_; }
  const QImage& BlockMap() const { return blockMap_; }
  const std::string& BlockMapTitle() const { return blockMapCaption_; }
  // One colour per block of the channel's table in memory (bad, table, data, free), for a
  // map drawn at the window's size; the data blocks of the clip `selectedKey` (the strip's
  // selected entry, -1 for none) in kSelected. Empty without a table.
  std::vector<QRgb> BlockColours(int selectedKey = -1) const;
  // "NN% (N frames free)": the free blocks of the channel and the frames they hold; empty
  // without a table.
  std::string FreeSpaceHint() const;
  const std::vector<StripEntry>& Strip() const { return strip_; }
  const std::string& StatusLine() const { return statusLine_; }
  // Status panel 0: the running command's progress, empty while idle.
  const std::string& ProgressText() const { return progressText_; }
  LinkIndicator Indicator() const { return indicator_; }
  const StatusValues& LastShown() const { return lastShown_; }
  const std::string& Title() const { return title_; }
  // True while the table in memory is known to be the device's.
  bool TableKnown() const { return tableKnown_; }
  // The device is of the older generation: its chip 11 answers the identification. Known
  // from the last channel read.
  bool OtherGeneration() const { return otherGeneration_; }
  // Chips of the current channel found absent or dead at the last refresh.
  const std::vector<int>& AbsentChips() const { return absentChips_; }
  int ProgressPosition() const { return progressPosition_; }
  int ProgressMaximum() const { return progressMaximum_; }

  // ---- the parts (null before Start) ----
  ITF_VK_BASE* Session() { return session_.get(); }
  TFlash* Flash() { return flash_.get(); }
  TTgaProc* TgaProc() { return tga_.get(); }
  MediaController* Reader(SourceSlot slot) { return readers_[static_cast<std::size_t>(slot)].get(); }
  PlusSettings& Settings() { return settings_; }
  platform::Operator& Person() { return person_; }

 private:
  friend class PlusWriteWorkflow;

  // Marks a command (write, delete, format) from its first question to its outcome.
  class CommandScope {
   public:
    explicit CommandScope(PlusStation& station) : station_(station) { ++station_.commands_; }
    ~CommandScope() { --station_.commands_; }
    CommandScope(const CommandScope&) = delete;
    CommandScope& operator=(const CommandScope&) = delete;

   private:
    PlusStation& station_;
  };

  void Notify(StationView view);
  void Layout();
  void SetProgress(int position, int maximum);
  void SetLock(LockKind kind);
  void FillStrip();
  void DrawMap();
  // Reports chips of the channel whose identification shows no chip; true when all are there.
  bool CheckChips();
  // Reads chip 11's identification and sets otherGeneration_ (a silent link changes nothing).
  void ProbeGeneration();
  // The refusal of a write, delete or format on a device of the other generation, said.
  std::optional<platform::Outcome> RefuseOtherGeneration();
  // The preview of the frame a write just handed to the device.
  bool TgaPreviewOfWrite(int frame);
  // Facts and pictures of a TGA frame (the preview's or the one a write hands over): the
  // audio line from a check of the WAV file now, or from the one the write made.
  enum class TgaAudio { CheckNow, OfWrite };
  void ShowTgaFrame(const TgaImage& image, const std::string& name, int frame, TgaAudio audio = TgaAudio::CheckNow);
  bool ChannelWritable();
  // The channel's table is the device's, formatted, with every chip there.
  platform::Outcome ChannelReady();
  // Progress events of the running command over all of it.
  void ReportStep(platform::ProgressKind kind, int done, int total);
  void ReportEnd(platform::ProgressKind kind, int total);
  // Status panel 0 and the caption while a command runs: frames of all, percent, speed
  // and time left; both given back when it ends.
  void ShowProgress(const platform::ProgressEvent& event);
  void EndProgress();
  // An outcome other than Done with the channel filled in; device work that failed while
  // the device no longer answers is DeviceLost.
  platform::Outcome Ended(platform::Result result, std::string message = {});
  // Reads the channel again unless the table in memory is the device's; false when it
  // could not be read (what memory holds must then not be written back or allocated from).
  bool EnsureTable();
  void RebuildFacts(SourceSlot slot);

  platform::Operator& person_;
  StationOptions options_;
  PlusSettings settings_;
  StationObserver* observer_ = nullptr;
  std::array<PreviewSink*, kSourceSlots> sinks_{};

  std::unique_ptr<ITF_VK_BASE> session_;
  std::unique_ptr<TFlash> flash_;
  std::unique_ptr<TTgaProc> tga_;
  std::array<std::unique_ptr<MediaController>, kSourceSlots> readers_;
  std::unique_ptr<PlusWriteWorkflow> write_;

  int channel_ = 0;
  int layerMode_ = 0;
  StationPage page_ = StationPage::Avi;
  bool loop_ = true;
  std::array<std::filesystem::path, kSourceSlots> paths_;
  std::filesystem::path workDir_;
  int continueFrame_ = -1;
  LockKind lock_ = LockKind::None;
  int commands_ = 0;  // commands running (CommandScope)
  bool cancelRequested_ = false;
  StatusValues lastShown_;
  std::string statusLine_;
  LinkIndicator indicator_ = LinkIndicator::Red;
  bool checkingLink_ = false;
  std::string title_;
  FormBounds initialBounds_;

  int tabWidth_ = 1000;
  TrackBarState trackBar_;
  std::array<std::vector<std::string>, kSourceSlots> facts_;
  std::vector<std::string> tgaFacts_;
  int tgaWidth_ = 0;
  int tgaHeight_ = 0;
  TgaPreviewPictures tgaPictures_;

  int mapWidth_ = kBlockMapWidth;
  int mapHeight_ = kBlockMapHeight;
  QImage blockMap_;
  std::string blockMapCaption_;
  std::vector<StripEntry> strip_;
  QImage audioMark_;
  std::vector<int> absentChips_;
  // The table in memory is the one the device holds (read or saved since the last change
  // that was not saved, the last failed read and the last link loss).
  bool tableKnown_ = false;
  bool otherGeneration_ = false;
  bool generationKnown_ = false;  // chip 11's identification was read
  std::set<std::string> said_;  // source texts shown in this run
  bool toldOtherGeneration_ = false;  // said once, when first found
  int tableChannel_ = -1;  // the channel the table in memory was read from, -1 for none
  int progressPosition_ = 0;
  int progressMaximum_ = 100;
  platform::ProgressMeter meter_;
  std::string progressText_;
};

}  // namespace zantor::plus
