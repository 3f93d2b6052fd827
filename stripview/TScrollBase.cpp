/*
 * Draws a scrolling strip of clip pictures onto a canvas of fixed size. AddEntry renders a picture
 * into the slot vector, whose first count_ slots are in use; Draw copies the pictures from
 * scrollPosition_ onwards, and PositionAt turns a point back into an entry with the same margin
 * and step. AddEntry, Clear and a ClickAt that hits an entry redraw by themselves, while RemoveAt,
 * SelectByKey and SetScrollPosition leave the call of Draw to the owner.
 */
#include "stripview/TScrollBase.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <string>

namespace zantor::strip {
namespace {

// Pictures are made for 96 dots per inch, the screens the captions were sized for.
inline constexpr int kDotsPerMeter96 = 3780;
inline constexpr int kCaptionPointSize = 10;

QFont CaptionFont() {
  QFont font(QStringLiteral("Arial"));
  font.setPointSize(kCaptionPointSize);
  return font;
}

// The resolution fixes the pixel size of text given in points: 10 points at 96 dots per inch are
// about 13 pixels. The fill is needed because a new QImage holds uninitialised pixels.
QImage NewPicture(int width, int height) {
  QImage picture(std::max(width, 0), std::max(height, 0), QImage::Format_RGB32);
  picture.setDotsPerMeterX(kDotsPerMeter96);
  picture.setDotsPerMeterY(kDotsPerMeter96);
  picture.fill(TScrollBase::kBackColor);
  return picture;
}

QString KindText(ClipKind kind) {
  switch (kind) {
    case ClipKind::Clip: return QStringLiteral("Clip");
    case ClipKind::SuperWipe: return QStringLiteral("Super wipe");
    case ClipKind::Logo: return QStringLiteral("Logo");
  }
  return {};
}

// Rows of (x0, y0) - (x1, y1), right and bottom edges exclusive.
void FillRect(QImage& image, int x0, int y0, int x1, int y1, QRgb colour) {
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, image.width());
  y1 = std::min(y1, image.height());
  for (int y = y0; y < y1; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    // Clipping can leave x0 to the right of x1, as when Draw blanks from 346 on a canvas 300 wide;
    // taking the smaller one makes the range empty.
    std::fill(row + std::min(x0, x1), row + x1, colour);
  }
}

}  // namespace

TScrollBase::TScrollBase(QSize viewSize, int size, Orientation orientation, Variant variant)
    : entries_(kInitialCapacity),
      viewWidth_(viewSize.width()),
      viewHeight_(viewSize.height()),
      entryWidth_(orientation == Orientation::Vertical ? viewSize.width() : size),
      entryHeight_(orientation == Orientation::Vertical ? size : viewSize.height()),
      orientation_(orientation),
      variant_(variant),
      canvas_(NewPicture(viewSize.width(), viewSize.height())) {}

QImage TScrollBase::RenderEntry(const QImage& source, int key, int frameCount, ClipKind kind, int partner) const {
  QImage picture = NewPicture(entryWidth_, entryHeight_);
  const int bottom = orientation_ == Orientation::Vertical ? entryHeight_ - kMargin : entryHeight_ - 2 * kMargin;
  // QRect includes its bottom right point, hence the -1: an entry 110 wide gets its picture in
  // columns 16 to 93.
  const QRect target(QPoint(kMargin, kMargin), QPoint(entryWidth_ - kMargin - 1, bottom - 1));
  QPainter painter(&picture);
  if (!source.isNull() && target.isValid()) painter.drawImage(target, source);

  painter.setFont(CaptionFont());
  painter.setPen(QColor::fromRgb(kCaptionColor));
  painter.setBrush(Qt::NoBrush);
  const QFontMetrics metrics(painter.font(), &picture);
  auto line = [&](const QString& text, int y) {
    const int x = (entryWidth_ - metrics.horizontalAdvance(text)) / 2;
    painter.drawText(QPoint(x, y + metrics.ascent()), text);
  };
  const bool hd = variant_ == Variant::Hd;
  QString number = QString::number(key + 1);
  if (hd && kind == ClipKind::SuperWipe) number += QStringLiteral(" (") + QString::number(partner + 1) + QStringLiteral(")");
  line(number, 0);
  line(QString::number(frameCount) + QStringLiteral(" frame") + (frameCount > 1 ? QStringLiteral("s") : QString()),
       entryHeight_ - 2 * kMargin);
  if (hd) line(KindText(kind), entryHeight_ - kMargin);
  return picture;
}

void TScrollBase::AddEntry(const QImage& source, int key, int frameCount, ClipKind kind, int partner) {
  if (count_ >= Capacity()) {
    // Growing copies the entries into new slots and leaves every mark cleared.
    for (ClipEntry& e : entries_) e.Selected = 0;
    // The slots may move here, so entry pointers handed out earlier are no longer valid.
    entries_.resize(static_cast<std::size_t>(count_) + 1);
  }
  ClipEntry& slot = entries_[static_cast<std::size_t>(count_)];
  slot.Selected = 0;
  slot.Key = key;
  slot.Picture = RenderEntry(source, key, frameCount, kind, partner);
  ++count_;
  SetScrollMax(count_);
  Draw();
}

