#pragma once
// How a write pipeline ended (WriteAviClip, WriteRawFile, TTgaProc::WriteTgaClip): done,
// or the reason it stopped, so that a window keeps its message and the command line can
// say what happened. Code() is the window's number: 1 done, the negative ChannelFits
// result for a raw file made for another kind of channel, 0 for everything else.
#include <cstdint>
#include <string_view>

#include "plus_flash/TFlash.h"

namespace zantor::plus {

enum class WriteReason {
  Done,               // every frame handled
  WrongChannel,       // the header or raw file was made for another kind of channel
  NoSource,           // no fill source, or a source, sequence or header of no frames
  SourceBusy,         // another write holds the sources
  SourceUnreadable,   // a picture, the WAV file or the raw file could not be read or is damaged
  FileFailed,         // the raw file could not be created or written (disk full?)
  BadFrame,           // the frame writer refused the frame (header, clip index or planes)
  TableNotLoaded,     // the channel's table in memory is not the device's: nothing was allocated
  ResumeNotAtBlock,   // a continue that does not start at a block boundary
  AllocationChanged,  // the continued write's blocks are not those of the write it continues
  ChannelFull,        // no free block left on the channel
  LinkSilent,         // the device stopped answering
  ChipRefused,        // a chip refused an erase or a program
  Cancelled,          // the progress callback stopped the write
  AlreadyWritten,     // a continue found its clip listed whole: nothing was left to write
  // Reasons of the write workflow around a pipeline:
  NoFreeEntry,        // every media number of the channel is taken
  NotStarted,         // no media number was given, or the operator declined
  TableNotSaved,      // the frames are on the device but the channel's table could not be saved
};

struct PipelineResult {
  WriteReason Reason = WriteReason::Done;
  int Refusal = 0;  // for WrongChannel: ChannelFits's result (-1, -2 or -3)
  int SystemError = 0;  // for FileFailed: the errno of the failed file call (0: unknown)

  static PipelineResult Failed(WriteReason reason) { return {reason, 0}; }
  static PipelineResult FileFailed(int systemError) { return {WriteReason::FileFailed, 0, systemError}; }
  // Why the frame writer refused the frame it was given last.
  static PipelineResult FrameWriteFailed(TFlash::WriteFailure failure);

  bool Ok() const { return Reason == WriteReason::Done; }
  int Code() const;
  bool operator==(const PipelineResult&) const = default;
};

// A short English name of the reason, for logs and the command line ("link silent").
std::string_view ReasonName(WriteReason reason);

}  // namespace zantor::plus
