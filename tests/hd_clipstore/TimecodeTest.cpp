/*
 * Checks the conversion of a frame number to timecode text from a table, then the stamping of that
 * text into a picture by counting pixel colours inside and outside its box. Only the stamping
 * tests need the application object, which their fixture creates once for the whole suite.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>

#include <memory>
#include <string>
#include <vector>

#include "Pictures.h"
#include "hd_clipstore/FrameConversion.h"

namespace zantor {
namespace {

// 90061 is one hour (90000 frames) plus 61 frames, so 2 seconds and 11 frames. 9000000 is exactly
// 100 hours and wraps to zero; a negative frame also gives zeros.
TEST(TimecodeText, CountsAt25FramesPerSecondWithHoursModulo100) {
  const std::vector<std::pair<int, std::string>> rows{
      {0, "00:00:00:00"},       {24, "00:00:00:24"},      {25, "00:00:01:00"},
      {1500, "00:01:00:00"},    {90000, "01:00:00:00"},   {90061, "01:00:02:11"},
      {8999999, "99:59:59:24"}, {9000000, "00:00:00:00"}, {-5, "00:00:00:00"}};
  for (const auto& [frame, text] : rows) EXPECT_EQ(TimecodeText(frame), text) << "frame " << frame;
}

// Text needs a font database, which needs a QGuiApplication (offscreen in these tests).
class StampTimecodeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Qt reads the platform when the application is constructed, so this comes first; a value
    // already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (QCoreApplication::instance() == nullptr) app_ = std::make_unique<QGuiApplication>(argc_, argv_);
  }
  static void TearDownTestSuite() { app_.reset(); }

  // QGuiApplication keeps references to argc and argv, so they must outlive it.
  static inline int argc_ = 1;
  static inline char name_[] = "hd_clipstore_tests";
  static inline char* argv_[] = {name_, nullptr};
  static inline std::unique_ptr<QGuiApplication> app_;
};

TEST_F(StampTimecodeTest, WhiteTextOnBlackAtItsCornerAndNothingElse) {
  const QRgb grey = qRgb(100, 100, 100);
  QImage picture = testing::FilledPicture(1920, 1080, grey);
  ASSERT_TRUE(StampTimecode(picture, 90061));

  int white = 0, black = 0, changedOutside = 0;
  for (int y = 0; y < 1080; ++y) {
    for (int x = 0; x < 1920; ++x) {
      const QRgb c = picture.pixel(x, y);
      const bool inCorner = x >= 50 && x < 400 && y >= 40 && y < 90;
      if (!inCorner) {
        changedOutside += c != grey;
        continue;
      }
      // Blended shades at the edges of the letters count as neither white nor black.
      white += c == qRgb(255, 255, 255);
      black += c == qRgb(0, 0, 0);
    }
  }
  EXPECT_EQ(changedOutside, 0);
  EXPECT_GT(white, 50);   // eleven characters of text
  EXPECT_GT(black, white);  // on a black box
  // The box starts exactly at (50, 40): its left and upper neighbours keep the grey.
  EXPECT_EQ(picture.pixel(50, 40), qRgb(0, 0, 0));
  EXPECT_EQ(picture.pixel(49, 40), grey);
  EXPECT_EQ(picture.pixel(50, 39), grey);
}

TEST_F(StampTimecodeTest, NullPictureIsRefused) {
  QImage none;
  EXPECT_FALSE(StampTimecode(none, 0));
}

}  // namespace
}  // namespace zantor
