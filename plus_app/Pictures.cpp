/*
 * Paints pictures and marks that others supply. The setters store the new state and call update(),
 * and the drawing happens later in paintEvent, so several changes before a repaint cost one paint.
 * Only PreviewPanel expects calls from another thread: each frame travels to the panel's thread
 * with the generation it was sent under, and ClearPreview raises that number to make older frames
 * void.
 */
#include "plus_app/Pictures.h"

#include <QPainter>
#include <QResizeEvent>
#include <QStyle>
#include <QStyleOptionSlider>

namespace zantor::plusapp {

PreviewPanel::PreviewPanel(const QString& name, const QString& caption, QWidget* parent)
    : QFrame(parent), caption_(caption) {
  setObjectName(name);
  setFrameShape(QFrame::Panel);
  setFrameShadow(QFrame::Raised);
}

void PreviewPanel::ShowPreview(const QImage& frame, const QRect& place) {
  const int generation = generation_.load();
  // The lambda holds its own copies, since the caller's references may be gone when it runs. With
  // the panel as context, the call is dropped if the panel is destroyed first.
  QMetaObject::invokeMethod(this, [this, frame, place, generation] {
    // A frame sent under generation 4 that arrives after ClearPreview made it 5 stops here, so it
    // cannot cover the caption again.
    if (generation != generation_.load()) return;
    frame_ = frame;
    place_ = place;
    update();
  });
}

void PreviewPanel::paintEvent(QPaintEvent* event) {
  {
    // The inner block ends this painter before QFrame::paintEvent opens its own; a widget takes
    // only one active painter at a time.
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgb(kSilver));
    if (frame_.isNull()) {
      painter.drawText(rect(), Qt::AlignCenter, caption_);
    } else {
      // The reader places the picture at 1/factor of its size, centred; what reaches
      // beyond the panel is cut.
      painter.setClipRect(rect());
      painter.drawImage(place_, frame_);
    }
  }
  QFrame::paintEvent(event);
}

// Changes the frame directly, without a queued call, so it must run on the panel's own thread.
void PreviewPanel::ClearPreview() {
  ++generation_;
  frame_ = QImage();
  place_ = QRect();
  update();
}

PictureBox::PictureBox(const QString& name, QWidget* parent) : QWidget(parent) {
  setObjectName(name);
  // Qt then no longer clears the background, so paintEvent has to cover every pixel; its white
  // fill does that.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void PictureBox::SetPicture(const QImage& picture) {
  picture_ = picture;
  update();
}

void PictureBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
  painter.drawImage(QPoint(0, 0), picture_);
  // A frame round the picture: a white wipe on the white page still shows where it is.
  painter.setPen(QColor(0x70, 0x70, 0x70));
  painter.setBrush(Qt::NoBrush);
  // A one-pixel outline reaches one pixel past the rectangle's width and height: at width 100 the
  // right edge falls on column 99, the last one.
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void PictureBox::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  emit resized(event->size());
}

LinkShape::LinkShape(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("Shape1"));
  setFixedSize(sizeHint());
}

void LinkShape::SetBrush(QColor colour) {
  if (colour == brush_) return;
  brush_ = colour;
  update();
}

void LinkShape::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(Qt::black, 1));
  painter.setBrush(brush_);
  // On a 28-pixel square the outline runs from 1.5 to 26.5, so the pen stays inside the widget.
  painter.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 6, 6);
}

FrameTrackBar::FrameTrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
  setObjectName(QStringLiteral("TrackBar1"));
  setCursor(Qt::PointingHandCursor);
  setRange(0, 0);
}

void FrameTrackBar::SetSelection(int start, int end) {
  if (start == selStart_ && end == selEnd_) return;
  selStart_ = start;
  selEnd_ = end;
  update();
}

void FrameTrackBar::paintEvent(QPaintEvent* event) {
  QSlider::paintEvent(event);
  if (selEnd_ <= selStart_ || maximum() <= minimum()) return;
  QStyleOptionSlider option;
  initStyleOption(&option);
  const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
  const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
  // The handle's centre travels only this far. With a groove of 300 from 0, a handle of 20 and a
  // range of 0 to 100, value 50 gives 0 + 10 + 140 = 150, the middle.
  const int span = groove.width() - handle.width();
  const auto x = [&](int value) {
    return groove.left() + handle.width() / 2 + QStyle::sliderPositionFromValue(minimum(), maximum(), value, span);
  };
  QPainter painter(this);
  // Both corners belong to the QRect, so the bar is three rows high and leaves the bottom row
  // free.
  painter.fillRect(QRect(QPoint(x(selStart_), height() - 4), QPoint(x(selEnd_), height() - 2)), QColor(0, 0, 160));
}

}  // namespace zantor::plusapp
