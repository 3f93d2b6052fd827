// The block map's geometry: cells fill the area at any size, the point under a press finds
// its cell, grid lines only where a cell keeps three pixels of colour; the drawn picture
// shows every block's colour.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include <set>

#include "gui/BlockMapView.h"
#include "gui/WidgetTesting.h"

namespace zantor::gui {
namespace {

struct GridCase {
  const char* name;
  QSize area;
  bool fixed;   // 256 x 64 (Zantor_HD) or fitted to 4096 blocks (Zantor_Plus)
  bool columnLines, rowLines;
};

class MapGridTest : public ::testing::TestWithParam<GridCase> {};

MapGrid Make(const GridCase& c) { return c.fixed ? FixedGrid(c.area, 256, 64) : FittedGrid(c.area, 4096); }

TEST_P(MapGridTest, CellsTileTheAreaAndPressesFindThem) {
  const GridCase& c = GetParam();
  const MapGrid grid = Make(c);
  ASSERT_GT(grid.columns, 0);
  EXPECT_EQ(grid.ColumnLines(), c.columnLines);
  EXPECT_EQ(grid.RowLines(), c.rowLines);
  // Every pixel of the area up to the last block belongs to exactly the cell IndexAt names.
  for (int y = 0; y < c.area.height(); ++y)
    for (int x = 0; x < c.area.width(); ++x) {
      const int index = grid.IndexAt({x, y});
      if (index < 0) {
        // Only past the last block of a fitted grid's last row.
        ASSERT_FALSE(c.fixed) << x << "," << y;
        ASSERT_GE(y, grid.Cell((grid.rows - 1) * grid.columns).top());
        continue;
      }
      ASSERT_TRUE(grid.Cell(index).contains(x, y)) << x << "," << y << " -> " << index;
    }
  EXPECT_EQ(grid.Cell(grid.columns - 1).right(), c.area.width() - 1) << "the cells reach the right edge";
  EXPECT_EQ(grid.Cell(grid.cells - 1).bottom(), c.area.height() - 1) << "and the bottom";
  EXPECT_EQ(grid.IndexAt({-1, 0}), -1);
  EXPECT_EQ(grid.IndexAt({c.area.width(), 0}), -1);
  for (int i = 0; i < grid.cells; ++i) {
    const QRect face = grid.Face(i);
    ASSERT_FALSE(face.isEmpty()) << i;
    if (grid.ColumnLines()) ASSERT_GE(face.width(), 3) << i;
    if (grid.RowLines()) ASSERT_GE(face.height(), 3) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, MapGridTest,
    ::testing::Values(GridCase{"HdDesigned", QSize(1025, 129), true, true, false},
                      GridCase{"HdSmallest", QSize(634, 86), true, false, false},
                      GridCase{"HdFullHd", QSize(1536, 364), true, true, true},
                      GridCase{"PlusDesigned", QSize(1109, 160), false, true, true},
                      GridCase{"PlusSmall", QSize(800, 90), false, true, true},
                      GridCase{"PlusTiny", QSize(400, 60), false, false, false},
                      GridCase{"PlusFullHd", QSize(1900, 420), false, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MapGrid, FittedCellsAreNearSquareAndLeaveNoEmptyRow) {
  for (const QSize area : {QSize(1109, 160), QSize(1000, 60), QSize(1900, 420), QSize(300, 300)}) {
    const MapGrid grid = FittedGrid(area, 4096);
    EXPECT_GE(grid.columns * grid.rows, 4096);
    EXPECT_LT((grid.rows - 1) * grid.columns, 4096) << area.width() << "x" << area.height();
    const QRect cell = grid.Cell(0);
    EXPECT_LE(std::max(cell.width(), cell.height()), 2 * std::min(cell.width(), cell.height()) + 1)
        << area.width() << "x" << area.height();
  }
}

TEST(BlockMapView, PaintsEveryColourAndReportsTheBlockPressed) {
  BlockMapView view(QStringLiteral("Image3"), nullptr);
  view.resize(1025, 129);
  std::vector<QRgb> colours(256 * 64, 0xFFFFFFFF);
  colours[0] = 0xFF008000;
  colours[300] = 0xFF0000FF;
  colours[16383] = 0xFFFFCC00;
  view.SetCells(colours, BlockMapView::Shape::Fixed, 256);
  for (const int block : {0, 300, 16383})
    EXPECT_EQ(view.Picture().pixel(view.Grid().Face(block).center()), colours[static_cast<std::size_t>(block)]) << block;
  view.SetFreeSpaceHint(QStringLiteral("99% (8100 frames free)"));
  EXPECT_EQ(view.toolTip(), "99% (8100 frames free)");
  QSignalSpy pressed(&view, &BlockMapView::pressed);
  view.show();
  QTest::mouseClick(&view, Qt::LeftButton, {}, view.Grid().Face(300).center());
  ASSERT_EQ(pressed.count(), 1);
  EXPECT_EQ(pressed[0][1].toInt(), 300);
  // Resized: the same blocks at their new places.
  view.resize(1900, 400);
  EXPECT_EQ(view.Grid().area, QSize(1900, 400));
  EXPECT_EQ(view.Picture().pixel(view.Grid().Face(300).center()), 0xFF0000FFu);
}

}  // namespace
}  // namespace zantor::gui
