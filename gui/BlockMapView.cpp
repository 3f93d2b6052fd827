#include "gui/BlockMapView.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace zantor::gui {
namespace {

// A cell narrower than this shows no grid line on that side: a line would leave less than
// three pixels of colour.
constexpr int kSmallestLinedCell = 4;
constexpr QRgb kLine = 0xFFC0C0C0;        // silver
constexpr QRgb kBackground = 0xFFE8E8E8;  // past the last block

// Edge k of n equal parts of `length` pixels.
int Edge(int k, int n, int length) { return n > 0 ? static_cast<int>(static_cast<long long>(k) * length / n) : 0; }

}  // namespace

QRect MapGrid::Cell(int index) const {
  if (index < 0 || index >= cells || columns <= 0 || rows <= 0) return {};
  const int c = index % columns;
  const int r = index / columns;
  const int left = Edge(c, columns, area.width());
  const int top = Edge(r, rows, area.height());
  return QRect(QPoint(left, top), QPoint(Edge(c + 1, columns, area.width()) - 1, Edge(r + 1, rows, area.height()) - 1));
}

int MapGrid::IndexAt(QPoint at) const {
  if (columns <= 0 || rows <= 0 || at.x() < 0 || at.y() < 0 || at.x() >= area.width() || at.y() >= area.height())
    return -1;
  // The column whose edges hold x: edges are floor(k W / n), so k = floor((x + 1) n / W)
  // may overshoot by one; step back while the edge lies beyond x.
  int c = static_cast<int>((static_cast<long long>(at.x()) + 1) * columns / area.width());
  while (c > 0 && Edge(c, columns, area.width()) > at.x()) --c;
  int r = static_cast<int>((static_cast<long long>(at.y()) + 1) * rows / area.height());
  while (r > 0 && Edge(r, rows, area.height()) > at.y()) --r;
  c = std::min(c, columns - 1);
  r = std::min(r, rows - 1);
  const int index = r * columns + c;
  return index < cells ? index : -1;
}

bool MapGrid::ColumnLines() const { return columns > 0 && area.width() / columns >= kSmallestLinedCell; }
bool MapGrid::RowLines() const { return rows > 0 && area.height() / rows >= kSmallestLinedCell; }

QRect MapGrid::Face(int index) const {
  QRect cell = Cell(index);
  if (cell.isEmpty()) return cell;
  // The line runs along the cell's right and bottom edge.
  if (ColumnLines()) cell.setRight(cell.right() - 1);
  if (RowLines()) cell.setBottom(cell.bottom() - 1);
  return cell;
}

MapGrid FixedGrid(QSize area, int columns, int rows) {
  if (area.isEmpty() || columns <= 0 || rows <= 0) return {area, 0, 0, 0};
  return {area, columns, rows, columns * rows};
}

MapGrid FittedGrid(QSize area, int cells) {
  if (area.isEmpty() || cells <= 0) return {area, 0, 0, 0};
  // The column count whose cells' shorter side is longest; among equals the squarer.
  int bestColumns = 1;
  double bestShort = -1;
  double bestSquare = 0;
  for (int c = 1; c <= std::min(cells, area.width()); ++c) {
    const int r = (cells + c - 1) / c;
    if (r > area.height()) continue;
    const double w = static_cast<double>(area.width()) / c;
    const double h = static_cast<double>(area.height()) / r;
    const double shorter = std::min(w, h);
    const double square = shorter / std::max(w, h);
    if (shorter > bestShort + 1e-9 || (shorter > bestShort - 1e-9 && square > bestSquare)) {
      bestColumns = c;
      bestShort = shorter;
      bestSquare = square;
    }
  }
  if (bestShort < 0) {
    // Fewer pixels than blocks: one block per pixel at least shows the colours it can.
    bestColumns = std::min(cells, area.width());
  }
  const int rows = (cells + bestColumns - 1) / bestColumns;
  return {area, bestColumns, rows, cells};
}

QImage DrawMap(const MapGrid& grid, std::span<const QRgb> colours, QRgb lineColour, QRgb background) {
  if (grid.area.isEmpty()) return {};
  QImage picture(grid.area, QImage::Format_RGB32);
  picture.fill(background);
  if (grid.columns <= 0) return picture;
  QPainter painter(&picture);
  const int cells = std::min<int>(grid.cells, static_cast<int>(colours.size()));
  for (int i = 0; i < cells; ++i) {
    const QRect cell = grid.Cell(i);
    if (cell.isEmpty()) continue;
    painter.fillRect(cell, QColor::fromRgb(lineColour));
    painter.fillRect(grid.Face(i), QColor::fromRgb(colours[static_cast<std::size_t>(i)]));
  }
  return picture;
}

BlockMapView::BlockMapView(const QString& name, QWidget* parent) : QWidget(parent) {
  setObjectName(name);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void BlockMapView::SetCells(std::vector<QRgb> colours, Shape shape, int columns) {
  colours_ = std::move(colours);
  shape_ = shape;
  columns_ = columns;
  Relayout();
}

void BlockMapView::Relayout() {
  const int cells = static_cast<int>(colours_.size());
  if (shape_ == Shape::Fixed && columns_ > 0)
    grid_ = FixedGrid(size(), columns_, (cells + columns_ - 1) / columns_);
  else
    grid_ = FittedGrid(size(), cells);
  picture_ = DrawMap(grid_, colours_, kLine, cells > 0 ? kBackground : 0xFFFFFFFF);
  update();
}

void BlockMapView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
  painter.drawImage(QPoint(0, 0), picture_);
}

void BlockMapView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Relayout();
}

void BlockMapView::mousePressEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  emit pressed(event->button(), grid_.IndexAt(at), at);
}

}  // namespace zantor::gui
