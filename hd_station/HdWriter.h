#pragma once
// The Write command of the HD station: writing the selected medium chip by chip, frame by
// frame, with the progress kept in [Safe write], "quillon.sav" and the chip snapshot so
// that a stopped write continues exactly where it broke off. Every step returns its
// outcome; the command is Done only when every chip of the medium lists the clip.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hd_clipstore/ChipLayout.h"
#include "hd_clipstore/FrameLayout.h"
#include "hd_station/SafeWrite.h"
#include "platform/Outcome.h"
#include "platform/ProgressMeter.h"

namespace zantor::hd {

class FrameMaker;
class HdStation;

class HdWriter {
 public:
  static constexpr int kHoldFrames = 30;

  explicit HdWriter(HdStation& station);

  // `replace`: a new write may store its clip over a stored clip of the same number. The
  // frames go to every chip of the medium first; only then does each chip's table list the
  // new clip, so a write stopped before that leaves the stored clip whole on every chip.
  platform::Outcome WriteCommand(bool replace = false);
  platform::Outcome WriteMedium();
  // One chip of the medium: Done when its part of the clip is stored (or was stored before
  // the stopped write that is being continued); for a replace, when its frames are written
  // and its table is held for StoreHeldTables.
  platform::Outcome WriteChip(MediaKind kind, int givenIndex);
  // Frame n of the clip on the connected chip: allocates its two blocks, links its pages
  // and, when `writing`, erases and programs them. `pages` holds the frame's 73 pages.
  // Done, NoSpace (no free run), ChipRefused (an erase failed) or DeviceLost.
  platform::Result WriteFrame(std::span<const std::uint8_t> pages, int clip, MediaKind kind, int total, int n,
                              bool writing);
  // The sources the selected medium uses, as they are open now.
  SourceRecords OpenSources() const;
  // The open sources are those the stopped write began with (the same files, unchanged).
  bool HasStoppedWriteSources() const;

 private:
  // What a chip write is to do, settled before its first frame.
  struct ChipPlan {
    int chip = 0;
    int clip = 0;
    std::string storedComment;
    bool continuing = false;  // joins the frames a stopped write left on this chip
    int breakPoint = 0;       // first frame the stopped write had not recorded
    int frames = 0;           // source frames
    int total = 0;            // frames stored, hold frames included
    bool hold = false;
    bool wrap = false;
    bool replacing = false;   // the number holds a clip that this write replaces
  };

  // A source the medium needs is missing: the message, or nothing.
  std::optional<std::string> MissingSource() const;
  // A source named but unreadable, or cut short and not accepted as the shorter clip:
  // SourceUnreadable, said, before anything is asked or sent.
  std::optional<platform::Outcome> RefuseSources();
  // The steps of a chip write.
  platform::Outcome AskClip(int chip, int givenIndex, ChipPlan& plan);
  // The number of a new write, when only some chips of the medium list it (a format,
  // delete or write cut off between chips), is taken off those chips before any frame is
  // written: otherwise the medium would list the clip made of this write's chips and the
  // old ones, or refuse the number half-way. Ends on the medium's first chip.
  platform::Outcome ClearPartialNumber(int clip);
  // Takes a number a given-up replace left partly replaced off its chips; `chip` is
  // connected again after.
  platform::Outcome DropPartlyReplaced(int chip);
  platform::Outcome PlanChip(MediaKind kind, ChipPlan& plan);
  platform::Outcome WriteFrames(MediaKind kind, const ChipPlan& plan, FrameMaker& maker);
  platform::Outcome StoreEntry(MediaKind kind, const ChipPlan& plan, const FrameMaker& maker);
  // The one way out of a chip write that stopped after it claimed the flash.
  platform::Outcome Stopped(const ChipPlan& plan, platform::Outcome outcome);
  // A chip whose frames are written and whose table is held back until every chip of the
  // medium has its frames (a replace).
  struct HeldTable {
    int chip = 0;
    std::uint32_t layoutSum = 0;  // the chip's table when its frames were allocated
    hd::BlockMap pending;         // the blocks the frames took
    DirectoryEntry entry;
    std::vector<std::uint8_t> thumbnail;
    int replacedClip = -1;
  };
  // Lists the clip in the held tables, chip by chip in the medium's order; `stored` counts
  // the chips that list it.
  platform::Outcome StoreHeldTables(int clip, int& stored);
  // Every chip of the medium lists the clip with its frames; ends on the medium's first chip.
  platform::Outcome ConfirmStored(int clip, int frames);
  void ReportProgress(const ChipPlan& plan, int done);
  void SaveFailed();

  HdStation& station_;
  SafeWrite safeWrite_;
  ProgressFile progress_;
  ChipSnapshot snapshot_;
  std::uint32_t firstPage_ = 0;
  std::uint32_t loopTarget_ = 0;
  std::string warning_;
  std::string mediumComment_;  // stored comment settled on the medium's first chip
  int nextChip_ = -1;          // the medium's chip after the one being written, -1 for none
  int chipOrdinal_ = 0;        // which chip of the medium is being written
  int chipCount_ = 1;          // chips of the medium
  bool replace_ = false;       // the running write may replace a stored clip
  bool holdTables_ = false;    // the chips' tables wait for the medium's last frames
  std::uint32_t chipSum_ = 0;  // the table of the chip being written, as it was found
  std::vector<HeldTable> held_;
  platform::ProgressMeter meter_;  // the whole medium's progress
  std::array<std::uint8_t, kPageBytes> page_{};
};

}  // namespace zantor::hd
