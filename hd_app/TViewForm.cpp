/*
 * Builds a fixed-size dialog around the picture of a ClipViewer and turns slider moves and the
 * popup command into calls on it. Run binds this window's progress bar, opens the clip and takes
 * the slider's range from it, so it has to come before any browsing. From then on a slider move
 * reaches TrackBar1Change, which sets the viewer's position and schedules a repaint, and the
 * picture widget fetches the viewer's current image when it paints. The viewer is closed when the
 * dialog is destroyed, not when Run returns.
 */
#include "hd_app/TViewForm.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>

#include <algorithm>

namespace zantor::hdapp {
namespace {

constexpr int kSpacing = 12;
constexpr int kTrackBarHeight = 32;
constexpr int kMemoHeight = 64;
constexpr int kViewProgressHeight = 18;
// Ticks closer than this run together into a bar; the step between them grows instead.
constexpr int kSmallestTickSpacing = 4;
constexpr int kTickLength = 4;

// `TrackBar1` with its tick marks on both sides, one per frame while they stay apart. The
// window's style sheet draws groove and handle but no ticks, so they are drawn here.
class TickedTrackBar final : public QSlider {
 public:
  explicit TickedTrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) { setTickPosition(TicksBothSides); }

  // Frames between two ticks: 1 while that leaves them apart, else the smallest step that does.
  int TickStep() const {
    const int frames = maximum() - minimum();
    // An empty range has no spacing to work out, and dividing by zero frames below would crash.
    if (frames <= 0) return 1;
    const int span = std::max(1, Groove().width());
    // The division rounds down, so the step grows until the whole-pixel spacing reaches 4. With a
    // 960 pixel groove and 1000 frames, step 4 gives 3840 / 1000 = 3 and step 5 gives 4800 / 1000
    // = 4, so 5 is taken. The cap at the frame count ends the search on a very narrow groove.
    int step = 1;
    while (span * step / frames < kSmallestTickSpacing && step < frames) ++step;
    return step;
  }
  // The x of the tick of `frame`, at the handle's centre for that frame.
  int TickX(int frame) const {
    const QRect groove = Groove();
    const int handle = HandleWidth();
    // The handle's left edge travels the groove width less the handle, and half a handle more
    // gives its centre. With a groove of 960 from x 0 and a handle of 20, the first frame is at 10
    // and the last at 950.
    return groove.left() + handle / 2 +
           QStyle::sliderPositionFromValue(minimum(), maximum(), frame, groove.width() - handle);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    // The base class paints first, so the ticks land on top of the styled groove and handle.
    QSlider::paintEvent(event);
    QPainter painter(this);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    const int step = TickStep();
    for (int frame = minimum(); frame <= maximum(); frame += step) {
      const int x = TickX(frame);
      painter.drawLine(x, 0, x, kTickLength - 1);
      painter.drawLine(x, height() - kTickLength, x, height() - 1);
    }
    // The loop misses the last frame when the step does not divide the range. For 0 to 1003 with
    // step 5 it stops at 1000, and this adds the tick at 1003.
    if ((maximum() - minimum()) % step != 0) {
      const int x = TickX(maximum());
      painter.drawLine(x, 0, x, kTickLength - 1);
      painter.drawLine(x, height() - kTickLength, x, height() - 1);
    }
  }

 private:
  QRect Groove() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
  }
  int HandleWidth() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this).width();
  }
};

}  // namespace

// `Image1`: paints the viewer's picture; its popup menu is `PopupMenu1`.
class TViewForm::Picture : public QWidget {
 public:
  Picture(TViewForm& owner, QSize size) : QWidget(&owner), owner_(owner) {
    setObjectName(QStringLiteral("Image1"));
    setFixedSize(size);
    // Qt does not clear the background for this widget, so the image has to cover all of it. That
    // is why the widget is fixed to the viewer's picture size.
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), owner_.viewer_->Picture());
  }
  void contextMenuEvent(QContextMenuEvent* event) override { owner_.popupMenu1_->popup(event->globalPos()); }

 private:
  TViewForm& owner_;
};