void TScrollBase::Draw() {
  const bool vertical = orientation_ == Orientation::Vertical;
  const int view = vertical ? viewHeight_ : viewWidth_;
  const int step = vertical ? entryHeight_ : entryWidth_;
  // Rounds up so that a picture cut by the far edge is drawn too: a view of 300 with a step of 110
  // gives 3.
  const int visible = step > 0 ? std::min((view + step - 1) / step, count_) : 0;

  if (vertical)
    FillRect(canvas_, 0, 0, viewWidth_, kMargin, kBackColor);
  else
    FillRect(canvas_, 0, 0, kMargin, viewHeight_, kBackColor);
  int at = kMargin;
  {
    // The painter has its own block because it must end before FillRect writes to the canvas
    // pixels directly.
    QPainter painter(&canvas_);
    painter.setPen(Qt::black);
    painter.setBrush(Qt::NoBrush);
    for (int i = 0; i < visible; ++i) {
      const int position = scrollPosition_ + i;
      // The scroll position may equal count_, and then no picture is drawn.
      if (position >= count_) break;
      const ClipEntry& e = entries_[static_cast<std::size_t>(position)];
      if (vertical) {
        if (e.Selected) {
          QImage inverted = e.Picture;  // white XOR picture
          inverted.invertPixels();
          painter.drawImage(QPoint(0, at), inverted);
        } else {
          painter.drawImage(QPoint(0, at), e.Picture);
        }
      } else {
        painter.drawImage(QPoint(at, 0), e.Picture);
        // The outline reaches one pixel beyond the width and height given to drawRect, so the -1
        // keeps it inside the entry.
        if (e.Selected) painter.drawRect(QRect(at, 0, entryWidth_ - 1, entryHeight_ - 1));
      }
      at += step;
    }
  }
  if (vertical)
    FillRect(canvas_, 0, at, viewWidth_, viewHeight_, kBackColor);
  else
    FillRect(canvas_, at, 0, viewWidth_, viewHeight_, kBackColor);
  if (redraw_) redraw_();
}

int TScrollBase::PositionAt(int x, int y) const {
  const bool vertical = orientation_ == Orientation::Vertical;
  const int step = vertical ? entryHeight_ : entryWidth_;
  const int coordinate = vertical ? y : x;
  // The pictures start after the leading margin; a press hits the picture under it, and
  // the blank margin itself belongs to no entry.
  if (step <= 0 || coordinate < kMargin) return -1;
  // The result may lie past the last entry, so callers check it against count_. With a step of 110
  // and scroll position 2, x = 130 gives 114 / 110 + 2 = 3.
  return (coordinate - kMargin) / step + scrollPosition_;
}

// Stopping at the first mark is enough because ClickAt and SelectByKey clear the old mark before
// they set a new one.
void TScrollBase::ClearSelection() {
  for (ClipEntry& e : entries_) {
    if (e.Selected) {
      e.Selected = 0;
      return;
    }
  }
}

ClipEntry* TScrollBase::ClickAt(int x, int y, ClickMode mode) {
  // Read before the clearing, which would lose it. Toggle leaves the entry unmarked if it was the
  // selected one, yet still returns it.
  const int previous = SelectedIndex();
  ClearSelection();
  const int position = PositionAt(x, y);
  if (position < 0 || position >= count_) return nullptr;
  ClipEntry& e = entries_[static_cast<std::size_t>(position)];
  if (mode == ClickMode::Select || position != previous) e.Selected = 1;
  Draw();
  return &e;
}

const ClipEntry* TScrollBase::EntryAt(int x, int y) const {
  const int position = PositionAt(x, y);
  if (position < 0 || position >= count_) return nullptr;
  return &entries_[static_cast<std::size_t>(position)];
}

int TScrollBase::SelectedIndex() const {
  for (int i = 0; i < count_; ++i)
    if (entries_[static_cast<std::size_t>(i)].Selected) return i;
  return -1;
}

ClipEntry* TScrollBase::SelectByKey(int key) {
  ClearSelection();
  ClipEntry* e = FindByKey(key);
  if (e != nullptr) e->Selected = 1;
  return e;
}

ClipEntry* TScrollBase::FindByKey(int key) {
  for (int i = 0; i < count_; ++i)
    if (entries_[static_cast<std::size_t>(i)].Key == key) return &entries_[static_cast<std::size_t>(i)];
  return nullptr;
}

// Closes the gap by moving the later entries down one slot, which drops a mark on the removed
// entry or on one behind it; a mark before position stays. Capacity does not shrink.
void TScrollBase::RemoveAt(int position) {
  if (position < 0 || position >= count_) return;
  for (int j = position; j < count_ - 1; ++j) {
    ClipEntry& e = entries_[static_cast<std::size_t>(j)];
    const ClipEntry& next = entries_[static_cast<std::size_t>(j) + 1];
    e.Picture = next.Picture;
    e.Selected = 0;
    e.Key = next.Key;
  }
  ClipEntry& last = entries_[static_cast<std::size_t>(count_) - 1];
  last.Picture = QImage();
  last.Selected = 0;
  last.Key = -1;
  --count_;
  SetScrollMax(count_);
}

void TScrollBase::Clear() {
  while (count_ > 0) RemoveAt(0);
  Draw();
}

void TScrollBase::SetScrollMax(int max) {
  scrollMax_ = std::max(max, 0);
  // A removal can leave the position past the end: at 5 with five entries, it moves to 4.
  scrollPosition_ = std::min(scrollPosition_, scrollMax_);
}

// std::clamp needs a lower bound not above the upper one, which SetScrollMax ensures by keeping
// scrollMax_ at 0 or more.
void TScrollBase::SetScrollPosition(int position) { scrollPosition_ = std::clamp(position, 0, scrollMax_); }

}  // namespace zantor::strip
