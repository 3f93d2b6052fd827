#include <gtest/gtest.h>

#include <QImage>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "Pictures.h"
#include "hd_clipstore/FrameConversion.h"

namespace zantor {
namespace {

using hd::MediaKind;
using testing::FilledPicture;

constexpr std::size_t kSlot = 16384;
constexpr std::size_t kThumbBytes = 12960;

std::vector<std::uint8_t> MarkedArea() { return std::vector<std::uint8_t>(100 * kSlot, testing::kUntouched); }

std::uint16_t PixelAt(const std::vector<std::uint8_t>& area, int index, int x, int y) {
  const std::size_t at = index * kSlot + y * 180 + x * 2;
  return static_cast<std::uint16_t>(area[at] | (area[at + 1] << 8));
}

struct ColourCase {
  std::string name;
  QRgb colour;
  std::uint16_t pixel;  // 5-6-5
};
void PrintTo(const ColourCase& c, std::ostream* os) { *os << c.name; }

class ThumbnailColourTest : public ::testing::TestWithParam<ColourCase> {};

TEST_P(ThumbnailColourTest, EveryPixelIs565OfTheColour) {
  const ColourCase& c = GetParam();
  std::vector<std::uint8_t> area = MarkedArea();
  ASSERT_TRUE(MakeThumbnail(FilledPicture(1920, 1080, c.colour), 7, MediaKind::Clip, QSize(720, 576), area));
  for (int y = 0; y < 72; ++y) {
    for (int x = 0; x < 90; ++x) ASSERT_EQ(PixelAt(area, 7, x, y), c.pixel) << x << ", " << y;
  }
  // Only the 12960 bytes of this clip's slot change.
  for (std::size_t i = 0; i < area.size(); ++i) {
    if (i >= 7 * kSlot && i < 7 * kSlot + kThumbBytes) continue;
    ASSERT_EQ(area[i], testing::kUntouched) << "byte " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Colours, ThumbnailColourTest,
    ::testing::Values(ColourCase{"Red", qRgb(255, 0, 0), 0xF800}, ColourCase{"Green", qRgb(0, 255, 0), 0x07E0},
                      ColourCase{"Blue", qRgb(0, 0, 255), 0x001F},
                      ColourCase{"LowestStepOfEach", qRgb(8, 4, 8), 0x0821},
                      ColourCase{"BelowTheLowestStep", qRgb(7, 3, 7), 0x0000},
                      ColourCase{"Mixed", qRgb(200, 100, 50), (25 << 11) | (25 << 5) | 6}),
    [](const ::testing::TestParamInfo<ColourCase>& info) { return info.param.name; });

// Blue picture with a red 300 × 200 corner, as a small logo leaves it after fitting.
QImage LogoPicture() {
  QImage picture = FilledPicture(1920, 1080, qRgb(0, 0, 255));
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 300; ++x) picture.setPixel(x, y, qRgb(255, 0, 0));
  }
  return picture;
}

TEST(MakeThumbnail, LogoUsesOnlyTheFillSourceArea) {
  std::vector<std::uint8_t> area = MarkedArea();
  ASSERT_TRUE(MakeThumbnail(LogoPicture(), 0, MediaKind::Logo, QSize(300, 200), area));
  for (int y = 0; y < 72; ++y) {
    for (int x = 0; x < 90; ++x) ASSERT_EQ(PixelAt(area, 0, x, y), 0xF800) << x << ", " << y;
  }
}

TEST(MakeThumbnail, ClipUsesTheWholePicture) {
  std::vector<std::uint8_t> area = MarkedArea();
  ASSERT_TRUE(MakeThumbnail(LogoPicture(), 99, MediaKind::Clip, QSize(300, 200), area));
  EXPECT_EQ(PixelAt(area, 99, 0, 0), 0xF800);
  EXPECT_EQ(PixelAt(area, 99, 89, 71), 0x001F);
  EXPECT_EQ(PixelAt(area, 99, 45, 36), 0x001F);
}

TEST(MakeThumbnail, RefusesBadIndexShortAreaAndNullPicture) {
  const QImage picture = FilledPicture(1920, 1080, qRgb(1, 2, 3));
  std::vector<std::uint8_t> area = MarkedArea();
  EXPECT_FALSE(MakeThumbnail(picture, -1, MediaKind::Clip, QSize(), area));
  EXPECT_FALSE(MakeThumbnail(picture, 100, MediaKind::Clip, QSize(), area));
  EXPECT_FALSE(MakeThumbnail(QImage(), 0, MediaKind::Clip, QSize(), area));
  std::vector<std::uint8_t> shortArea(5 * kSlot + kThumbBytes - 1, testing::kUntouched);
  EXPECT_FALSE(MakeThumbnail(picture, 5, MediaKind::Clip, QSize(), shortArea));
  EXPECT_EQ(area, MarkedArea());
  EXPECT_EQ(shortArea, std::vector<std::uint8_t>(5 * kSlot + kThumbBytes - 1, testing::kUntouched));
}

TEST(ThumbnailFrameIndex, IsTheMiddleFrameAndFrameZeroForOneFrame) {
  const std::vector<std::pair<int, int>> rows{{1, 0}, {2, 1}, {3, 1}, {100, 50}, {101, 50}};
  for (const auto& [frames, index] : rows) EXPECT_EQ(ThumbnailFrameIndex(frames), index) << frames << " frames";
}

}  // namespace
}  // namespace zantor
