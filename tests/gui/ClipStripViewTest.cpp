// The strip widget: it paints the strip's canvas, its scroll bar follows the strip, and
// presses reach the owner.
#include <gtest/gtest.h>

#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include "gui/ClipStripView.h"
#include "gui/WidgetTesting.h"

namespace zantor::gui {
namespace {


// Feeds a strip widget seven solid-coloured pictures, works it through its scroll bar and
// simulated mouse events, and judges the result by grabbed pixels and by the strip's own state.
// The fixture fills and shows the view before each test. Entry i has green 30 * i, so one pixel
// tells which entry is painted there.
constexpr QSize kPaintBox(500, 130);

QImage Solid(QRgb colour) {
  QImage picture(90, 72, QImage::Format_RGB32);
  picture.fill(colour);
  return picture;
}

class StripViewFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 7; ++i) view_.Strip().AddEntry(Solid(qRgb(0, 30 * i, 200)), i, 10);
    view_.show();
    // A failed ASSERT in SetUp skips the test body, so no test sends events to a window that never
    // came up.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view_));
  }
  QImage PaintBoxPixels() { return view_.PaintBox()->grab().toImage(); }
  ClipStripView view_{kPaintBox, strip::Variant::Hd};
};

TEST_F(StripViewFixture, ControlsCarryTheirNames) {
  EXPECT_EQ(view_.findChild<QWidget*>("PaintBox1"), view_.PaintBox());
  EXPECT_EQ(view_.findChild<QScrollBar*>("ScrollBar1"), view_.ScrollBar());
  EXPECT_GE(view_.PaintBox()->width(), kPaintBox.width());
}

TEST_F(StripViewFixture, PaintBoxShowsTheCanvas) {
  const QImage shown = PaintBoxPixels();
  EXPECT_EQ(shown.pixel(5, 60), qRgb(255, 255, 255));
  // Entries start at x = 16 and repeat every 110 pixels, so x = 56 and x = 166 lie 40 pixels into
  // entries 0 and 1.
  EXPECT_EQ(shown.pixel(16 + 40, 60), qRgb(0, 0, 200));
  EXPECT_EQ(shown.pixel(16 + 110 + 40, 60), qRgb(0, 30, 200));
}

TEST_F(StripViewFixture, ScrollBarFollowsTheStripAndScrollsIt) {
  EXPECT_EQ(view_.ScrollBar()->minimum(), 0);
  // The end is the entry count, 7 and not 6: at 7 even the last entry is scrolled away and only
  // white remains.
  EXPECT_EQ(view_.ScrollBar()->maximum(), 7);
  view_.ScrollBar()->setValue(2);
  EXPECT_EQ(view_.Strip().ScrollPosition(), 2);
  EXPECT_EQ(PaintBoxPixels().pixel(16 + 40, 60), qRgb(0, 60, 200));
  view_.ScrollBar()->setValue(7);
  EXPECT_EQ(PaintBoxPixels().pixel(16 + 40, 60), qRgb(255, 255, 255));
  view_.Strip().Clear();
  EXPECT_EQ(view_.ScrollBar()->maximum(), 0);
  EXPECT_EQ(view_.ScrollBar()->value(), 0);
}

TEST_F(StripViewFixture, PressesReachTheOwnerWhoClicksTheStrip) {
  QSignalSpy pressed(&view_, &ClipStripView::paintBoxPressed);
  QObject::connect(&view_, &ClipStripView::paintBoxPressed,
                   [this](Qt::MouseButton b, QPoint at) { view_.ClickAt(b, at); });
  QTest::mouseClick(view_.PaintBox(), Qt::LeftButton, {}, QPoint(130, 50));  // (130 - 16) / 110 = entry 1
  ASSERT_EQ(pressed.count(), 1);
  EXPECT_EQ(pressed[0][1].toPoint(), QPoint(130, 50));
  EXPECT_EQ(view_.Strip().SelectedIndex(), 1);
  EXPECT_EQ(PaintBoxPixels().pixel(16 + 110, 60), qRgb(0, 0, 0));  // outline painted
  QTest::mouseClick(view_.PaintBox(), Qt::LeftButton, {}, QPoint(130, 50));
  EXPECT_EQ(view_.Strip().SelectedIndex(), -1);
  // x = 240 gives (240 - 16) / 110 = entry 2. Unlike the left button above, a second right press
  // keeps the selection.
  QTest::mouseClick(view_.PaintBox(), Qt::RightButton, {}, QPoint(240, 50));
  QTest::mouseClick(view_.PaintBox(), Qt::RightButton, {}, QPoint(240, 50));
  EXPECT_EQ(view_.Strip().SelectedIndex(), 2);
  EXPECT_EQ(view_.ClickAt(Qt::MiddleButton, QPoint(5, 5)), nullptr);
}

TEST_F(StripViewFixture, HandCursorOverEntriesWhenAsked) {
  view_.SetHandCursorOverEntries(true);
  view_.Strip().SetScrollPosition(5);  // entries 5 and 6 visible, then nothing
  QTest::mouseMove(view_.PaintBox(), QPoint(50, 50));
  EXPECT_EQ(view_.PaintBox()->cursor().shape(), Qt::PointingHandCursor);
  // (300 - 16) / 110 is slot 2, which at position 5 would be entry 7, one past the last.
  QTest::mouseMove(view_.PaintBox(), QPoint(300, 50));
  EXPECT_EQ(view_.PaintBox()->cursor().shape(), Qt::ArrowCursor);
}

}  // namespace
}  // namespace zantor::gui
