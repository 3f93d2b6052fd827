#pragma once
// The flash block map of both windows as one widget: one cell per block, coloured by the
// station, laid over the whole widget whatever its size. Cells scale with the widget; the
// grid between them is drawn only where a cell keeps at least three pixels of its colour,
// so the grid never hides what a block holds. The free-space hint is the tooltip.
//
// MapGrid is the geometry alone (no widgets), so it can be checked at any size.
#include <QImage>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <span>
#include <vector>

namespace zantor::gui {

struct MapGrid {
  QSize area;
  int columns = 0;
  int rows = 0;
  int cells = 0;

  // The pixels of cell `index` (row-major), grid line included; empty outside the grid.
  QRect Cell(int index) const;
  // The cell under a point of the area, or -1.
  int IndexAt(QPoint at) const;
  // Grid lines between columns, between rows: only where cells are 4 pixels or more.
  bool ColumnLines() const;
  bool RowLines() const;
  // The part of a cell that shows its colour (the cell less its grid line).
  QRect Face(int index) const;
};

// A grid of fixed shape (Zantor_HD: 256 columns by 64 rows) stretched over `area`.
MapGrid FixedGrid(QSize area, int columns, int rows);
// `cells` blocks in the squarest cells that fill `area` (Zantor_Plus: 4096 blocks).
MapGrid FittedGrid(QSize area, int cells);

// The picture of a grid: each cell's face in its colour, grid lines in `lineColour`, the
// rest (cells beyond the last block) in `background`.
QImage DrawMap(const MapGrid& grid, std::span<const QRgb> colours, QRgb lineColour, QRgb background);

class BlockMapView final : public QWidget {
  Q_OBJECT

 public:
  enum class Shape { Fixed, Fitted };
  BlockMapView(const QString& name, QWidget* parent);

  // Fixed: `columns` x (cells / columns); Fitted: columns chosen for the widget's size.
  void SetCells(std::vector<QRgb> colours, Shape shape, int columns = 0);
  void SetFreeSpaceHint(const QString& hint) { setToolTip(hint); }
  const MapGrid& Grid() const { return grid_; }
  // What is painted, at the widget's size.
  const QImage& Picture() const { return picture_; }

  QSize sizeHint() const override { return {600, 120}; }
  QSize minimumSizeHint() const override { return {256, 64}; }

 signals:
  // A press on the map: the block under it (-1 beside the blocks) and where it was.
  void pressed(Qt::MouseButton button, int block, QPoint at);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void Relayout();

  std::vector<QRgb> colours_;
  Shape shape_ = Shape::Fitted;
  int columns_ = 0;
  MapGrid grid_;
  QImage picture_;
};

}  // namespace zantor::gui
