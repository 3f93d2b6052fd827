// The clip strip: what it draws (pixel probes on its canvas and entry pictures), which
// entry a click or a scroll position reaches, and its selection rules.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include <memory>
#include <string>
#include <vector>

#include "stripview/TScrollBase.h"

namespace zantor::strip {
namespace {

// Captions need a font database, which needs a QGuiApplication (offscreen here).
class GuiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (QCoreApplication::instance() == nullptr) app_ = std::make_unique<QGuiApplication>(argc_, argv_);
  }

  // Before the program's exit handlers: the application must go while Qt is whole.
  void TearDown() override { app_.reset(); }

 private:
  int argc_ = 1;
  char name_[16] = "stripview_tests";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QGuiApplication> app_;
};
const auto* const kGui = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

constexpr QRgb kWhite = 0xFFFFFFFF;
constexpr QRgb kRed = 0xFFFF0000;
constexpr QRgb kBlack = 0xFF000000;
constexpr int kM = TScrollBase::kMargin;
constexpr int kW = TScrollBase::kStripEntryWidth;  // 110
constexpr int kH = 120;                            // paint box height = entry height

QImage Solid(QRgb colour) {
  QImage picture(90, 72, QImage::Format_RGB32);
  picture.fill(colour);
  return picture;
}

bool IsCaptionBlue(QRgb p) { return qBlue(p) > 150 && qRed(p) < 120 && qGreen(p) < 120; }

// Columns that hold caption blue within rows [y0, y1) of the picture: (first, last), or
// (-1, -1) when none.
std::pair<int, int> BlueColumns(const QImage& picture, int y0, int y1) {
  int first = -1, last = -1;
  for (int y = y0; y < y1; ++y)
    for (int x = 0; x < picture.width(); ++x)
      if (IsCaptionBlue(picture.pixel(x, y))) {
        if (first < 0 || x < first) first = x;
        last = std::max(last, x);
      }
  return {first, last};
}
int BlueWidth(const QImage& picture, int y0, int y1) {
  const auto [first, last] = BlueColumns(picture, y0, y1);
  return first < 0 ? 0 : last - first + 1;
}

// A horizontal strip 500 pixels wide: 500 / 110 rounded up = 5 entries drawn.
std::unique_ptr<TScrollBase> Strip(int entries, Variant variant = Variant::Hd) {
  auto strip = std::make_unique<TScrollBase>(QSize(500, kH), kW, Orientation::Horizontal, variant);
  for (int i = 0; i < entries; ++i) strip->AddEntry(Solid(kRed), 10 + i, 25);
  return strip;
}

// ---- drawing -----------------------------------------------------------------------------

TEST(StripDrawing, EmptyStripIsBackgroundOnly) {
  auto strip = Strip(0);
  strip->Draw();
  const QImage& canvas = strip->Canvas();
  ASSERT_EQ(canvas.size(), QSize(500, kH));
  for (int y = 0; y < kH; y += 7)
    for (int x = 0; x < 500; x += 7) ASSERT_EQ(canvas.pixel(x, y), kWhite) << x << "," << y;
  EXPECT_EQ(strip->SelectedIndex(), -1);
  EXPECT_EQ(strip->ClickAt(5, 5, ClickMode::Toggle), nullptr);
  EXPECT_EQ(strip->ClickAt(200, 5, ClickMode::Select), nullptr);
}

TEST(StripDrawing, EntryIsTheThumbnailInItsFrameWithCaptions) {
  auto strip = Strip(1);
  const QImage& p = strip->Entry(0).Picture;
  ASSERT_EQ(p.size(), QSize(kW, kH));
  // Thumbnail stretched into (16, 16) - (94, 88).
  EXPECT_EQ(p.pixel(kM, kM + 20), kRed);
  EXPECT_EQ(p.pixel(kW - kM - 1, kH - 2 * kM - 1), kRed);
  EXPECT_EQ(p.pixel(kM - 1, kM + 20), kWhite);
  EXPECT_EQ(p.pixel(kW - kM, kM + 20), kWhite);
  // Three caption lines in blue: number at the top, frames, kind.
  EXPECT_GT(BlueWidth(p, 0, kM), 0);
  EXPECT_GT(BlueWidth(p, kH - 2 * kM, kH - kM), 0);
  EXPECT_GT(BlueWidth(p, kH - kM, kH), 0);
}

