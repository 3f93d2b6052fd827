/*
 * Converts pictures of known colours into 90 × 72 thumbnails of 16-bit pixels and checks the bytes
 * that land in a flash slot, then the frame number chosen for a clip's thumbnail. Slots start out
 * full of a marker byte, so writes past the picture show, and PixelAt reads single pixels back.
 * One test writes through the slots of a ChipLayout instead and reads back through its whole
 * thumbnail area.
 */
#include <gtest/gtest.h>

#include <QImage>

#include <array>
#include <cstdint>
#include <span>
#include <ostream>
#include <string>
#include <vector>

#include "Pictures.h"
#include "FakeFlashPages.h"
#include "hd_clipstore/ChipLayout.h"
#include "hd_clipstore/FrameConversion.h"

namespace zantor {
namespace {

using hd::MediaKind;
using testing::FilledPicture;

constexpr std::size_t kSlot = 16384;
// 90 × 72 pixels of 2 bytes each, which leaves 3424 bytes of the slot unused.
constexpr std::size_t kThumbBytes = 12960;
using Slot = std::array<std::uint8_t, kSlot>;

Slot MarkedSlot() {
  Slot slot;
  slot.fill(testing::kUntouched);
  return slot;
}

// Rows follow each other every 180 bytes, low byte first: pixel (89, 71) is at 71 * 180 + 178 =
// 12958, the last two bytes of the picture.
std::uint16_t PixelAt(std::span<const std::uint8_t> slot, int x, int y) {
  const std::size_t at = static_cast<std::size_t>(y * 180 + x * 2);
  return static_cast<std::uint16_t>(slot[at] | (slot[at + 1] << 8));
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
  Slot slot = MarkedSlot();
  ASSERT_TRUE(MakeThumbnail(FilledPicture(1920, 1080, c.colour), MediaKind::Clip, QSize(720, 576), slot));
  for (int y = 0; y < 72; ++y) {
    for (int x = 0; x < 90; ++x) ASSERT_EQ(PixelAt(slot, x, y), c.pixel) << x << ", " << y;
  }
  // Only the 12960 bytes of the picture change.
  for (std::size_t i = kThumbBytes; i < slot.size(); ++i) ASSERT_EQ(slot[i], testing::kUntouched) << "byte " << i;
}

// Low bits are cut off, not rounded: 200 >> 3 = 25, 100 >> 2 = 25 and 50 >> 3 = 6, while 7, 3, 7
// all fall to 0. Case names become part of the test names, so they must be unique and without
// spaces.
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

// All red means that no blue from beyond the 300 × 200 area was sampled or blended in at its
// edges.
TEST(MakeThumbnail, LogoUsesOnlyTheFillSourceArea) {
  Slot slot = MarkedSlot();
  ASSERT_TRUE(MakeThumbnail(LogoPicture(), MediaKind::Logo, QSize(300, 200), slot));
  for (int y = 0; y < 72; ++y) {
    for (int x = 0; x < 90; ++x) ASSERT_EQ(PixelAt(slot, x, y), 0xF800) << x << ", " << y;
  }
}

TEST(MakeThumbnail, ClipUsesTheWholePicture) {
  Slot slot = MarkedSlot();
  ASSERT_TRUE(MakeThumbnail(LogoPicture(), MediaKind::Clip, QSize(300, 200), slot));
  EXPECT_EQ(PixelAt(slot, 0, 0), 0xF800);
  EXPECT_EQ(PixelAt(slot, 89, 71), 0x001F);
  // Scaled from the full picture, the red corner covers only about 14 × 13 pixels, so the centre
  // is blue although 300 × 200 is passed here too.
  EXPECT_EQ(PixelAt(slot, 45, 36), 0x001F);
}

TEST(MakeThumbnail, RefusesANullPicture) {
  Slot slot = MarkedSlot();
  EXPECT_FALSE(MakeThumbnail(QImage(), MediaKind::Clip, QSize(), slot));
  EXPECT_EQ(slot, MarkedSlot());
}

// The layout's slot of any clip index takes the thumbnail, which lands at that index's
// place in the area the system area stores.
TEST(MakeThumbnail, FillsTheLayoutsSlotOfEveryIndex) {
  testing::FakeFlashPages pages;
  hd::ChipLayout layout(pages);
  for (const int index : {0, 1, 57, 99}) {
    ASSERT_TRUE(MakeThumbnail(FilledPicture(1920, 1080, qRgb(255, 0, 0)), MediaKind::Clip, QSize(720, 576),
                              layout.Thumbnail(index)))
        << "index " << index;
    const auto area = layout.ThumbnailArea();
    // Slots must lie back to back in index order: index 57 starts at 57 * 16384 = 933888.
    EXPECT_EQ(PixelAt(area.subspan(static_cast<std::size_t>(index) * kSlot), 45, 36), 0xF800) << "index " << index;
  }
}

TEST(ThumbnailFrameIndex, IsTheMiddleFrameAndFrameZeroForOneFrame) {
  const std::vector<std::pair<int, int>> rows{{1, 0}, {2, 1}, {3, 1}, {100, 50}, {101, 50}};
  for (const auto& [frames, index] : rows) EXPECT_EQ(ThumbnailFrameIndex(frames), index) << frames << " frames";
}

}  // namespace
}  // namespace zantor
