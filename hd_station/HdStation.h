#pragma once
// HdStation: the HD main window's state and its workflows without widgets. It holds the
// selected medium, the current chip, the Loop, Timecode and "Super wipe mask" flags, the
// three source readers with their frames, the connected chip's models, the clip strip's
// entries and the allocation map picture, and runs every command of the window: medium
// choice, opening sources, connect, the Write command with resume, Delete, Format and
// View (read-back). The person at the controls is reached only through the Operator; a
// window learns what to redraw through its StationView and maps the state onto widgets.
//
// Settings: "quillon.ini" in the settings folder ([Options], [CurrDir], [Safe write]);
// "quillon.sav" and "avistream/" in the data folder.
//
// Single-threaded: every call comes from the window's thread. The write makes the next
// frame on a helper thread of its own (FrameMaker.h); nothing else runs concurrently.
#include <QImage>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hd_clipstore/ChipLayout.h"
#include "hd_clipstore/FlashWrappers.h"
#include "hd_clipstore/FrameLayout.h"
#include "hd_station/StationView.h"
#include "platform/IniFile.h"
#include "platform/Operator.h"
#include "platform/Outcome.h"

namespace zantor {
class ITF_VK;
class MediaController;
}  // namespace zantor

namespace zantor::hd {

class HdWriter;
class HdMaintenance;
class HdReadBack;

enum class SourceSlot { Fill = 0, Alpha = 1, Wipe = 2 };

// TCWForm's result: what the Write command does when a write is unfinished. Keep (the
// dialog closed without Ok) does nothing and leaves the stopped write as it is.
enum class WriteChoice { WriteNew = 0, Continue = 1, Keep = 2 };

struct HdStationOptions {
  // Milliseconds of a monotonic clock (speed and remaining time); default TickCountMs.
  std::function<std::int64_t()> clockMs;
  // Today's date in the system's short form (the stored comment's prefix).
  std::function<std::string()> today;
  // The pause before each chip write (the previews settle at frame 0).
  std::chrono::milliseconds settlePause{500};
  // TCWForm shown modally; default: the question kContinueQuestion, Yes = Continue.
  std::function<WriteChoice()> writeChoice;
  // Data folder ("quillon.sav", "quillon.chip", "avistream/"); default DataDir().
  std::filesystem::path dataDir;
};

// What the chips of a medium list, both ascending.
struct MediumListing {
  std::vector<int> clips;    // on every chip
  std::vector<int> partial;  // on some chips only
  // A replace stopped between two chips' tables: some chips list the new clip, the others
  // the old one, so the number is neither clip (it is in `partial`); -1 for none.
  int partlyReplaced = -1;
};

// A read-back file ready for the viewer.
struct ReadBackFile {
  std::filesystem::path path;
  int tag = 0;          // chip * 256 + directory index
  std::string caption;  // "Clip-4  Chip-1"
};

// How a read-back ended, with its file when it is Done.
struct ReadBackResult {
  platform::Outcome outcome;
  std::optional<ReadBackFile> file;
};

class HdStation {
 public:
  static constexpr int kStatusPanel = 0;
  static constexpr int kMapWidth = 1025;
  static constexpr int kMapHeight = 129;
  static constexpr int kMapColumns = 256;
  static constexpr int kMapRows = 64;
  static constexpr int kPreviewWidth = 320;
  static constexpr int kPreviewHeight = 180;
  static constexpr int kLogoPreviewSize = 80;

  // The session (with its register memory and flash access) and the operator belong to the
  // window and outlive the station. Creates the data folder's "avistream/".
  HdStation(ITF_VK& session, platform::Operator& op, HdStationOptions options = {});
  ~HdStation();
  HdStation(const HdStation&) = delete;
  HdStation& operator=(const HdStation&) = delete;

  void SetView(StationView* view) { view_ = view; }
  // The 16 x 16 picture drawn on strip entries of clips with sound.
  void SetAudioIcon(QImage icon) { audioIcon_ = std::move(icon); }

  // ---- window life ----
  // Reads [Options] TimeCode and WhatMedia and selects that medium (FormCreate).
  void Start();
  // Writes [Options] TimeCode, [CurrDir] Dir and [Options] WhatMedia (FormDestroy).
  void Close();

  // ---- medium and sources ----
  void SelectMedium(WhatMedia medium);
  void SetLoop(bool on);  // "Loop": lays out again, which reopens and recomputes frames
  void SetTimecode(bool on) { timecode_ = on; }
  void SetSuperWipeMask(bool on) { superWipeMask_ = on; }
  void LayoutPanels();
  // Asks for a file (starting in the current folder) and loads it into the slot.
  bool ChooseSource(SourceSlot slot);
  void LoadFillSource(const std::filesystem::path& file);
  void LoadAlphaSource(const std::filesystem::path& file);
  void LoadWipeSource(const std::filesystem::path& file);
  // True when the reader has no audio or audio the device plays; otherwise shows the
  // AUDIO message and returns false.
  bool CheckAudio(const MediaController& reader);
  void TrackBarChange(int position);