TEST(StripDrawing, PlusEntriesHaveNoKindLine) {
  auto strip = Strip(1, Variant::Plus);
  EXPECT_GT(BlueWidth(strip->Entry(0).Picture, kH - 2 * kM, kH - kM), 0);
  EXPECT_EQ(BlueWidth(strip->Entry(0).Picture, kH - kM, kH), 0);
}

TEST(StripDrawing, CaptionsAreCentredAndSayWhatTheEntryIs) {
  TScrollBase strip(QSize(500, kH), kW, Orientation::Horizontal, Variant::Hd);
  strip.AddEntry(Solid(kRed), 4, 0, ClipKind::Clip);
  strip.AddEntry(Solid(kRed), 4, 1, ClipKind::SuperWipe, 6);
  strip.AddEntry(Solid(kRed), 4, 2, ClipKind::Logo);
  strip.AddEntry(Solid(kRed), 4, 2, ClipKind::SuperWipe, 6);
  strip.AddEntry(Solid(kRed), 4, 2, ClipKind::SuperWipe, 6);
  auto top = [&](int i) { return BlueWidth(strip.Entry(i).Picture, 0, kM); };
  auto frames = [&](int i) { return BlueWidth(strip.Entry(i).Picture, kH - 2 * kM, kH - kM); };
  auto kind = [&](int i) { return BlueWidth(strip.Entry(i).Picture, kH - kM, kH); };
  // "5" against "5 (7)" for a super wipe.
  EXPECT_GT(top(1), 2 * top(0));
  // "0 frame" and "1 frame" singular, "2 frames" plural.
  EXPECT_EQ(frames(0), frames(1));
  EXPECT_GT(frames(2), frames(1));
  // "Super wipe" is longer than "Logo"; the same caption is drawn the same way.
  EXPECT_GT(kind(3), kind(2));
  EXPECT_EQ(kind(3), kind(4));
  // Centred: as much room left as right, within the truncation of (width - text) / 2.
  const auto [first, last] = BlueColumns(strip.Entry(3).Picture, kH - kM, kH);
  EXPECT_LE(std::abs(first - (kW - 1 - last)), 3);
}

TEST(StripDrawing, EntriesFollowTheLeadingMarginAndSelectionIsOutlined) {
  auto strip = Strip(3);
  const QImage& canvas = strip->Canvas();
  EXPECT_EQ(canvas.pixel(kM - 1, 50), kWhite);                  // leading margin
  EXPECT_EQ(canvas.pixel(kM + kM + 10, 50), kRed);              // entry 0's thumbnail
  EXPECT_EQ(canvas.pixel(kM + kW + kM + 10, 50), kRed);         // entry 1
  EXPECT_EQ(canvas.pixel(kM + 3 * kW + 5, 50), kWhite);         // after the last entry
  EXPECT_EQ(canvas.pixel(kM + kW, 50), kWhite);                 // entry 1's left margin
  ASSERT_NE(strip->ClickAt(kM + kW + 5, 50, ClickMode::Toggle), nullptr);  // entry 1
  EXPECT_EQ(canvas.pixel(kM + kW, 50), kBlack);
  EXPECT_EQ(canvas.pixel(kM + 2 * kW - 1, 50), kBlack);
  EXPECT_EQ(canvas.pixel(kM + kW + 40, 0), kBlack);
  EXPECT_EQ(canvas.pixel(kM + kW + 40, kH - 1), kBlack);
  EXPECT_EQ(canvas.pixel(kM, 50), kWhite);  // entry 0 not outlined
}

TEST(StripDrawing, VerticalListInvertsTheSelectedEntry) {
  TScrollBase strip(QSize(120, 400), 100, Orientation::Vertical, Variant::Plus);
  EXPECT_EQ(strip.EntryWidth(), 120);
  EXPECT_EQ(strip.EntryHeight(), 100);
  strip.AddEntry(Solid(kRed), 0, 5);
  strip.AddEntry(Solid(kRed), 1, 5);
  EXPECT_EQ(strip.Canvas().pixel(50, kM - 1), kWhite);
  EXPECT_EQ(strip.Canvas().pixel(50, kM + kM + 20), kRed);  // entry 0
  ASSERT_NE(strip.ClickAt(50, 150, ClickMode::Select), nullptr);  // (150 - 16) / 100 = entry 1
  EXPECT_EQ(strip.Canvas().pixel(50, kM + 100 + kM + 20), 0xFF00FFFFu);  // red inverted
  EXPECT_EQ(strip.Canvas().pixel(5, kM + 100 + 40), kBlack);             // white inverted
  EXPECT_EQ(strip.Canvas().pixel(50, kM + kM + 20), kRed);
}

