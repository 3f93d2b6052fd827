#pragma once
// The picture widgets of the Zantor_Plus window. They only paint what the station made.
//   PreviewPanel   an AVI slot's panel (`FillPanelAvi`, ...): silver with its caption, and
//                  the reader's live preview where the reader places it, cut at the edges
//   PictureBox     a picture shown from the top left corner in a thin frame, cut at the
//                  edges (the TGA page's `FillImage`, `AlphaImage`, `WipeImage`)
//   LinkShape      `Shape1`, the rounded square of the link indicator
//   FrameTrackBar  `TrackBar1`, a slider that also shows a selected range of frames
#include <QColor>

#include <atomic>

#include <QFrame>
#include <QImage>
#include <QRect>
#include <QSlider>
#include <QWidget>

#include "media/PreviewSink.h"

namespace zantor::plusapp {

// Panels and the media area are silver.
inline constexpr QRgb kSilver = 0xFFC0C0C0;

class PreviewPanel final : public QFrame, public PreviewSink {
  Q_OBJECT

 public:
  PreviewPanel(const QString& name, const QString& caption, QWidget* parent);

  // May come from the reader's helper thread: the picture is handed over by a queued call.
  void ShowPreview(const QImage& frame, const QRect& place) override;
  // Back to the caption: the slot has no source. Pictures its old reader sent before are
  // dropped when they arrive.
  void ClearPreview();
  const QImage& Frame() const { return frame_; }
  const QRect& Place() const { return place_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString caption_;
  QImage frame_;
  QRect place_;
  std::atomic<int> generation_{0};
};

class PictureBox final : public QWidget {
  Q_OBJECT

 public:
  PictureBox(const QString& name, QWidget* parent);
  void SetPicture(const QImage& picture);
  const QImage& Picture() const { return picture_; }

 signals:
  void resized(QSize size);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QImage picture_;
};

class LinkShape final : public QWidget {
  Q_OBJECT

 public:
  explicit LinkShape(QWidget* parent);
  void SetBrush(QColor colour);
  QColor Brush() const { return brush_; }
  QSize sizeHint() const override { return {28, 28}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor brush_ = Qt::red;
};

class FrameTrackBar final : public QSlider {
  Q_OBJECT

 public:
  explicit FrameTrackBar(QWidget* parent);
  // Frames start .. end are marked under the groove; none when end <= start.
  void SetSelection(int start, int end);
  int SelectionStart() const { return selStart_; }
  int SelectionEnd() const { return selEnd_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int selStart_ = 0;
  int selEnd_ = 0;
};

}  // namespace zantor::plusapp