  // ---- connection ----
  void Connect();  // the Connect command
  bool ConnectChip(int chip);
  void ShowDisconnected();
  void SetBusy();
  void SetIdle();
  bool LinkOk() const;
  // The device is of the newer generation: its chip 11 does not answer the identification
  // while chip 0 does. Known from the last connect.
  bool OtherGeneration() const { return otherGeneration_; }
  // Reads the identifications now (a new device at the address): OtherGeneration().
  bool CheckGeneration();
  void ShowCounters() { wrappers_.ShowCounters(); }
  void FillStrip();
  void DrawBlockMap();
  // Left click on the allocation map at pixel (x, y): selects the clip of an allocated block.
  void MapClick(int x, int y);
  // The same for the block at (column, row) of the map's 256 x 64 blocks, for a map drawn
  // at another size.
  void MapClickBlock(int column, int row);
  // Click on strip entry `entry` (-1: beside the entries): left toggles and cues, right selects.
  void StripClick(int entry, bool leftButton);
  // Button1: reads page row 769 of the current chip (a diagnostic read; the data is dropped).
  void DiagnosticRead();
  // The Cancel button: asks, and on Yes stops the running operation at its next test.
  void CancelButtonClick();

  // ---- commands ----
  // Each is Done only after the device shows its result: the clip listed on every chip of
  // the medium, gone from every chip, every chip formatted, the cue taken.
  // `replace` (the command line's --replace): the clip may go over a stored clip of the
  // same number, which each chip keeps until it lists the new one.
  platform::Outcome WriteCommand(bool replace = false);
  platform::Outcome WriteMedium();
  // Done when the chip's part is written (or was, while continuing).
  platform::Outcome WriteChip(MediaKind kind, int givenIndex);
  platform::Outcome DeleteCommand();
  platform::Outcome FormatCommand(bool quick);
  // Reads the selected clip back; the file for the viewer when Done.
  ReadBackResult ViewCommand();
  // The sources open now are those the stopped write kept in [Safe write] began with: the
  // same files, unchanged. A continue with any others is refused (SourceChanged).
  bool HasStoppedWriteSources() const;
  // Selects clip `index` and cues it on the device; NoClip unless the clip is stored on
  // every chip of the medium (a half-written clip is never played).
  platform::Outcome CueCommand(int index);
  // The clips stored on every chip of the medium, ascending. Each chip is read, the
  // medium's first chip last, which stays connected; nothing when a chip could not be read.
  std::optional<std::vector<int>> MediumClips(WhatMedia medium);
  // The same reading, with the numbers that only some chips of the medium list: what a
  // write, delete or format cut off between two chips leaves. Such a number is no clip.
  std::optional<MediumListing> ListMedium(WhatMedia medium);
  // The clip the stopped write of [Safe write] is writing on the medium, -1 for none.
  int PendingClip(WhatMedia medium) const;

  // ---- state ----
  WhatMedia Medium() const { return medium_; }
  int CurrentChip() const { return currentChip_; }
  bool Connected() const { return connected_; }
  bool Loop() const { return loop_; }
  bool Timecode() const { return timecode_; }
  bool SuperWipeMask() const { return superWipeMask_; }
  bool LoopVisible() const { return medium_ == WhatMedia::Clip1 || medium_ == WhatMedia::Clip2; }
  bool SourceVisible(SourceSlot slot) const;
  QSize PreviewSize() const;
  const std::filesystem::path& SourceFile(SourceSlot slot) const { return SourceOf(slot).file; }
  const std::vector<std::string>& SourceInfo(SourceSlot slot) const { return SourceOf(slot).info; }
  // Why the file named for the slot holds no readable video; empty when it opened.
  const std::string& SourceProblem(SourceSlot slot) const { return SourceOf(slot).unreadable; }
  const std::vector<std::string>& AudioInfo() const { return audioInfo_; }
  MediaController* Reader(SourceSlot slot) const { return SourceOf(slot).reader.get(); }
  // The fill source's audio is used (it has audio and passed CheckAudio).
  bool FillAudio() const { return fillAudio_; }
  int SourceFrames() const { return sourceFrames_; }
  int Frames() const { return frames_; }
  int FillWidth() const { return fillWidth_; }
  int FillHeight() const { return fillHeight_; }
  int TrackPosition() const { return trackPosition_; }
  int TrackMaximum() const { return trackMaximum_; }
  const std::filesystem::path& CurrentDir() const { return currentDir_; }
  std::string ChannelCaption() const { return "Chip " + std::to_string(currentChip_); }
  const std::string& FreeSpaceHint() const { return freeSpaceHint_; }
  const std::string& StatusText() const { return statusText_; }
  bool Busy() const { return busy_; }
  bool CancelVisible() const { return cancelVisible_; }
  bool ResumeMode() const { return resumeMode_; }
  bool Running() const { return running_; }
  int ClipIndex() const { return clipIndex_; }
  // The frame the running write or read-back is at, -1 when none runs.
  int CurrentFrame() const { return currentFrame_; }
  const std::vector<StripEntry>& Strip() const { return strip_; }
  int SelectedEntry() const { return selectedEntry_; }
  int FindByKey(int key) const;
  void SelectByKey(int key);
  const QImage& BlockMapImage() const { return mapImage_; }
  // One pixel per block (256 x 64, block 256 r + c at (c, r)) in the map's colours, for a
  // map drawn at the window's size.
  const QImage& BlockMapCells() const { return mapCells_; }
  const ChipLayout& Layout() const { return layout_; }
  const std::filesystem::path& DataDir() const { return dataDir_; }
  std::filesystem::path ReadBackDir() const { return dataDir_ / "avistream"; }

