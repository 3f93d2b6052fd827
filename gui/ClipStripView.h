#pragma once
// The clip strip as widgets: `PaintBox1`, which only paints the strip's canvas, and
// `ScrollBar1` below it, which mirrors the strip's scroll model (Min 0, Max = Count). Mouse
// presses and moves on the paint box are passed to the owner as signals; the owner decides
// (link state, cue) and calls the strip.
#include <QScrollBar>
#include <QWidget>

#include <memory>

#include "stripview/TScrollBase.h"

namespace zantor::gui {

class ClipStripView : public QWidget {
  Q_OBJECT

 public:
  // The strip takes `paintBoxSize` as its view once; the paint box is that high and as wide
  // as the widget (the canvas is cut at its right edge). Entries
  // 110 pixels wide, side by side.
  ClipStripView(QSize paintBoxSize, strip::Variant variant, QWidget* parent = nullptr);
  ~ClipStripView() override;

  strip::TScrollBase& Strip() { return *strip_; }
  QWidget* PaintBox() const;
  QScrollBar* ScrollBar() const { return scrollBar_; }

  // Left button -> Toggle, right button -> Select, at a point of the paint box.
  strip::ClipEntry* ClickAt(Qt::MouseButton button, QPoint at);
  // Zantor_HD: hand-point cursor over an entry, default cursor elsewhere.
  void SetHandCursorOverEntries(bool on) { handCursor_ = on; }

 signals:
  void paintBoxPressed(Qt::MouseButton button, QPoint at);
  void paintBoxMoved(QPoint at);

 private:
  class PaintArea;
  void SyncScrollBar();
  void PaintBoxMoved(QPoint at);

  std::unique_ptr<strip::TScrollBase> strip_;
  PaintArea* paintBox_;
  QScrollBar* scrollBar_;
  bool handCursor_ = false;
  bool syncing_ = false;
};

}  // namespace zantor::gui
