// The reduced live preview: its place in the panel for each program's reduction factor,
// and the frames it is shown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/MediaController.h"
#include "media/MediaFixtures.h"

namespace zantor {
namespace {

using testing::MediaFile;
using testing::MediaFixtures;
using testing::ReadFrameNumber;
namespace files = testing::files;

// Checks how far the live preview is reduced, where it sits in its box and which pictures reach
// it. The reduction factor is tested directly as a function, while placement is tested through a
// sink that records what the reader shows. Opening, a successful seek and a reposition each feed
// that sink, so the tests read its last entry after each step.
struct FactorRow {
  int pictureWidth, boxWidth, factor;
};

// The factor is the whole-number quotient of the two widths, raised to the next even number and
// never below 2. A box width of zero or less also yields 2, so no division by it may take place.
TEST(EvenPreviewFactor, PictureOverBoxRaisedToEven) {
  const std::vector<FactorRow> rows = {
      {1920, 300, 6},  // even, kept
      {1920, 2000, 2}, // 0, then 1, then 2
      {720, 200, 4},   // 3 raised to 4
      {1920, 1920, 2}, // 1 raised to 2
      {1920, 250, 8},  // 7 raised to 8
      {320, 0, 2},     // a box without width
      {320, -5, 2},
  };
  for (const FactorRow& row : rows) {
    EXPECT_EQ(EvenPreviewFactor(row.pictureWidth, row.boxWidth), row.factor)
        << row.pictureWidth << " in " << row.boxWidth;
  }
}

// Records what the reader shows.
class RecordingSink : public PreviewSink {
 public:
  void ShowPreview(const QImage& frame, const QRect& place) override {
    // Keeps a QImage that shares its pixels with the reader's, so a later picture drawn over the
    // same memory would show up in the stored frames.
    frames.push_back(frame);
    places.push_back(place);
  }
  std::vector<QImage> frames;
  std::vector<QRect> places;
};

struct PlaceRow {
  const char* name;
  MediaController::Variant variant;
  MediaFile file;
  int boxWidth, boxHeight;
  QRect place;  // left, top, width, height
};

void PrintTo(const PlaceRow& row, std::ostream* os) { *os << row.name; }

class PreviewPlaceTest : public ::testing::TestWithParam<PlaceRow> {};

TEST_P(PreviewPlaceTest, CentredAtTheReducedSizeAndFedEachCaughtFrame) {
  const PlaceRow& row = GetParam();
  // Declared before the reader, so it is destroyed after it and the pointer passed to Open stays
  // valid for the reader's whole life.
  RecordingSink sink;
  MediaController reader(row.variant);
  ASSERT_TRUE(reader.Open(MediaFixtures::Get().Make(row.file), &sink, row.boxWidth, row.boxHeight));
  EXPECT_EQ(reader.PreviewRect(), row.place);
  // Must be an ASSERT: calling back() on an empty vector is undefined.
  ASSERT_FALSE(sink.places.empty());
  EXPECT_EQ(sink.places.back(), row.place);
  EXPECT_EQ(ReadFrameNumber(sink.frames.back()), 0) << "opening shows frame 0";

  ASSERT_TRUE(reader.SeekFrame(5, 0));
  // The seek alone delivers this picture to the sink; no grab has happened yet.
  EXPECT_EQ(ReadFrameNumber(sink.frames.back()), 5);
  ASSERT_TRUE(reader.SeekFrame(6, 0));
  EXPECT_EQ(ReadFrameNumber(sink.frames.back()), 6);
  EXPECT_EQ(ReadFrameNumber(sink.frames[sink.frames.size() - 2]), 5) << "a shown frame stays as it was";
  // The count is remembered because the last picture alone could not tell a refused seek from one
  // that showed frame 6 a second time.
  const std::size_t shown = sink.frames.size();
  EXPECT_FALSE(reader.SeekFrame(reader.FrameCount() + 1, 0));
  EXPECT_EQ(sink.frames.size(), shown) << "nothing caught, nothing shown";

  // The grabbed picture is the one the preview shows.
  QImage grabbed;
  ASSERT_TRUE(reader.GrabFrame(grabbed));
  EXPECT_EQ(grabbed, sink.frames.back());
}

// The margin is worked out at full size and then divided by the factor. For HD with 720x576 in
// 200x150 that gives left ((1200 - 720) / 2) / 6 = 40 and top ((900 - 576) / 2) / 6 = 27. A
// picture wider than the box gets a negative left edge.
INSTANTIATE_TEST_SUITE_P(
    Places, PreviewPlaceTest,
    ::testing::Values(
        // HD: always 1/6.  left = ((300*6 - 1920)/2)/6 = -10, top = ((200*6 - 1080)/2)/6 = 10
        PlaceRow{"Hd1080In300x200", MediaController::Variant::kHd, files::Mjpeg1080(), 300, 200, QRect(-10, 10, 320, 180)},
        PlaceRow{"Hd720x576In200x150", MediaController::Variant::kHd, files::MjpegMono(), 200, 150, QRect(40, 27, 120, 96)},
        // Plus: 1920 / 300 = 6
        PlaceRow{"Plus1080In300x200", MediaController::Variant::kPlus, files::Mjpeg1080(), 300, 200, QRect(-10, 10, 320, 180)},
        // Plus: 720 / 200 = 3, raised to 4: left ((800 - 720)/2)/4 = 10, top ((600 - 576)/2)/4 = 3
        PlaceRow{"Plus720x576In200x150", MediaController::Variant::kPlus, files::MjpegMono(), 200, 150, QRect(10, 3, 180, 144)},
        // Plus: 320 / 2000 = 0 -> 1 -> 2
        PlaceRow{"Plus320x240In2000x1200", MediaController::Variant::kPlus, files::Mpeg4Cd(), 2000, 1200, QRect(920, 540, 160, 120)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PreviewReposition, PlusPlacesAgainForTheNewBoxHdKeepsItsFactor) {
  struct Row {
    MediaController::Variant variant;
    QRect place;
  };
  // 720x576 in a 400x300 box: Plus 720 / 400 = 1 -> 2; HD 6.
  for (const Row& row : {Row{MediaController::Variant::kPlus, QRect(20, 6, 360, 288)},
                         Row{MediaController::Variant::kHd, QRect(140, 102, 120, 96)}}) {
    RecordingSink sink;
    MediaController reader(row.variant);
    ASSERT_TRUE(reader.Open(MediaFixtures::Get().Make(files::MjpegMono()), &sink, 200, 150));
    ASSERT_TRUE(reader.SeekFrame(3, 0));
    // Repositioning shows the held frame again without a seek. Plus now uses factor 2, so left is
    // ((800 - 720) / 2) / 2 = 20; HD stays at 6, so left is ((2400 - 720) / 2) / 6 = 140.
    ASSERT_TRUE(reader.Reposition(400, 300));
    EXPECT_EQ(sink.places.back(), row.place);
    EXPECT_EQ(ReadFrameNumber(sink.frames.back()), 3) << "placed again with the frame it holds";
  }
}

// Without an open file there is no picture size to reduce or centre, so the call must report
// failure.
TEST(PreviewReposition, NeedsAPictureSize) {
  MediaController reader(MediaController::Variant::kPlus);
  EXPECT_FALSE(reader.Reposition(200, 150));
}

}  // namespace
}  // namespace zantor
