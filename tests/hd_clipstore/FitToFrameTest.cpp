#include <gtest/gtest.h>

#include <QImage>

#include <optional>
#include <sstream>
#include <ostream>
#include <string>
#include <vector>

#include "Pictures.h"
#include "hd_clipstore/FrameConversion.h"

namespace zantor {
namespace {

using hd::MediaKind;
using testing::FilledPicture;
using testing::PaintedPicture;

// Every source pixel names its own position, so each pixel of the fitted picture tells
// where it came from; black (no marker bit) means "from nowhere".
QRgb PositionColour(int x, int y) { return qRgb(x & 0xFF, y & 0xFF, 0x80 | ((x >> 8) << 3) | (y >> 8)); }

struct Origin {
  int x, y;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> OriginOf(QRgb c) {
  if (c == qRgb(0, 0, 0)) return std::nullopt;
  if ((qBlue(c) & 0x80) == 0) return Origin{-1, -1};  // neither black nor a source pixel
  return Origin{qRed(c) | (((qBlue(c) >> 3) & 7) << 8), qGreen(c) | ((qBlue(c) & 7) << 8)};
}

// Rows of the doubled frame: source row r goes to row t and again to t + 2, with t running
// 0, 1, 4, 5, 8, 9, ...
std::vector<int> DoubledRowSources(int height) {
  std::vector<int> rows(2 * height, -1);
  int t = 0;
  for (int r = 0; r < height; ++r) {
    rows[t] = r;
    if (t + 2 < 2 * height) rows[t + 2] = r;
    t += (t % 2 == 1) ? 3 : 1;
  }
  return rows;
}

enum class Placement { Doubled, TopLeft };

struct FitCase {
  std::string name;
  int width, height;
  MediaKind kind;
  QImage::Format format;
  Placement placement;
  int left;  // Doubled: x of doubled column 0 in the picture
  int crop;  // Doubled: doubled rows cut off the top
};
void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class FitToFrameTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitToFrameTest, EveryPixelComesFromWhereTheDeviceExpectsIt) {
  const FitCase& c = GetParam();
  QImage source = PaintedPicture(c.width, c.height, PositionColour);
  if (c.format != QImage::Format_RGB32) source = source.convertToFormat(c.format);
  QImage working;
  FitToFrame(working, source, c.kind);
  ASSERT_EQ(working.size(), QSize(1920, 1080));
  ASSERT_EQ(working.format(), QImage::Format_RGB32);

  const std::vector<int> doubledRows = DoubledRowSources(c.height);
  int wrong = 0;
  std::ostringstream first;
  for (int y = 0; y < 1080; ++y) {
    for (int x = 0; x < 1920; ++x) {
      std::optional<Origin> expected;
      if (c.placement == Placement::TopLeft) {
        if (x < c.width && y < c.height) expected = Origin{x, y};
      } else {
        const int u = x - c.left;
        if (u >= 0 && u < 2 * c.width) expected = Origin{u / 2, doubledRows[y + c.crop]};
      }
      const std::optional<Origin> got = OriginOf(working.pixel(x, y));
      if (got != expected && wrong++ == 0) {
        first << "(" << x << ", " << y << "): expected "
              << (expected ? std::to_string(expected->x) + "," + std::to_string(expected->y) : "black")
              << ", got " << (got ? std::to_string(got->x) + "," + std::to_string(got->y) : "black");
      }
    }
  }
  EXPECT_EQ(wrong, 0) << first.str();
}

INSTANTIATE_TEST_SUITE_P(
    Sources, FitToFrameTest,
    ::testing::Values(
        // Doubles to exactly 1920 × 1080, then sits 30 pixels left: 30 columns cut on the
        // left, a black stripe of 30 on the right.
        FitCase{"Quarter960x540ShiftedLeft", 960, 540, MediaKind::Clip, QImage::Format_RGB32, Placement::Doubled, -30, 0},
        // 1440 × 1152: 36 doubled rows off the top and bottom, placed at x = 210.
        FitCase{"Pal720x576CroppedAt210", 720, 576, MediaKind::SuperWipe, QImage::Format_RGB32, Placement::Doubled, 210, 36},
        // 2560 × 1440: wider than the frame, cut on both sides and cropped 180 rows.
        FitCase{"Hd1280x720DoubledPastTheEdges", 1280, 720, MediaKind::Clip, QImage::Format_RGB32, Placement::Doubled, -350, 180},
        FitCase{"FullSizeUnchanged", 1920, 1080, MediaKind::Clip, QImage::Format_RGB32, Placement::TopLeft, 0, 0},
        FitCase{"FullSizeOtherPixelFormat", 1920, 1080, MediaKind::Clip, QImage::Format_RGB888, Placement::TopLeft, 0, 0},
        FitCase{"LogoStaysTopLeftOnBlack", 200, 100, MediaKind::Logo, QImage::Format_RGB32, Placement::TopLeft, 0, 0},
        FitCase{"Pal720x576LogoIsNotDoubled", 720, 576, MediaKind::Logo, QImage::Format_ARGB32, Placement::TopLeft, 0, 0}),
    [](const ::testing::TestParamInfo<FitCase>& info) { return info.param.name; });

TEST(FitToFrame, ShortSourceIsStretchedToAllLines) {
  // 640 × 480 doubles to 1280 × 960: centred at 320, 30 left = 290, stretched to 1080 rows.
  QImage working;
  FitToFrame(working, PaintedPicture(640, 480, PositionColour), MediaKind::Clip);
  EXPECT_EQ(OriginOf(working.pixel(290, 0)), (Origin{0, 0}));
  EXPECT_EQ(OriginOf(working.pixel(1569, 0)), (Origin{639, 0}));
  EXPECT_EQ(OriginOf(working.pixel(290, 1079)), (Origin{0, 479}));
  EXPECT_EQ(OriginOf(working.pixel(289, 500)), std::nullopt);
  EXPECT_EQ(OriginOf(working.pixel(1570, 500)), std::nullopt);
  for (int y = 0; y < 1080; ++y) {
    ASSERT_TRUE(OriginOf(working.pixel(960, y)).has_value()) << "row " << y << " left black";
  }
}

TEST(FitToFrame, ReusedWorkingPictureKeepsNothingOfThePreviousFrame) {
  QImage working;
  FitToFrame(working, FilledPicture(1920, 1080, qRgb(255, 255, 255)), MediaKind::Clip);
  FitToFrame(working, FilledPicture(200, 100, qRgb(255, 0, 0)), MediaKind::Logo);
  EXPECT_EQ(working.pixel(199, 99), qRgb(255, 0, 0));
  EXPECT_EQ(working.pixel(200, 0), qRgb(0, 0, 0));
  EXPECT_EQ(working.pixel(1919, 1079), qRgb(0, 0, 0));
}

TEST(FitToFrame, NullFrameGivesBlackPicture) {
  QImage working = FilledPicture(1920, 1080, qRgb(9, 9, 9));
  FitToFrame(working, QImage(), MediaKind::Clip);
  ASSERT_EQ(working.size(), QSize(1920, 1080));
  EXPECT_EQ(working, FilledPicture(1920, 1080, qRgb(0, 0, 0)));
}

}  // namespace
}  // namespace zantor
