// Opening sources, their formats and exact length, and exact frames for every way of
// moving through a file.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "media/MediaController.h"
#include "media/MediaFixtures.h"

namespace zantor {
namespace {

using testing::MediaFile;
using testing::MediaFixtures;
using testing::Picture;
using testing::ReadFrameNumber;
namespace files = testing::files;

// Opens generated media files and checks that the reader reports the right size, length, rate and
// audio format, and returns the exact picture for an index. A table of sources drives the main
// suite, which reads the number painted into a picture, compares pixels with the tool's decode, or
// does both, as the row asks. Smaller tables cover wrapped and refused indexes, the differences
// between the two variants, and opening with no time to count frames. A seek catches a picture,
// and a grab then reads whichever picture the reader holds, so the tests check both after a
// refused seek.
struct SourceRow {
  MediaFile file;
  std::int64_t frameCount;       // exact length in frames
  bool sameAsTool;               // every picture byte for byte as the ffmpeg tool decodes it
  std::vector<int> numberShown;  // kFrameNumber only: frame -> number, when not the frame itself
};

// GoogleTest finds this overload by argument-dependent lookup and uses it in its messages; without
// it a row would be printed as raw bytes.
void PrintTo(const SourceRow& row, std::ostream* os) { *os << row.file.name; }

// GoogleTest accepts only letters, digits and underscores in a parameter name, so the dot before
// the extension becomes an underscore. Names must also stay distinct: two files differing only in
// punctuation would collide.
std::string RowName(const ::testing::TestParamInfo<SourceRow>& info) {
  std::string name = info.param.file.name;
  for (char& c : name) {
    // The cast matters because std::isalnum is undefined for a negative char.
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

// The local static is built on the first call and handed out by reference afterwards, so the rows
// do not hang on the initialisation order of globals.
const std::vector<SourceRow>& SourceRows() {
  static const std::vector<SourceRow> rows = {
      {files::Mjpeg1080(), 20, false, {}},  // (a tool decode of 1080p would take 160 MB)
      {files::Mpeg4Half(), 50, true, {}},
      {files::Ffv1Pal(), 30, true, {}},
      {files::RawLogo(), 40, true, {}},
      {files::Mpeg4Cd(), 30, true, {}},
      {files::MjpegMono(), 25, true, {}},
      {files::Mpeg4Silent(), 30, true, {}},
      {files::H264Mov(), 48, true, {}},
      {files::Mpeg4Mkv(), 36, true, {}},
      {files::Ffv1Odd(), 12, true, {}},
      // 24 pictures over 25 frames: frame 5 is an empty chunk and shows frame 4 again.
      {files::MjpegDroppedFive(), 25, false,
       {0, 1, 2, 3, 4, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24}},
  };
  return rows;
}

class SourceTest : public ::testing::TestWithParam<SourceRow> {
 protected:
  void SetUp() override {
    // Done in SetUp rather than in a constructor because ASSERT needs a function returning void; a
    // fatal failure here also keeps the test body from running without a file.
    path_ = MediaFixtures::Get().Make(GetParam().file);
    ASSERT_FALSE(path_.empty()) << "the ffmpeg tool could not make " << GetParam().file.name;
  }

  // Checks that `image` is frame `index` of the file.
  void ExpectFrame(const QImage& image, std::int64_t index) {
    const MediaFile& f = GetParam().file;
    // Format and size are settled first because the later checks read four bytes per pixel and
    // f.width pixels per row. A failed ASSERT leaves only this helper, so the calling test goes on
    // to its next frame.
    ASSERT_EQ(image.format(), QImage::Format_RGB32);
    ASSERT_EQ(image.width(), f.width);
    ASSERT_EQ(image.height(), f.height);
    if (f.picture == Picture::kFrameNumber) {
      const auto& shown = GetParam().numberShown;
      // An empty list means that frame n shows n. Otherwise the list needs an entry for each
      // frame: in the file with the empty chunk, index 5 expects 4 and index 6 expects 6 again.
      const int expected = shown.empty() ? static_cast<int>(index) : shown[static_cast<std::size_t>(index)];
      EXPECT_EQ(ReadFrameNumber(image), expected) << "frame " << index;
    }
    // For test source files this is the only check of the picture's content, since they carry no
    // frame number to read.
    if (GetParam().sameAsTool) ExpectSameAsTool(image, index);
  }

  void ExpectSameAsTool(const QImage& image, std::int64_t index) {
    const MediaFile& f = GetParam().file;
    // Decoded on first need and kept for the rest of this test; GoogleTest builds a new fixture
    // object per test, so the buffer is not shared between tests.
    if (toolFrames_.empty()) toolFrames_ = MediaFixtures::Get().ToolFrames(f);
    // The tool's frames are packed without gaps: at 320x240 a frame takes 307200 bytes, so frame 5
    // starts at byte 1536000.
    const std::size_t frameBytes = static_cast<std::size_t>(f.width) * f.height * 4;
    // Demands room up to the end of this frame, hence index + 1, so the pointer arithmetic below
    // stays inside the buffer even when the tool delivered too few frames.
    ASSERT_GE(toolFrames_.size(), (index + 1) * frameBytes);
    const std::uint8_t* expected = toolFrames_.data() + index * frameBytes;
    int wrongPixels = 0;
    for (int y = 0; y < f.height; ++y) {
      // Rows are fetched through constScanLine because a QImage may have a stride longer than its
      // pixels, while the tool's rows follow each other directly.
      const std::uint8_t* row = image.constScanLine(y);
      const std::uint8_t* want = expected + static_cast<std::size_t>(y) * f.width * 4;
      // A quick way past rows that match completely. A row differing only in its fourth bytes
      // falls through to the pixel loop and still counts no wrong pixel.
      if (std::memcmp(row, want, static_cast<std::size_t>(f.width) * 4) == 0) continue;
      for (int x = 0; x < f.width; ++x) {
        if (std::memcmp(row + 4 * x, want + 4 * x, 3) != 0) ++wrongPixels;  // the fourth byte carries nothing
      }
    }
    EXPECT_EQ(wrongPixels, 0) << "frame " << index;
  }

  std::filesystem::path path_;
  std::vector<std::uint8_t> toolFrames_;
};

TEST_P(SourceTest, OpensWithItsFormatsAndExactLength) {
  const MediaFile& f = GetParam().file;
  MediaController reader(MediaController::Variant::kPlus);
  ASSERT_TRUE(reader.IsReady());
  // The null sink opens the file without a preview; the box size is passed all the same.
  ASSERT_TRUE(reader.Open(path_, nullptr, 200, 150));
  EXPECT_EQ(reader.Width(), f.width);
  EXPECT_EQ(reader.Height(), f.height);
  EXPECT_EQ(reader.FrameCount(), GetParam().frameCount);
  EXPECT_EQ(reader.FrameRate(), 25);
  EXPECT_EQ(reader.HasAudio(), f.audioRate > 0);
  // A file without sound must report a default-constructed format, not one left over or guessed.
  const WaveFormat expected = f.audioRate > 0 ? WaveFormat::Pcm16(f.audioRate, f.audioChannels) : WaveFormat{};
  EXPECT_EQ(reader.AudioFormat(), expected);
}

// Each way through the file, with every picture checked.
struct Walk {
  const char* name;
  // Takes the length as an argument because it is known only after opening. Lambdas without
  // captures convert to this plain function pointer.
  std::vector<std::int64_t> (*frames)(std::int64_t count);
};

const Walk kWalks[] = {
    {"forward", [](std::int64_t count) {
       std::vector<std::int64_t> v;
       for (std::int64_t i = 0; i < count; ++i) v.push_back(i);
       return v;
     }},
    {"backward", [](std::int64_t count) {
       // The signed index is what ends this loop: it has to reach -1 after frame 0.
       std::vector<std::int64_t> v;
       for (std::int64_t i = count - 1; i >= 0; --i) v.push_back(i);
       return v;
     }},
    {"jumps", [](std::int64_t count) {
       // Mixes long jumps both ways with short forward runs, a repeated index and a single step
       // back. For 12 frames it gives 6, 3, 11, 0, 4, 5, 6, 1, 10, 8, 5, 5, 4, 11, 2. The fixed
       // entries need a file of at least six frames.
       return std::vector<std::int64_t>{count / 2, 3, count - 1, 0, count / 3, count / 3 + 1, count / 3 + 2,
                                        1, count - 2, 2 * count / 3, 5, 5, 4, count - 1, 2};
     }},
};

TEST_P(SourceTest, EveryWayThroughTheFileDeliversExactFrames) {
  MediaController reader(MediaController::Variant::kHd);
  ASSERT_TRUE(reader.Open(path_, nullptr, 200, 150));
  const std::int64_t count = reader.FrameCount();
  // One reader serves all the walks, so each starts where the last one ended: the backward walk
  // first asks again for the final frame the forward walk left behind.
  for (const Walk& walk : kWalks) {
    SCOPED_TRACE(walk.name);
    QImage previous;
    std::int64_t previousIndex = -1;
    for (std::int64_t index : walk.frames(count)) {
      ASSERT_TRUE(reader.SeekFrame(index, 0)) << "frame " << index;
      QImage frame;
      ASSERT_TRUE(reader.GrabFrame(frame));
      ExpectFrame(frame, index);
      // A picture handed out stays the caller's: grabbing the next one leaves it alone.
      if (previousIndex >= 0) ExpectFrame(previous, previousIndex);
      // Assigning a QImage shares its pixels instead of copying them, so if the reader drew the
      // next picture into the same memory, the second check of the previous frame would notice.
      previous = frame;
      previousIndex = index;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, SourceTest, ::testing::ValuesIn(SourceRows()), RowName);

// SeekFrame's index handling, on a file with B-frames (pictures leave the decoder out of
// file order) after the reader stands on frame 7.
struct IndexRow {
  const char* name;
  // Computed from the length at run time, so a row can say "two past the end" without fixing the
  // file's length.
  std::int64_t (*index)(std::int64_t frameCount);
  int wrap;
  bool delivered;
  int shown;  // number of the picture held afterwards
};

void PrintTo(const IndexRow& row, std::ostream* os) { *os << row.name; }

class IndexTest : public ::testing::TestWithParam<IndexRow> {};

TEST_P(IndexTest, IndexIsWrappedOrUsedUnchanged) {
  const IndexRow& row = GetParam();
  MediaController reader(MediaController::Variant::kPlus);
  ASSERT_TRUE(reader.Open(MediaFixtures::Get().Make(files::Mpeg4Half()), nullptr, 200, 150));
  // Standing on frame 7 first makes a refused seek visible: the picture held afterwards must still
  // be number 7.
  ASSERT_TRUE(reader.SeekFrame(7, 0));
  EXPECT_EQ(reader.SeekFrame(row.index(reader.FrameCount()), row.wrap), row.delivered);
  QImage frame;
  // The grab succeeds even after a refused seek, because the reader keeps the last picture it
  // caught.
  EXPECT_TRUE(reader.GrabFrame(frame));
  EXPECT_EQ(ReadFrameNumber(frame), row.shown);
}

// With 50 frames and wrap 1, index 52 becomes 2 and index 105 becomes 5. Only the value 1 wraps,
// so 2 behaves like 0, and a negative index is refused with or without wrapping.
INSTANTIATE_TEST_SUITE_P(
    Indexes, IndexTest,
    ::testing::Values(IndexRow{"WrappedPastTheEnd", [](std::int64_t n) { return n + 2; }, 1, true, 2},
                      IndexRow{"PastTheEndUnwrapped", [](std::int64_t n) { return n + 2; }, 0, false, 7},
                      IndexRow{"JustPastTheEnd", [](std::int64_t n) { return n; }, 0, false, 7},
                      IndexRow{"LastFrame", [](std::int64_t n) { return n - 1; }, 0, true, 49},
                      IndexRow{"LastFrameWrapped", [](std::int64_t n) { return n - 1; }, 1, true, 49},
                      IndexRow{"TwiceAroundWrapped", [](std::int64_t n) { return 2 * n + 5; }, 1, true, 5},
                      IndexRow{"WrapFlagTwoIsNoWrap", [](std::int64_t n) { return n + 2; }, 2, false, 7},
                      IndexRow{"Negative", [](std::int64_t) { return std::int64_t{-1}; }, 0, false, 7},
                      IndexRow{"NegativeWrapped", [](std::int64_t) { return std::int64_t{-1}; }, 1, false, 7}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MediaControllerSteps, TheFrameAfterTheLastDeliversNothingAndKeepsTheLast) {
  MediaController reader(MediaController::Variant::kHd);
  ASSERT_TRUE(reader.Open(MediaFixtures::Get().Make(files::Mpeg4Half()), nullptr, 200, 150));
  // Puts the reader on frame 49, so that the two refused seeks, to 50 and 51, have a picture to
  // leave in place.
  ASSERT_TRUE(reader.SeekFrame(reader.FrameCount() - 1, 0));
  EXPECT_FALSE(reader.SeekFrame(reader.FrameCount(), 0));
  EXPECT_FALSE(reader.SeekFrame(reader.FrameCount() + 1, 0));
  QImage frame;
  EXPECT_TRUE(reader.GrabFrame(frame));
  EXPECT_EQ(ReadFrameNumber(frame), 49);
  // And the reader still finds its way back.
  ASSERT_TRUE(reader.SeekFrame(10, 0));
  ASSERT_TRUE(reader.GrabFrame(frame));
  EXPECT_EQ(ReadFrameNumber(frame), 10);
}

// What each program's reader reports before and after opening a file.
struct VariantRow {
  const char* name;
  MediaController::Variant variant;
  // The variants differ before a file is open: HD reports 0 frames a second and Plus reports 1.
  int frameRateBeforeOpen;
  // Both variants start at 0.0; opening moves HD to 1.0 and leaves Plus where it was.
  double playbackRateAfterOpen;
};

void PrintTo(const VariantRow& row, std::ostream* os) { *os << row.name; }

class VariantTest : public ::testing::TestWithParam<VariantRow> {};

TEST_P(VariantTest, FieldsBeforeAndAfterOpen) {
  const VariantRow& row = GetParam();
  MediaController reader(row.variant);
  EXPECT_EQ(reader.FrameRate(), row.frameRateBeforeOpen);
  EXPECT_EQ(reader.Width(), 0);
  EXPECT_EQ(reader.Height(), 0);
  EXPECT_EQ(reader.FrameCount(), 0);
  EXPECT_FALSE(reader.HasAudio());
  EXPECT_EQ(reader.PlaybackRate(), 0.0);
  EXPECT_FALSE(reader.SeekFrame(0, 0));
  // Wrapping is tried on an empty reader too, since there is no length to take a remainder by and
  // the call has to refuse before dividing.
  EXPECT_FALSE(reader.SeekFrame(0, 1));
  QImage frame;
  EXPECT_FALSE(reader.GrabFrame(frame));
  // A failed grab leaves the caller's null image null.
  EXPECT_TRUE(frame.isNull());

  ASSERT_TRUE(reader.Open(MediaFixtures::Get().Make(files::Mpeg4Cd()), nullptr, 200, 150));
  EXPECT_EQ(reader.FrameRate(), 25);
  EXPECT_EQ(reader.PlaybackRate(), row.playbackRateAfterOpen);
  // Opening catches frame 0.
  EXPECT_TRUE(reader.GrabFrame(frame));
  // No seek came before this grab, so the number proves that opening itself caught the first
  // picture.
  EXPECT_EQ(ReadFrameNumber(frame), 0);
  // A controller opens one file once.
  EXPECT_FALSE(reader.Open(MediaFixtures::Get().Make(files::Mpeg4Cd()), nullptr, 200, 150));
}

INSTANTIATE_TEST_SUITE_P(Variants, VariantTest,
                         ::testing::Values(VariantRow{"Hd", MediaController::Variant::kHd, 0, 1.0},
                                           VariantRow{"Plus", MediaController::Variant::kPlus, 1, 0.0}),
                         [](const auto& info) { return std::string(info.param.name); });

// When the exact length cannot be established in time, HD keeps the container's figure and
// Plus reports 0; both fail to open. A file whose index covers every frame needs no count.
struct LengthRow {
  const char* name;
  MediaFile file;
  MediaController::Variant variant;
  bool opens;
  // Checked after a failed open as well: this is where HD keeps 36 and Plus falls to 0.
  std::int64_t frameCount;
};

void PrintTo(const LengthRow& row, std::ostream* os) { *os << row.name; }

class LengthBudgetTest : public ::testing::TestWithParam<LengthRow> {};

TEST_P(LengthBudgetTest, NoTimeToCountFrames) {
  const LengthRow& row = GetParam();
  // A budget of zero milliseconds makes a count of the frames run out of time at once, so opening
  // succeeds only where the length is known without counting.
  MediaController reader(row.variant, std::chrono::milliseconds(0));
  EXPECT_EQ(reader.Open(MediaFixtures::Get().Make(row.file), nullptr, 200, 150), row.opens);
  EXPECT_EQ(reader.FrameCount(), row.frameCount);
}

INSTANTIATE_TEST_SUITE_P(
    Budgets, LengthBudgetTest,
    ::testing::Values(LengthRow{"HdKeepsTheContainerLength", files::Mpeg4Mkv(), MediaController::Variant::kHd, false, 36},
                      LengthRow{"PlusHasNoLength", files::Mpeg4Mkv(), MediaController::Variant::kPlus, false, 0},
                      LengthRow{"IndexedAviNeedsNoCount", files::Mpeg4Half(), MediaController::Variant::kPlus, true, 50}),
    [](const auto& info) { return std::string(info.param.name); });

// Fixes the byte layout with multi-byte values that would expose a wrong order: 48000 is 0xBB80
// and is stored as 80 BB 00 00, and the byte rate 48000 * 2 * 2 = 192000 is 0x2EE00 and is stored
// as 00 EE 02 00.
TEST(WaveFormatLayout, EighteenLittleEndianBytes) {
  const std::array<std::uint8_t, WaveFormat::kSize> expected = {0x01, 0x00, 0x02, 0x00, 0x80, 0xBB, 0x00, 0x00, 0x00,
                                                                0xEE, 0x02, 0x00, 0x04, 0x00, 0x10, 0x00, 0x00, 0x00};
  EXPECT_EQ(WaveFormat::Pcm16(48000, 2).Bytes(), expected);
}

}  // namespace
}  // namespace zantor
