#include "gui/ClipStripView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace zantor::gui {

// Paints the canvas at (0, 0) and white beyond it; forwards the mouse.
class ClipStripView::PaintArea : public QWidget {
 public:
  PaintArea(ClipStripView& owner, QSize size) : QWidget(&owner), owner_(owner) {
    setObjectName(QStringLiteral("PaintBox1"));
    // As high as the strip's view; a narrower window cuts the canvas at the right while the
    // scroll bar below stays whole.
    setMinimumHeight(size.height());
    hint_ = size;
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgb(strip::TScrollBase::kBackColor));
    painter.drawImage(QPoint(0, 0), owner_.strip_->Canvas());
  }
  void mousePressEvent(QMouseEvent* event) override {
    emit owner_.paintBoxPressed(event->button(), event->position().toPoint());
  }
  void mouseMoveEvent(QMouseEvent* event) override { owner_.PaintBoxMoved(event->position().toPoint()); }
  QSize sizeHint() const override { return hint_; }

 private:
  ClipStripView& owner_;
  QSize hint_;
};

ClipStripView::ClipStripView(QSize paintBoxSize, strip::Variant variant, QWidget* parent)
    : QWidget(parent),
      strip_(std::make_unique<strip::TScrollBase>(paintBoxSize, strip::TScrollBase::kStripEntryWidth,
                                                  strip::Orientation::Horizontal, variant)) {
  setObjectName(QStringLiteral("ClipStrip"));
  paintBox_ = new PaintArea(*this, paintBoxSize);
  scrollBar_ = new QScrollBar(Qt::Horizontal, this);
  scrollBar_->setObjectName(QStringLiteral("ScrollBar1"));
  scrollBar_->setRange(0, 0);
  scrollBar_->setPageStep(1);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(paintBox_, 1);
  layout->addWidget(scrollBar_);

  strip_->SetRedrawHandler([this] {
    SyncScrollBar();
    paintBox_->update();
  });
  connect(scrollBar_, &QScrollBar::valueChanged, this, [this](int value) {
    if (syncing_) return;
    strip_->SetScrollPosition(value);
    strip_->Draw();
  });
}

ClipStripView::~ClipStripView() = default;

// Defined here because PaintArea is incomplete in the header, where its conversion to QWidget
// would not compile.
QWidget* ClipStripView::PaintBox() const { return paintBox_; }

void ClipStripView::SyncScrollBar() {
  // Changing the bar emits valueChanged. With the bar at 9 and a new maximum of 5, setRange clamps
  // to 5 and emits; unguarded, that 5 would overwrite the strip's position before setValue reads
  // it.
  syncing_ = true;
  scrollBar_->setRange(0, strip_->ScrollMax());
  scrollBar_->setValue(strip_->ScrollPosition());
  syncing_ = false;
}

strip::ClipEntry* ClipStripView::ClickAt(Qt::MouseButton button, QPoint at) {
  if (button != Qt::LeftButton && button != Qt::RightButton) return nullptr;
  return strip_->ClickAt(at.x(), at.y(), button == Qt::LeftButton ? strip::ClickMode::Toggle : strip::ClickMode::Select);
}

void ClipStripView::PaintBoxMoved(QPoint at) {
  if (handCursor_) {
    if (strip_->EntryAt(at.x(), at.y()) != nullptr)
      paintBox_->setCursor(Qt::PointingHandCursor);
    else
      paintBox_->unsetCursor();
  }
  emit paintBoxMoved(at);
}

}  // namespace zantor::gui
