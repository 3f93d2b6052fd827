#pragma once
// Delete and Format of the HD station: removing the selected clip from every chip of the
// medium, and formatting the medium's chips quickly (the map freed) or fully (every erase
// group erased, those that fail marked bad). Each is Done only when every chip of the
// medium, read again, shows the clip gone or the chip formatted.
#include "platform/Outcome.h"

namespace zantor::hd {

class HdStation;

class HdMaintenance {
 public:

  explicit HdMaintenance(HdStation& station) : station_(station) {}

  platform::Outcome DeleteCommand();
  platform::Outcome FormatCommand(bool quick);
  // On the connected chip.
  bool DeleteClipOnChip(int index);
  bool FormatChip(bool quick);

 private:
  // A chip rewritten on purpose is no longer the one a stopped write found: its copy is
  // dropped, so continuing that write writes the chip anew.
  void ForgetStoppedWriteCopy();
  // Reads every chip of the medium again, ending on its first; true when each passes.
  template <typename Check>
  bool EveryChipShows(Check check);

  // The command's outcome from its check on the device: Done, or NotConfirmed said with
  // `otherwise`.
  platform::Outcome Checked(bool shown, const char* otherwise, int clip, int chipsDone);
  // A format's progress over every chip of the medium.
  void Report(int done, int blocksPerChip);

  HdStation& station_;
  int chipOrdinal_ = 0;
  int chipCount_ = 1;
};

}  // namespace zantor::hd
