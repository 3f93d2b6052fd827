/*
 * Holds the steps around one frame's conversion and its handing over. AdjustFrames comes first,
 * since the frame count and plane width it settles shape the buffers and the loop; planes are
 * cleared before each conversion, then passed on as a file record or as the frame writer's view.
 * FrameLookAhead runs the making of the next frame beside that, one frame at a time.
 */
#include "plus_pipeline/PipelineSteps.h"

#include <algorithm>
#include <thread>

#include "platform/LittleEndian.h"
#include "platform/Thread.h"

namespace zantor::plus {

bool AdjustFrames(ClipHeader& header) {
  bool wrap = false;
  if (header.LayerMode != LayerMode::FillAlphaWipe && header.Frames > 0 && header.Frames < 3) {
    header.Frames = header.Frames * (3 / header.Frames + 1);
    wrap = true;
  }
  // Added after the repeat: 2 frames become 4, then 7 without looping. A second call on the same
  // header would add the hold frames and halve the width again, so call it once per write.
  if (header.Loop == 0) header.Frames += kHoldFrames;
  if (header.HalfWidth == 1) header.PlaneWidth /= 2;
  return wrap;
}

void ClearToBlack(PlaneSet& planes) {
  using Plane = PlaneSet::Plane;
  const auto fill = [&](Plane plane, std::uint8_t value) {
    const auto samples = planes.Samples(plane);
    std::fill(samples.begin(), samples.end(), value);
  };
  fill(Plane::Y, kLumaStart);
  fill(Plane::Cr, kChromaStart);
  fill(Plane::Cb, kChromaStart);
  fill(Plane::Alpha, kKeyStart);
  fill(Plane::Wipe, kKeyStart);
}

std::array<std::uint8_t, RawFile::kThumbnailBytes> Thumbnail565(const QImage& picture) {
  std::array<std::uint8_t, RawFile::kThumbnailBytes> out{};
  if (picture.isNull()) return out;
  // Ignoring the aspect ratio gives exactly the size the loops below walk, and RGB32 makes each
  // scan line readable as QRgb.
  const QImage small = picture
                           .scaled(RawFile::kThumbnailWidth, RawFile::kThumbnailHeight, Qt::IgnoreAspectRatio,
                                   Qt::SmoothTransformation)
                           .convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < RawFile::kThumbnailHeight; ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(small.constScanLine(y));
    for (int x = 0; x < RawFile::kThumbnailWidth; ++x) {
      const QRgb px = row[x];
      // Drops the low bits of each colour: red 255, green 128, blue 0 give 31, 32 and 0, packed as
      // 0xFC00.
      const auto value =
          static_cast<std::uint16_t>((qRed(px) >> 3) << 11 | (qGreen(px) >> 2) << 5 | (qBlue(px) >> 3));
      PutU16LE(out, static_cast<std::size_t>(y) * RawFile::kThumbnailRowBytes + 2 * static_cast<std::size_t>(x),
               value);
    }
  }
  return out;
}

void StoreThumbnail(TFlash& flash, int clipIndex, std::span<const std::uint8_t> thumbnail) {
  const auto item = flash.Icons().Item(clipIndex);
  // The shorter length bounds the copy, so an empty item receives nothing.
  std::copy_n(thumbnail.begin(), std::min(item.size(), thumbnail.size()), item.begin());
}

bool WriteFrameRecord(RawFileWriter& file, const PlaneSet& planes, std::span<const std::uint8_t> audio) {
  using Plane = PlaneSet::Plane;
  if (!file.WriteField(audio)) return false;
  for (const Plane plane : {Plane::Y, Plane::Cr, Plane::Cb, Plane::Alpha, Plane::Wipe}) {
    if (planes.Carries(plane) && !file.WriteField(planes.Stored(plane))) return false;
  }
  return true;
}

FramePlanes FramePlanesOf(const PlaneSet& planes, std::span<const std::uint8_t> audio) {
  using Plane = PlaneSet::Plane;
  return {planes.Stored(Plane::Y),     planes.Stored(Plane::Cr),   planes.Stored(Plane::Cb),
          planes.Stored(Plane::Alpha), planes.Stored(Plane::Wipe), audio};
}

void FrameLookAhead::Start(int frame) {
  // Without this wait the new task could run make_ while the previous one is still inside it.
  Wait();
  // Made inside Finish, on the writing thread, when no thread could be started.
  pending_ = std::async(std::launch::async | std::launch::deferred, [this, frame, writer = std::this_thread::get_id()] {
    // A deferred task runs on the thread that waits for it; comparing ids keeps the writing thread
    // from yielding to itself.
    if (std::this_thread::get_id() != writer) platform::YieldToExchanges();
    return make_(frame);
  });
}

// get() empties the future, so a second Finish without a new Start returns false; an exception
// thrown by make_ comes out here.
bool FrameLookAhead::Finish() { return pending_.valid() && pending_.get(); }

}  // namespace zantor::plus
