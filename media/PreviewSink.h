#pragma once
// The live preview of a media reader, seen from the reader: a panel that paints the last
// caught frame reduced into a place the reader computes. The panel (a widget in the
// windows, a recorder in tests) implements it; the reader never owns it.
#include <QImage>
#include <QRect>

namespace zantor {

class PreviewSink {
 public:
  virtual ~PreviewSink() = default;
  // `frame` is the picture last caught (Format_RGB32, full size; null before the first one
  // arrives) and `place` where it goes, in panel pixels: 1/factor of the picture size,
  // centred, possibly reaching outside the panel. Called when a frame is caught and when the
  // preview is placed again. Keep a shallow copy of `frame` at most; it is shared. The
  // newer device's write pipelines read their sources on a helper thread, so this may be
  // called off the user-interface thread: a widget hands the picture over by a queued call.
  virtual void ShowPreview(const QImage& frame, const QRect& place) = 0;
};

// The HD reader always shows its preview at 1/6 of the picture size.
inline constexpr int kHdPreviewFactor = 6;

// The Plus reader's factor for a box: picture width / box width, at least 1, raised to
// the next even number (720 in 200 -> 4; 1920 in 300 -> 6; 1920 in 2000 -> 2). A box
// without width counts as a wide one.
constexpr int EvenPreviewFactor(int pictureWidth, int boxWidth) {
  int factor = boxWidth > 0 ? pictureWidth / boxWidth : 0;
  if (factor <= 0) factor = 1;
  if (factor % 2 != 0) ++factor;
  return factor;
}

// The preview of a width x height picture reduced by `factor` and centred in the box;
// every division truncates toward zero, as the panel's own placement did.
constexpr QRect PreviewPlace(int width, int height, int boxWidth, int boxHeight, int factor) {
  return QRect(((boxWidth * factor - width) / 2) / factor, ((boxHeight * factor - height) / 2) / factor,
               width / factor, height / factor);
}

}  // namespace zantor
