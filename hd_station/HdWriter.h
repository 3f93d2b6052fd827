#pragma once
// The Write command of the HD station: writing the selected medium chip by chip, frame by
// frame, with the progress kept in [Safe write], "quillon.sav" and the chip snapshot so
// that a stopped write continues exactly where it broke off.
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "hd_clipstore/FrameLayout.h"
#include "hd_station/SafeWrite.h"

namespace zantor::hd {

class HdStation;

class HdWriter {
 public:
  // WriteFrame's results.
  static constexpr int kWritten = 0;
  static constexpr int kNoFreeBlocks = -1;
  static constexpr int kPageWriteFailed = -2;
  static constexpr int kEraseFailed = -3;

  static constexpr int kHoldFrames = 30;
  static constexpr const char* kNumberPrompt = "Enter media number (1.. 100)";
  static constexpr const char* kCommentPrompt = "Enter comment:";
  static constexpr const char* kInvalidClip = "Invalid clip.";
  static constexpr const char* kInvalidClipNumber = "Invalid clip number.";
  static constexpr const char* kNoSpace = "Not enough space to write.";
  static constexpr const char* kCanceled = "Process canceled. You can continue later.";
  static constexpr const char* kNoMemory = "Not enough memory.";
  static constexpr const char* kEraseError = "Flash erase error. If it is permanent error, you may be need format flash.";
  static constexpr const char* kBreakPoint = "Calculate point of break, please wait...";
  static constexpr const char* kChipChanged =
      "The chip was changed after the write stopped. Its part of the clip is written anew.";
  static constexpr const char* kProgressNotSaved = " (progress could not be saved)";

  explicit HdWriter(HdStation& station);

  void WriteCommand();
  void WriteMedium();
  // Whether the last write command stored the clip on every chip of its medium (the
  // device may have stopped answering right after, before the first chip was shown again).
  bool Completed() const { return completed_; }
  int WriteChip(MediaKind kind, int givenIndex);
  // Frame n of the clip on the connected chip: allocates its two blocks, links its pages
  // and, when `writing`, erases and programs them. `pages` holds the frame's 73 pages.
  int WriteFrame(std::span<const std::uint8_t> pages, int clip, MediaKind kind, int total, int n, bool writing);

 private:
  // A source the medium needs is missing: the message, or nothing.
  std::optional<std::string> MissingSource() const;
  void SaveFailed();

  HdStation& station_;
  SafeWrite safeWrite_;
  ProgressFile progress_;
  ChipSnapshot snapshot_;
  std::uint32_t firstPage_ = 0;
  std::uint32_t loopTarget_ = 0;
  std::string warning_;
  std::string mediumComment_;
  bool completed_ = false;
  int nextChip_ = -1;  // the medium's chip after the one being written, -1 for none  // stored comment of the medium's first chip
  std::array<std::uint8_t, kPageBytes> page_{};
};

}  // namespace zantor::hd