// The viewer is made in the initializer list because its picture size drives the whole layout,
// each control being placed from the one above it.
TViewForm::TViewForm(gui::QtOperator& op, const hd::ReadBackFile& file, hd::WhatMedia medium, QWidget* parent)
    : QDialog(parent), op_(op), viewer_(std::make_unique<viewer::ClipViewer>(op, file.tag, medium, file.path)) {
  setObjectName(QStringLiteral("ViewForm"));
  setWindowTitle(QString::fromStdString(file.caption));
  setModal(true);

  const QSize picture = viewer_->PictureSize();
  image1_ = new Picture(*this, picture);
  image1_->move(kSpacing, 3);

  trackBar1_ = new TickedTrackBar(this);
  trackBar1_->setObjectName(QStringLiteral("TrackBar1"));
  // QRect::bottom() is the last row inside, hence the + 1 before each gap. A picture 540 high at y
  // 3 ends at row 542, so the track bar starts at 549.
  trackBar1_->setGeometry(kSpacing, image1_->geometry().bottom() + 1 + 6, picture.width(), kTrackBarHeight);
  connect(trackBar1_, &QSlider::valueChanged, this, [this](int position) { TrackBar1Change(position); });

  label1_ = new QLabel(QStringLiteral("0"), this);
  label1_->setObjectName(QStringLiteral("Label1"));
  QFont bold = label1_->font();
  bold.setBold(true);
  label1_->setFont(bold);
  // Navy on a light plate, readable on the dark style too.
  label1_->setStyleSheet(QStringLiteral("color: #000080; background-color: #d8f3f6; border-radius: 3px; padding: 0 3px;"));
  const QRect track = trackBar1_->geometry();
  label1_->setGeometry(track.right() + 1 + 3, track.center().y() - 10, 40, 20);

  memo1_ = new QPlainTextEdit(this);
  memo1_->setObjectName(QStringLiteral("Memo1"));
  memo1_->setReadOnly(true);
  memo1_->setGeometry(kSpacing, track.bottom() + 1 + kSpacing, picture.width() + kSpacing, kMemoHeight);

  // The extra 60 hold the left margin of 12, the gap of 3 and the frame label of 40, leaving 5 at
  // the right edge.
  const int width = picture.width() + 60;
  const int height = memo1_->geometry().bottom() + 1 + 72;
  // What the last "Save video..." did, above the progress bar.
  saved_ = new QLabel(this);
  saved_->setObjectName(QStringLiteral("SavedLabel"));
  saved_->setGeometry(kSpacing, memo1_->geometry().bottom() + 1 + 8, width - 2 * kSpacing, 22);
  progressBar1_ = new QProgressBar(this);
  progressBar1_->setObjectName(QStringLiteral("ProgressBar1"));
  progressBar1_->setTextVisible(false);
  progressBar1_->setGeometry(0, height - kViewProgressHeight, width, kViewProgressHeight);
  setFixedSize(width, height);

  popupMenu1_ = new QMenu(this);
  popupMenu1_->setObjectName(QStringLiteral("PopupMenu1"));
  QAction* save = popupMenu1_->addAction(QStringLiteral("Save video..."));
  save->setObjectName(QStringLiteral("CreateAVI1"));
  connect(save, &QAction::triggered, this, [this] { CreateAVI1Click(); });
}

TViewForm::~TViewForm() { viewer_->Close(); }

int TViewForm::Run() {
  // A QPointer turns null if that bar is destroyed while the dialog runs, so no dangling pointer
  // is bound again afterwards.
  QPointer<QProgressBar> previous = op_.ProgressBar();
  op_.BindProgressBar(progressBar1_);
  viewer_->Show();
  memo1_->setPlainText(QString::fromStdString(viewer_->Comment()));
  trackBar1_->setRange(0, std::max(0, viewer_->Maximum()));
  // A slider already at 0 emits no valueChanged here, so the label and the picture are refreshed
  // by hand below.
  trackBar1_->setValue(0);
  label1_->setText(QStringLiteral("0"));
  image1_->update();
  const int result = op_.RunModal(*this);
  op_.BindProgressBar(previous);
  return result;
}

void TViewForm::TrackBar1Change(int position) {
  label1_->setText(QString::number(position));
  // The position has to be set before the repaint runs, as the picture widget keeps no image of
  // its own.
  viewer_->SetPosition(position);
  image1_->update();
}

void TViewForm::CreateAVI1Click() {
  // Cleared first, so a save that does not end as Saved leaves no message from an earlier one.
  saved_->clear();
  const viewer::ExportResult result = viewer_->SaveVideo();
  if (result == viewer::ExportResult::Saved)
    saved_->setText(QStringLiteral("Video saved: ") + QString::fromStdString(viewer_->LastVideoPath().string()));
  image1_->update();
}

}  // namespace zantor::hdapp
