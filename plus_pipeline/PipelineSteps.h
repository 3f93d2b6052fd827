#pragma once
// Steps the AVI and TGA pipelines share: the frame count adjustment, the thumbnail, the
// frame record of a raw file, the view the frame writer takes, and the look-ahead that
// makes the next frame while the current one goes to the device.
#include <QImage>

#include <array>
#include <cstdint>
#include <functional>
#include <future>
#include <span>

#include "plus_flash/ClipHeader.h"
#include "plus_flash/TFlash.h"
#include "plus_pipeline/PlusConversion.h"
#include "plus_pipeline/RawFile.h"

namespace zantor::plus {

// Hold frames a clip that does not loop ends on.
inline constexpr std::int32_t kHoldFrames = 3;

// The pipelines' adjustment of a header of at least one frame: a clip or logo shorter than
// 3 frames is repeated (Frames x (3 / Frames + 1): 1 -> 4, 2 -> 4), a clip that does not
// loop gets kHoldFrames more, a half-width header's PlaneWidth is halved. True when the
// sources must be read with wrapping (the repeat happened).
bool AdjustFrames(ClipHeader& header);

// Puts every carried plane back to black and transparent (Y 16, Cr and Cb 128, keys 0)
// before a frame is converted. The coder rewrites the samples in place, so parts a picture
// does not reach would otherwise carry the previous frame's coding into this one, and a
// resumed write would store other bytes than an uninterrupted one.
void ClearToBlack(PlaneSet& planes);

// A 90 x 72 picture of 16-bit 5-6-5 pixels (little-endian, rows from the top) of
// `picture` scaled smoothly; black for a null picture.
std::array<std::uint8_t, RawFile::kThumbnailBytes> Thumbnail565(const QImage& picture);

// Copies a thumbnail into the channel's thumbnail `clipIndex`, when that exists.
void StoreThumbnail(TFlash& flash, int clipIndex, std::span<const std::uint8_t> thumbnail);

// Audio (when not empty) and the stored planes the layer mode carries, in record order.
bool WriteFrameRecord(RawFileWriter& file, const PlaneSet& planes, std::span<const std::uint8_t> audio);

// The frame writer's view of the stored planes and the audio (empty: none).
FramePlanes FramePlanesOf(const PlaneSet& planes, std::span<const std::uint8_t> audio);

// Makes frame j + 1 on a second thread while the caller hands frame j to the device, so
// that a write runs at the link's pace and not at the link's plus the conversion's. The
// caller keeps two sets of frame buffers and lets `make(frame)` fill the set of frame % 2;
// Start hands one frame over, Finish waits for it. At most one frame is in the making.
// Falls back to making the frame inside Finish when no thread can be started. Declare it
// after the buffers it fills: destruction waits for a frame still in the making.
class FrameLookAhead {
 public:
  explicit FrameLookAhead(std::function<bool(int frame)> make) : make_(std::move(make)) {}
  ~FrameLookAhead() { Wait(); }
  FrameLookAhead(const FrameLookAhead&) = delete;
  FrameLookAhead& operator=(const FrameLookAhead&) = delete;

  void Start(int frame);
  // The result of make for the frame started last; false when none was started.
  bool Finish();

 private:
  void Wait() {
    if (pending_.valid()) pending_.wait();
  }

  std::function<bool(int)> make_;
  std::future<bool> pending_;
};

}  // namespace zantor::plus
