#pragma once
// The one frame loop of the AVI and TGA pipelines. A FrameSource makes each frame's planes
// and audio; RunWriteLoop hands them, frame by frame, to a raw file, the frame writer and
// the progress callback, making frame j + 1 on the look-ahead thread while frame j goes to
// the device. Frames below the resume frame are neither read nor converted; their buffers
// stay black, and the frame writer only accounts them.
#include <cstdint>
#include <optional>
#include <vector>

#include "plus_flash/ClipHeader.h"
#include "plus_pipeline/AviPipeline.h"
#include "plus_pipeline/PipelineResult.h"
#include "plus_pipeline/PlusConversion.h"

namespace zantor::plus {

class RawFileWriter;
class TFlash;

// One frame's buffers: the planes the header carries and, with Audio 1, 7680 audio bytes.
struct WriteFrameBuffers {
  PlaneSet Planes;
  std::vector<std::uint8_t> Audio;  // empty without audio
};

// Where a write's frames come from. The loop keeps two sets of buffers (slot = frame % 2).
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // Reads and converts `frame` into `buffers`. Called on the look-ahead thread, one frame
  // at a time and in frame order, from the first frame written on. False: the frame could
  // not be read, and the write fails.
  virtual bool MakeFrame(int frame, int slot, WriteFrameBuffers& buffers) = 0;
  // On the writing thread, for a frame below the resume frame (it is not made).
  virtual void SkipFrame(int /*frame*/) {}
  // On the writing thread, when the frame made into `slot` goes to the file, the device
  // and the callback; `buffers` stay valid until the callback has returned.
  virtual void HandOver(int /*frame*/, int /*slot*/, const WriteFrameBuffers& /*buffers*/) {}
  // Work the write needs only at its end (the thumbnail): on the look-ahead thread while
  // the last frame goes to the device, so that it costs the link no time. Must not touch
  // the frame buffers. False: it could not be made, and the write fails.
  virtual bool MakeClosing() { return true; }
  // On the writing thread after the last frame, when MakeClosing succeeded.
  virtual void HandOverClosing() {}
};

struct WriteTarget {
  int Channel = -1;      // -1: no channel check
  int ClipIndex = -1;
  TFlash* Flash = nullptr;        // null: no device
  RawFileWriter* File = nullptr;  // null: no raw file; the thumbnail must already be in it
};

// The two sets of frame buffers of a write, black; nothing when the header's planes
// cannot be made (made before anything else, so a bad header touches no file or channel).
std::optional<std::vector<WriteFrameBuffers>> AllocateWriteFrames(const ClipHeader& header);

// Writes frames 0 .. header.Frames - 1 of `source` through the two `frames`; `header` is
// the adjusted one the frame writer and the callback see. Done, or why it stopped:
// SourceUnreadable, FileFailed, the frame writer's reason, Cancelled.
PipelineResult RunWriteLoop(FrameSource& source, const ClipHeader& header, std::vector<WriteFrameBuffers>& frames,
                            const WriteTarget& target, int resumeFrame, const ProgressCallback& callback);

}  // namespace zantor::plus
