/*
 * Feeds a stored clip to the video exporter frame by frame, as RGB pictures and stereo bytes. Both
 * methods ignore the frame number and take the next frame from their own reader, so the exporter
 * has to ask in order from the start. A failed read sets the shared failed_ flag, which is not
 * cleared again.
 */
#include "cli/PlusExportSource.h"

#include <algorithm>

#include "hd_viewer/PlaneDecoder.h"
#include "plus_flash/FramePage.h"

namespace zantor::cli {

PlusExportSource::PlusExportSource(plus::TFlash& flash, int channel, int media, bool colour)
    : sound_(flash, channel, media), pictures_(flash, channel, media), colour_(colour) {}

void PlusExportSource::Picture(int, QImage& picture) {
  const QSize size = PictureSize();
  // The image is allocated anew only when its size or format differs, so one buffer can serve the
  // whole export.
  if (picture.size() != size || picture.format() != QImage::Format_RGB32) picture = QImage(size, QImage::Format_RGB32);
  picture.fill(Qt::black);
  if (!pictures_.ReadNext(frame_)) {
    failed_ = true;
    return;
  }
  if (!colour_) {
    const int columns = std::min(frame_.columns, size.width());
    // The first field: stored rows 0 .. 539 are picture rows 0, 2, ..., 1078.
    for (int y = 0; y < size.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
      const std::uint8_t* luma = frame_.Y.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(frame_.columns);
      for (int x = 0; x < columns; ++x) line[x] = viewer::ViewerPixel(luma[x], 128, 128);
    }
    return;
  }
  // Both fields: stored rows 540 .. 1079 are the odd picture rows. A stored row of 960
  // samples (coded) covers the 1920 pixels two to a sample; one of 1920 (a logo) one to one.
  const int fieldRows = plus::FramePage::kStoredRows / 2;
  const int columns = std::max(frame_.columns, 1);
  const int chromaColumns = std::max(frame_.chromaColumns, 1);
  for (int y = 0; y < size.height(); ++y) {
    // Even rows come from the first field, odd ones from the second: picture row 4 is stored row
    // 2, row 5 is 540 + 2 = 542.
    const std::size_t row = static_cast<std::size_t>((y % 2 == 0) ? y / 2 : fieldRows + y / 2);
    auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
    const std::uint8_t* luma = frame_.Y.data() + row * static_cast<std::size_t>(frame_.columns);
    const std::size_t chromaRow = row * static_cast<std::size_t>(frame_.chromaColumns);
    for (int x = 0; x < size.width(); ++x) {
      // With 960 samples, pixels 0 and 1 give sample 0 and pixel 1919 gives 1919 * 960 / 1920 =
      // 959.
      const int sample = x * columns / size.width();
      const std::size_t c = chromaRow + static_cast<std::size_t>(x * chromaColumns / size.width());
      line[x] = viewer::ViewerPixel(luma[sample], frame_.Cb[c], frame_.Cr[c]);
    }
  }
}

void PlusExportSource::Sound(int, std::span<std::uint8_t, viewer::kFrameAudioBytes> stereo) {
  if (!sound_.ReadNextAudio(audio_)) {
    failed_ = true;
    // The exporter still gets a full frame of sound, silent instead of stale.
    std::fill(stereo.begin(), stereo.end(), std::uint8_t{0});
    return;
  }
  std::copy(audio_.begin(), audio_.end(), stereo.begin());
}

}  // namespace zantor::cli