// ---- scrolling ------------------------------------------------------------------------

TEST(StripScrolling, PositionIsTheFirstVisibleEntry) {
  TScrollBase strip(QSize(500, kH), kW, Orientation::Horizontal, Variant::Hd);
  for (int i = 0; i < 7; ++i) strip.AddEntry(Solid(qRgb(0, 20 * i, 0)), i, 1);
  EXPECT_EQ(strip.ScrollMax(), 7);  // the count, not count - 1
  strip.SetScrollPosition(2);
  strip.Draw();
  EXPECT_EQ(strip.Canvas().pixel(2 * kM + 10, 50), qRgb(0, 40, 0));
  // Five entries are drawn from x = 16; the last is cut by the edge.
  EXPECT_EQ(strip.Canvas().pixel(kM + 4 * kW + kM + 2, 50), qRgb(0, 120, 0));
  // A click counts from the first visible entry.
  EXPECT_EQ(strip.ClickAt(kM + 5, 50, ClickMode::Select)->Key, 2);
}

TEST(StripScrolling, AtItsMaximumOnlyBackgroundIsDrawn) {
  auto strip = Strip(3);
  strip->SetScrollPosition(3);
  strip->Draw();
  for (int x = 0; x < 500; x += 5) ASSERT_EQ(strip->Canvas().pixel(x, 50), kWhite) << x;
  EXPECT_EQ(strip->ClickAt(kM + 5, 50, ClickMode::Toggle), nullptr);
}

TEST(StripScrolling, PositionStaysWithinTheScrollBar) {
  auto strip = Strip(3);
  strip->SetScrollPosition(9);
  EXPECT_EQ(strip->ScrollPosition(), 3);
  strip->RemoveAt(0);
  EXPECT_EQ(strip->ScrollMax(), 2);
  EXPECT_EQ(strip->ScrollPosition(), 2);
  strip->SetScrollPosition(-4);
  EXPECT_EQ(strip->ScrollPosition(), 0);
}

// ---- clicks and selection --------------------------------------------------------------

struct ClickCase {
  const char* name;
  int preselect;  // position clicked with Select beforehand, or -1
  int x;
  ClickMode mode;
  int expectedKey;       // -1: none
  int expectedSelected;  // SelectedIndex afterwards
};

class StripClickTest : public ::testing::TestWithParam<ClickCase> {};

