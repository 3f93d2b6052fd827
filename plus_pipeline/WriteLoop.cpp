/*
 * Overlaps the making and the sending of frames: the look-ahead thread fills one buffer set while
 * the calling thread passes the other to file, device and callback. Start and Finish must
 * alternate, once for each frame made and once more for the closing work, and a frame's buffers
 * may be read only after its Finish. The first failure or cancel ends the write with its reason.
 */
#include "plus_pipeline/WriteLoop.h"

#include <algorithm>

#include "plus_flash/TFlash.h"
#include "plus_pipeline/PipelineSteps.h"
#include "plus_pipeline/RawFile.h"

namespace zantor::plus {

std::optional<std::vector<WriteFrameBuffers>> AllocateWriteFrames(const ClipHeader& header) {
  std::vector<WriteFrameBuffers> frames;
  for (int i = 0; i < 2; ++i) {
    auto planes = PlaneSet::Allocate(header);
    if (!planes) return std::nullopt;
    frames.push_back({std::move(*planes), std::vector<std::uint8_t>(header.Audio == 1 ? RawFile::kAudioBytes : 0)});
  }
  return frames;
}

PipelineResult RunWriteLoop(FrameSource& source, const ClipHeader& header, std::vector<WriteFrameBuffers>& frames,
                            const WriteTarget& target, int resumeFrame, const ProgressCallback& callback) {
  using R = WriteReason;
  using Plane = PlaneSet::Plane;
  // Buffers are picked by j % 2, so with fewer than two sets an index would run past the end.
  if (frames.size() != 2) return PipelineResult::Failed(R::BadFrame);
  // Declared after the buffers it fills: leaving waits for a frame still in the making.
  FrameLookAhead lookAhead([&](int j) {
    if (j == header.Frames) return source.MakeClosing();
    return source.MakeFrame(j, j % 2, frames[static_cast<std::size_t>(j % 2)]);
  });
  TFlash* flash = target.Flash && target.Flash->DeviceKind() == TFlash::kNandDevice ? target.Flash : nullptr;
  const int first = std::max(resumeFrame, 0);
  // A resume at 5 starts frame 5 further down, while frame 4 is passed over. With no frames at all
  // this call starts the closing work.
  if (first == 0) lookAhead.Start(0);
  for (int j = 0; j < header.Frames; ++j) {
    const WriteFrameBuffers& frame = frames[static_cast<std::size_t>(j % 2)];
    if (j >= first) {
      if (!lookAhead.Finish()) return PipelineResult::Failed(R::SourceUnreadable);
      source.HandOver(j, j % 2, frame);
    } else {
      source.SkipFrame(j);
    }
    // Must follow the Finish of frame j. The next frame then fills the other slot: 5 goes into
    // slot 1 while 4 is sent from slot 0.
    if (j + 1 == header.Frames)
      lookAhead.Start(header.Frames);  // the closing work, beside the last frame
    else if (j + 1 >= first)
      lookAhead.Start(j + 1);
    if (j >= first && target.File && !WriteFrameRecord(*target.File, frame.Planes, frame.Audio))
      return PipelineResult::FileFailed(target.File->SystemError());
    // Called for passed-over frames too, unlike the raw file, which gets frames from `first` on.
    if (flash && !flash->WriteFrame(target.Channel, target.ClipIndex, j, resumeFrame, &header,
                                    FramePlanesOf(frame.Planes, frame.Audio)))
      return PipelineResult::FrameWriteFailed(flash->LastWriteFailure());
    if (callback && !callback(target.ClipIndex, j, header, frame.Planes.Stored(Plane::Y),
                              frame.Planes.Stored(Plane::Cr), frame.Planes.Stored(Plane::Cb), target.Flash))
      return PipelineResult::Failed(R::Cancelled);
  }
  if (!lookAhead.Finish()) return PipelineResult::Failed(R::SourceUnreadable);
  source.HandOverClosing();
  return {};
}

}  // namespace zantor::plus
