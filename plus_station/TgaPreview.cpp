/*
 * Renders one TGA frame into colour, alpha and wipe pictures of the same size. RenderTgaPreview
 * starts them white, asks TgaDepthNote whether the depth suits the layer mode, and then either
 * draws that note through DrawCentred or copies the frame, picking one source pixel for each
 * preview pixel. Whatever the copy does not reach stays white.
 */
#include "plus_station/TgaPreview.h"

#include <QGuiApplication>
#include <QPainter>

#include "plus_flash/ClipHeader.h"

namespace zantor::plus {
namespace {

void DrawCentred(QImage& picture, const std::string& text) {
  // Text needs the font database, which only a GUI application has.
  if (picture.isNull() || qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return;
  QPainter painter(&picture);
  painter.setPen(Qt::black);
  const QString s = QString::fromStdString(text);
  const QFontMetrics metrics = painter.fontMetrics();
  const int x = (picture.width() - metrics.horizontalAdvance(s)) / 2;
  const int y = (picture.height() - metrics.height()) / 2;
  // drawText takes the baseline, not the top of the text, so the ascent is added to the top edge
  // y.
  painter.drawText(x, y + metrics.ascent(), s);
}

}  // namespace

std::string_view TgaDepthNote(int layerMode, int depth) {
  if (layerMode == LayerMode::Fill) return depth == 24 || depth == 32 ? "" : "Picture must have 32 or 24 bit depth";
  return depth == 32 ? "" : "Picture must have 32 bit depth";
}

TgaPreviewPictures RenderTgaPreview(const TgaImage& image, int layerMode, int frame, int cutFrame, int width,
                                    int height) {
  TgaPreviewPictures out;
  // A width or height that is not positive returns null pictures and an empty note.
  if (width <= 0 || height <= 0) return out;
  for (QImage* picture : {&out.Fill, &out.Alpha, &out.Wipe}) {
    *picture = QImage(width, height, QImage::Format_RGB32);
    picture->fill(Qt::white);
  }

  if (const std::string_view note = TgaDepthNote(layerMode, image.PixelDepth); !note.empty()) {
    out.DepthNote = note;
    DrawCentred(out.Fill, out.DepthNote);
    if (layerMode != LayerMode::Fill) DrawCentred(out.Alpha, out.DepthNote);
    return out;
  }

  const int sw = image.Width;
  const int sh = image.Height;
  const std::size_t bpp = image.BytesPerPixel();
  const std::size_t pixels = static_cast<std::size_t>(sw) * static_cast<std::size_t>(sh);
  // Source pixels per preview pixel, taken from the heights alone so the frame keeps its shape. A
  // 1920 x 1080 frame in a 400 x 270 preview gives f = 4 and o = (400 - 480) / 2 = -40, so the
  // column loop starts at j = 40 and both sides are cropped.
  float f = static_cast<float>(sh) / static_cast<float>(height);
  // A frame of height zero would otherwise make the next line divide by zero.
  if (f == 0.0f) f = 1.0f;
  const int o = static_cast<int>((static_cast<float>(width) - static_cast<float>(sw) / f) / 2.0f);
  // A buffer shorter than width, height and depth call for is not read at all; the pictures stay
  // white.
  if (image.Pixels.size() >= pixels * bpp) {
    for (int i = 0; i < height && static_cast<float>(sh) > static_cast<float>(i) * f; ++i) {
      auto* fillRow = reinterpret_cast<QRgb*>(out.Fill.scanLine(i));
      auto* alphaRow = reinterpret_cast<QRgb*>(out.Alpha.scanLine(i));
      const std::size_t sourceRow = static_cast<std::size_t>(static_cast<float>(i) * f) * static_cast<std::size_t>(sw);
      // Columns left of the picture or past its right edge are skipped.
      for (int j = o < 0 ? -o : 0; j + o < width && static_cast<float>(sw) > static_cast<float>(j) * f; ++j) {
        const std::size_t s = sourceRow + static_cast<std::size_t>(static_cast<float>(j) * f);
        if (s >= pixels) continue;
        const std::uint8_t* px = &image.Pixels[s * bpp];
        const int c = j + o;
        // Pixel bytes run blue, green, red, then alpha. Three-byte pixels have no alpha, so the
        // alpha picture stays white.
        if (bpp == 3) {
          fillRow[c] = qRgb(px[2], px[1], px[0]) & 0x00FFFFFFu;
        } else {
          fillRow[c] = (static_cast<QRgb>(px[3]) << 24 | static_cast<QRgb>(px[2]) << 16 |
                        static_cast<QRgb>(px[1]) << 8 | px[0]);
          alphaRow[c] = qRgb(px[3], px[3], px[3]) & 0x00FFFFFFu;
        }
      }
    }
  }
  // With a cut of 25, frame 24 is black and frame 25 white.
  if (layerMode == LayerMode::FillAlphaWipe) out.Wipe.fill(frame < cutFrame ? Qt::black : Qt::white);
  return out;
}

}  // namespace zantor::plus