TEST_P(StripClickTest, ReachesTheEntryAndSetsTheSelection) {
  const ClickCase& c = GetParam();
  auto strip = Strip(3);  // keys 10, 11, 12
  if (c.preselect >= 0) strip->ClickAt(kM + c.preselect * kW + 50, 50, ClickMode::Select);
  const ClipEntry* e = strip->ClickAt(c.x, 50, c.mode);
  EXPECT_EQ(e ? e->Key : -1, c.expectedKey);
  EXPECT_EQ(strip->SelectedIndex(), c.expectedSelected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StripClickTest,
    ::testing::Values(
        ClickCase{"LeftClickSelects", -1, kM + 50, ClickMode::Toggle, 10, 0},
        ClickCase{"SecondLeftClickDeselects", 0, kM + 60, ClickMode::Toggle, 10, -1},
        ClickCase{"RightClickKeepsTheSelection", 0, kM + 60, ClickMode::Select, 10, 0},
        ClickCase{"LeftClickMovesTheSelection", 0, kM + kW + 10, ClickMode::Toggle, 11, 1},
        // The blank margin before the first picture belongs to no entry.
        ClickCase{"LeadingMarginHitsNothing", 0, 3, ClickMode::Toggle, -1, -1},
        // Entry 0 is drawn over x = 16 .. 125: every pixel of it hits entry 0, the next
        // picture's first pixel hits entry 1.
        ClickCase{"FirstPixelOfAPicture", -1, kM, ClickMode::Toggle, 10, 0},
        ClickCase{"LastMarginOfAPictureIsStillItsOwn", -1, kM + kW - 5, ClickMode::Toggle, 10, 0},
        ClickCase{"LastPixelOfAPicture", -1, kM + kW - 1, ClickMode::Select, 10, 0},
        ClickCase{"FirstPixelOfTheNextPicture", -1, kM + kW, ClickMode::Select, 11, 1},
        ClickCase{"LastPixelOfTheLastPicture", -1, kM + 3 * kW - 1, ClickMode::Select, 12, 2},
        ClickCase{"BeyondTheLastClearsTheSelection", 1, kM + 3 * kW + 5, ClickMode::Toggle, -1, -1},
        ClickCase{"RightClickBeyondTheLast", 2, 450, ClickMode::Select, -1, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StripSelection, EntryAtDoesNotTouchTheSelection) {
  auto strip = Strip(3);
  strip->ClickAt(kM + 5, 5, ClickMode::Select);
  EXPECT_EQ(strip->EntryAt(kM + kW + 1, 5)->Key, 11);
  EXPECT_EQ(strip->EntryAt(kM + kW - 1, 5)->Key, 10);  // the picture, not the next one
  EXPECT_EQ(strip->EntryAt(kM - 1, 5), nullptr);       // the leading margin
  EXPECT_EQ(strip->EntryAt(kM + 3 * kW, 5), nullptr);
  EXPECT_EQ(strip->SelectedIndex(), 0);
}

TEST(StripSelection, ByKey) {
  auto strip = Strip(3);
  strip->ClickAt(kM + 5, 5, ClickMode::Select);
  EXPECT_EQ(strip->SelectByKey(12)->Key, 12);
  EXPECT_EQ(strip->SelectedIndex(), 2);
  EXPECT_EQ(strip->SelectByKey(99), nullptr);
  EXPECT_EQ(strip->SelectedIndex(), -1);
  EXPECT_EQ(strip->FindByKey(11)->Key, 11);
  EXPECT_EQ(strip->FindByKey(-1), nullptr);  // free slots carry -1 but are not entries
}

TEST(StripSelection, NinthEntryGrowsTheSlotsAndClearsTheSelection) {
  auto strip = Strip(8);
  EXPECT_EQ(strip->Capacity(), 8);
  strip->ClickAt(kM + kW * 2 + 5, 5, ClickMode::Select);
  strip->AddEntry(Solid(kRed), 99, 1);
  EXPECT_EQ(strip->Capacity(), 9);
  EXPECT_EQ(strip->SelectedIndex(), -1);
  strip->AddEntry(Solid(kRed), 100, 1);
  EXPECT_EQ(strip->Capacity(), 10);
  EXPECT_EQ(strip->Entry(9).Key, 100);
}

TEST(StripSelection, RemoveShiftsTheEntriesDown) {
  TScrollBase strip(QSize(500, kH), kW, Orientation::Horizontal, Variant::Hd);
  for (int i = 0; i < 4; ++i) strip.AddEntry(Solid(qRgb(0, 0, 40 * i)), i, 1);
  strip.ClickAt(kM + 3 * kW + 5, 5, ClickMode::Select);
  strip.RemoveAt(1);
  ASSERT_EQ(strip.Count(), 3);
  EXPECT_EQ(strip.Entry(1).Key, 2);
  EXPECT_EQ(strip.Entry(1).Picture.pixel(50, 50), qRgb(0, 0, 80));
  EXPECT_EQ(strip.Entry(3).Key, -1);
  EXPECT_EQ(strip.SelectedIndex(), -1);  // moved entries lose their mark
  strip.RemoveAt(7);                     // not an entry: nothing happens
  strip.RemoveAt(-1);
  EXPECT_EQ(strip.Count(), 3);
  strip.Clear();
  EXPECT_EQ(strip.Count(), 0);
  EXPECT_EQ(strip.ScrollMax(), 0);
  EXPECT_EQ(strip.Canvas().pixel(2 * kM + 10, 50), kWhite);
}

TEST(StripSelection, EveryChangeAsksTheWindowToRepaint) {
  auto strip = Strip(2);
  int redraws = 0;
  strip->SetRedrawHandler([&] { ++redraws; });
  strip->AddEntry(Solid(kRed), 5, 1);
  strip->ClickAt(kM + 5, 5, ClickMode::Toggle);
  strip->ClickAt(1000, 5, ClickMode::Toggle);  // none: no redraw
  strip->Clear();
  EXPECT_EQ(redraws, 3);
}

}  // namespace
}  // namespace zantor::strip
