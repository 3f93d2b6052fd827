#pragma once
// Delete and Format of the HD station: removing the selected clip from every chip of the
// medium, and formatting the medium's chips quickly (the map freed) or fully (every erase
// group erased, those that fail marked bad). Each is Done only when every chip of the
// medium, read again, shows the clip gone or the chip formatted.
#include "platform/Outcome.h"

namespace zantor::hd {

class ChipLayout;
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
  // Before a delete or a format touches the connected chip: a write stopped on it loses
  // what would let it skip frames (its progress file, its copy of the chip and the
  // checksum of the layout it found), so continuing it writes the chip anew in full, even
  // when the delete or format is cut off before the chip's system area is rewritten.
  void VoidStoppedWriteOnChip();
  // A full format's first pass: each chip of the medium made to list no clip and hold no
  // block, chip by chip; false at the first chip that could not be read or rewritten.
  bool EmptyEveryChip();
  bool EmptyChip();
  // Reads every chip of the medium again, ending on its first; true when each passes.
  template <typename Check>
  bool EveryChipShows(Check check);

  // The command's outcome from its check on the device: Done, or NotConfirmed said with
  // `otherwise`.
  platform::Outcome Checked(bool shown, const char* otherwise, int clip, int chipsDone);
  // No clip listed, no thumbnail.
  static void ClearDirectory(ChipLayout& layout);
  // A format's progress over every chip of the medium.
  void Report(int done, int blocksPerChip);

  HdStation& station_;
  int chipOrdinal_ = 0;
  int chipCount_ = 1;
};

}  // namespace zantor::hd
