#pragma once
// Turns a decoded picture into the reader's picture form: Format_RGB32 (bytes blue, green,
// red, unused), top row first, at the stream's declared size, written by the scaler
// straight into the image's rows.
#include <QImage>

#include "media/FfmpegHandles.h"

namespace zantor::media {

class FrameConverter {
 public:
  // Converts `picture` into `target`, which must be a Format_RGB32 image of the wanted
  // size that is not shared. The colour matrix and range follow what the picture says
  // (BT.601 when it says nothing), as the ffmpeg tool does.
  bool Convert(const AVFrame& picture, QImage& target);

 private:
  struct Setup {
    int width = 0, height = 0, format = -1, colorspace = -1, range = -1, targetWidth = 0, targetHeight = 0;
    bool operator==(const Setup&) const = default;
  };
  ScalerPtr scaler_;
  Setup setup_;
};

}  // namespace zantor::media
