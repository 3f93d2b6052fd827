/*
 * Feeds the video export with pictures and sound from two readers over one flash, each keeping its
 * own place in the clip. Both calls ignore the frame number and take the next frame, so they must
 * come in order, once per frame. A failed read sets failed_, which stays set.
 */
#include "cli/PlusExportSource.h"

#include <algorithm>

#include "hd_viewer/PlaneDecoder.h"

namespace zantor::cli {

PlusExportSource::PlusExportSource(plus::TFlash& flash, int channel, int media, bool colour)
    : sound_(flash, channel, media), pictures_(flash, channel, media), colour_(colour) {}

void PlusExportSource::Picture(int, QImage& picture) {
  const QSize size = PictureSize();
  if (picture.size() != size || picture.format() != QImage::Format_RGB32) picture = QImage(size, QImage::Format_RGB32);
  // Black remains where the read fails or the stored rows are narrower than the picture.
  picture.fill(Qt::black);
  if (!pictures_.ReadNext(frame_)) {
    failed_ = true;
    return;
  }
  const int columns = std::min(frame_.columns, size.width());
  // The first field: stored rows 0 .. 539 are picture rows 0, 2, ..., 1078.
  for (int y = 0; y < size.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
    const std::uint8_t* luma = frame_.Y.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(frame_.columns);
    const std::size_t chromaRow = static_cast<std::size_t>(y) * static_cast<std::size_t>(frame_.chromaColumns);
    for (int x = 0; x < columns; ++x) {
      // 128 is neutral chroma and leaves grey; with colour, pixels 958 and 959 share sample 479.
      int u = 128, v = 128;
      if (colour_) {
        u = frame_.Cb[chromaRow + static_cast<std::size_t>(x / 2)];
        v = frame_.Cr[chromaRow + static_cast<std::size_t>(x / 2)];
      }
      line[x] = viewer::ViewerPixel(luma[x], u, v);
    }
  }
}

void PlusExportSource::Sound(int, std::span<std::uint8_t, viewer::kFrameAudioBytes> stereo) {
  if (!sound_.ReadNextAudio(audio_)) {
    failed_ = true;
    std::fill(stereo.begin(), stereo.end(), std::uint8_t{0});
    return;
  }
  std::copy(audio_.begin(), audio_.end(), stereo.begin());
}

}  // namespace zantor::cli