 private:
  friend class HdWriter;
  friend class HdMaintenance;
  friend class HdReadBack;

  struct SourceState {
    std::unique_ptr<MediaController> reader;
    std::filesystem::path file;
    std::vector<std::string> info{"Video info"};
    // A file was named for the slot and holds no readable video: what the person is told.
    std::string unreadable;
  };
  SourceState& SourceOf(SourceSlot slot) { return sources_[static_cast<std::size_t>(slot)]; }
  const SourceState& SourceOf(SourceSlot slot) const { return sources_[static_cast<std::size_t>(slot)]; }

  // Opens the slot's reader on the file; false (reader gone) when it does not open.
  bool OpenSource(SourceSlot slot, const std::filesystem::path& file);
  // Shows the text unless it was shown before in this run: a remembered source is opened
  // again at every change of medium.
  void SayOnce(const std::string& text);
  // Alpha or wipe: the file remembered under the key (none: not remembered) and opened.
  void LoadKeySource(SourceSlot slot, const std::filesystem::path& file, const char* settingsKey);
  void Redraw(StationPart part) const;
  void RefillStripEntries();
  // Reads the identification of chip 11 and chip 0 and sets otherGeneration_; the chip is
  // selected again afterwards.
  void ProbeGeneration(int chip);
  // The refusal of a write, delete or format on a device of the other generation, said.
  std::optional<platform::Outcome> RefuseOtherGeneration();
  // Both cue register writes acknowledged.
  bool CueClip(int chip, int clipValue);
  // An outcome other than Done with the medium and clip filled in; device work that failed
  // while the device no longer answers is DeviceLost.
  platform::Outcome Ended(platform::Result result, std::string message = {});
  // Stopped by the person: Cancel confirmed, or a cancel request of the operator.
  bool Cancelled();
  void SetStatus(const std::string& text) {
    statusText_ = text;
    op_.SetStatusText(kStatusPanel, text);
  }

  ITF_VK& session_;
  platform::Operator& op_;
  HdStationOptions options_;
  std::filesystem::path dataDir_;
  platform::IniFile ini_;
  StationView* view_ = nullptr;
  QImage audioIcon_;

  FlashWrappers wrappers_;
  ChipLayout layout_;

  WhatMedia medium_ = WhatMedia::Clip1;
  int currentChip_ = 0;
  bool connected_ = false;
  bool loadedChip_ = false;  // the last connect read the chip's system area
  bool loop_ = true;
  bool timecode_ = false;
  bool superWipeMask_ = false;
  std::array<SourceState, 3> sources_;
  std::vector<std::string> audioInfo_{"No audio"};
  bool fillAudio_ = false;
  int sourceFrames_ = -1;
  int frames_ = -1;
  int fillWidth_ = -1;
  int fillHeight_ = -1;
  int trackPosition_ = 0;
  int trackMaximum_ = 0;
  std::filesystem::path currentDir_;
  std::string freeSpaceHint_;
  std::string statusText_;

  bool busy_ = false;
  bool cancelVisible_ = false;
  bool resumeMode_ = false;
  bool running_ = false;
  int clipIndex_ = 0;
  int currentFrame_ = -1;

  std::vector<StripEntry> strip_;
  int selectedEntry_ = -1;
  QImage mapImage_;
  QImage mapCells_;

  std::set<std::string> said_;
  bool otherGeneration_ = false;
  bool generationKnown_ = false;  // the identifications were read
  bool toldOtherGeneration_ = false;  // said once, when first found
  // Chips already said to be unformatted in this run: it is said once, when first found.
  std::array<bool, kChipCount> toldUnformatted_{};

  std::unique_ptr<HdWriter> writer_;
  std::unique_ptr<HdMaintenance> maintenance_;
  std::unique_ptr<HdReadBack> readBack_;
};

}  // namespace zantor::hd
