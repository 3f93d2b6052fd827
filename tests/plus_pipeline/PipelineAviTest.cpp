// The AVI pipeline without a device: the header adjustments, the raw file it makes, which
// source frame each written frame shows, and resuming.
#include <gtest/gtest.h>

#include <map>

#include "PipelineFixtures.h"
#include "media/MediaController.h"
#include "plus_pipeline/AviPipeline.h"
#include "plus_pipeline/PlusConversion.h"
#include "plus_pipeline/RawFile.h"

namespace zantor::plus {
namespace {

using testing::SeenFrame;

// The AVI sources, made once for the whole suite.
class AviSourcesFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<testing::TempDir>();
    for (int frames : {1, 2, 3, 5, 7}) {
      paths_[frames] = testing::MakeAvi(dir_->Path(), "src" + std::to_string(frames) + ".avi", frames);
      ASSERT_FALSE(paths_[frames].empty()) << "ffmpeg could not make the " << frames << "-frame source";
    }
  }
  static void TearDownTestSuite() { dir_.reset(); }

  static std::unique_ptr<MediaController> Open(int frames) {
    auto reader = std::make_unique<MediaController>(MediaController::Variant::kPlus);
    EXPECT_TRUE(reader->Open(paths_.at(frames), nullptr, 0, 0));
    EXPECT_EQ(reader->FrameCount(), frames);
    return reader;
  }

  static inline std::unique_ptr<testing::TempDir> dir_;
  static inline std::map<int, std::filesystem::path> paths_;
};

// The header the write fills from the fill reader, by layer mode: loop only where the
// operator chooses it, coding and half width except for logos.
TEST(AviClipHeader, FollowsTheLayerModeAndTheFill) {
  struct Case {
    std::int32_t mode;
    bool loop;
    std::int32_t coded, loopField;
  };
  for (const Case c : {Case{0, true, 1, 1}, Case{0, false, 1, 0}, Case{1, false, 0, 1}, Case{2, true, 1, 0}}) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " loop " << c.loop);
    const ClipHeader h = AviClipHeader(c.mode, c.loop, AviFillFacts{true, 0x1'0000'0005, 720, 576});
    EXPECT_EQ(h.Magic, ClipHeader::kMagic);
    EXPECT_EQ(h.LayerMode, c.mode);
    EXPECT_EQ(h.Coded, c.coded);
    EXPECT_EQ(h.HalfWidth, c.coded);
    EXPECT_EQ(h.Loop, c.loopField);
    EXPECT_EQ(h.FieldOrder, 1);
    EXPECT_EQ(h.WrapFrames, 0);
    EXPECT_EQ(h.Audio, 1);
    EXPECT_EQ(h.Frames, 5) << "the low 32 bits of the frame count";
    EXPECT_EQ(h.SourceWidth, 720);
    EXPECT_EQ(h.SourceHeight, 576);
    EXPECT_EQ(h.PlaneWidth, 1920);
    EXPECT_EQ(h.PlaneHeight, 1080);
    EXPECT_EQ(h.StoredWidth, 1920);
    EXPECT_EQ(h.StoredHeight, 1080);
    EXPECT_EQ(h.IconWidth, 90);
    EXPECT_EQ(h.IconHeight, 72);
    const ClipHeader none = AviClipHeader(c.mode, c.loop, nullptr);
    EXPECT_EQ(none.Frames, 0);
    EXPECT_EQ(none.Audio, 0);
    EXPECT_EQ(none.SourceWidth, 0);
  }
}

struct LengthCase {
  const char* name;
  int sourceFrames;
  std::int32_t layerMode;
  bool loop;
  int frames;                   // after the adjustments
  std::vector<int> shows;       // source frame each written frame shows
};

class AviClipLength : public AviSourcesFixture, public ::testing::WithParamInterface<LengthCase> {};

// Short clips are repeated with wrapping, clips that do not loop get three hold frames
// (repeats of the last picture), super wipes are never repeated. The raw file carries the
// adjusted header and one record per frame.
TEST_P(AviClipLength, RepeatsAndHoldFrames) {
  const LengthCase& c = GetParam();
  auto fill = Open(c.sourceFrames);
  // What each source frame converts to, from a clip that neither repeats nor holds.
  std::vector<SeenFrame> reference;
  {
    ClipHeader h = testing::AviHeader(c.layerMode, c.sourceFrames, true);
    h.LayerMode = LayerMode::FillAlphaWipe;  // never repeated
    ASSERT_EQ(WriteAviClip(std::nullopt, -1, -1, h, {fill.get()}, nullptr, 0, testing::Recorder(reference)).Reason, WriteReason::Done);
  }

  ClipHeader header = testing::AviHeader(c.layerMode, c.sourceFrames, c.loop);
  const auto raw = dir_->Path() / (std::string(c.name) + ".raw");
  std::vector<SeenFrame> seen;
  ASSERT_EQ(WriteAviClip(raw, -1, -1, header, {fill.get()}, nullptr, 0, testing::Recorder(seen)).Reason, WriteReason::Done);
  EXPECT_EQ(header.Frames, c.frames);
  EXPECT_EQ(header.PlaneWidth, header.HalfWidth ? 960 : 1920);

  ASSERT_EQ(seen.size(), static_cast<std::size_t>(c.frames));
  ASSERT_EQ(c.shows.size(), seen.size());
  for (std::size_t j = 0; j < seen.size(); ++j) {
    EXPECT_EQ(seen[j].frame, static_cast<int>(j));
    EXPECT_EQ(seen[j].y, reference[static_cast<std::size_t>(c.shows[j])].y) << "frame " << j;
  }

  RawFileReader reader;
  ASSERT_EQ(reader.Open(raw), kRawOk);
  EXPECT_EQ(reader.Header(), header);
  EXPECT_EQ(std::filesystem::file_size(raw),
            RawFile::kFramesAt + reader.Layout().RecordBytes() * static_cast<std::size_t>(c.frames));
  std::array<std::uint8_t, RawFile::kThumbnailBytes> thumbnail{};
  ASSERT_TRUE(reader.ReadThumbnail(thumbnail));
  EXPECT_NE(thumbnail, decltype(thumbnail){}) << "the test source's middle frame is not black";
  for (std::size_t j = 0; j < seen.size(); ++j) {
    ASSERT_TRUE(reader.ReadFrame());
    EXPECT_TRUE(std::equal(reader.Y().begin(), reader.Y().end(), seen[j].y.begin(), seen[j].y.end())) << j;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, AviClipLength,
    ::testing::Values(
        // 1 frame, no loop: 4 with wrapping, then 7 with the hold frames.
        LengthCase{"OneFrameHolding", 1, LayerMode::Fill, false, 7, {0, 0, 0, 0, 0, 0, 0}},
        LengthCase{"OneFrameLooping", 1, LayerMode::Fill, true, 4, {0, 0, 0, 0}},
        LengthCase{"TwoFramesLooping", 2, LayerMode::Fill, true, 4, {0, 1, 0, 1}},
        // Hold frames of a wrapped clip continue the wrap.
        LengthCase{"TwoFramesHolding", 2, LayerMode::Fill, false, 7, {0, 1, 0, 1, 0, 1, 0}},
        LengthCase{"TwoFrameLogo", 2, LayerMode::FillAlpha, true, 4, {0, 1, 0, 1}},
        // A super wipe is not repeated: 2 + 3 hold frames.
        LengthCase{"TwoFrameSuperWipe", 2, LayerMode::FillAlphaWipe, false, 5, {0, 1, 1, 1, 1}},
        LengthCase{"ThreeFramesHolding", 3, LayerMode::Fill, false, 6, {0, 1, 2, 2, 2, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

class AviResume : public AviSourcesFixture, public ::testing::WithParamInterface<int> {};

// From resume frame r the first r frames are neither read nor converted (their planes stay
// as allocated, nothing goes into the file) but the callback still sees each one; the
// frames from r on are those of an uninterrupted write. Resume frames of both parities,
// since the frames are made one ahead into alternating buffers.
TEST_P(AviResume, SkipsReadingButNotTheCallback) {
  const int resume = GetParam();
  auto fill = Open(5);
  ClipHeader header = testing::AviHeader(LayerMode::Fill, 5, false);  // 5 + 3 hold frames
  const auto raw = dir_->Path() / ("resumed" + std::to_string(resume) + ".raw");
  std::vector<SeenFrame> seen;
  ASSERT_EQ(WriteAviClip(raw, -1, -1, header, {fill.get()}, nullptr, resume, testing::Recorder(seen)).Reason, WriteReason::Done);
  ASSERT_EQ(header.Frames, 8);

  const auto untouched = PlaneSet::Allocate(header);
  ASSERT_TRUE(untouched);
  const auto blank = untouched->Stored(PlaneSet::Plane::Y);
  ASSERT_EQ(seen.size(), 8u);
  for (int j = 0; j < 8; ++j) {
    EXPECT_EQ(seen[static_cast<std::size_t>(j)].frame, j);
    const auto& y = seen[static_cast<std::size_t>(j)].y;
    EXPECT_EQ(std::equal(y.begin(), y.end(), blank.begin(), blank.end()), j < resume) << "frame " << j;
  }
  fill = Open(5);
  ClipHeader full = testing::AviHeader(LayerMode::Fill, 5, false);
  std::vector<SeenFrame> whole;
  ASSERT_EQ(WriteAviClip(std::nullopt, -1, -1, full, {fill.get()}, nullptr, 0, testing::Recorder(whole)).Reason, WriteReason::Done);
  ASSERT_EQ(whole.size(), 8u);
  for (std::size_t j = static_cast<std::size_t>(resume); j < 8; ++j) EXPECT_EQ(seen[j].y, whole[j].y) << "frame " << j;

  RawFileReader reader;
  ASSERT_EQ(reader.Open(raw), kRawTooShort) << "only the frames from the resume frame are in the file";
  EXPECT_EQ(std::filesystem::file_size(raw),
            RawFile::kFramesAt + static_cast<std::size_t>(8 - resume) * reader.Layout().RecordBytes());
}

INSTANTIATE_TEST_SUITE_P(Frames, AviResume, ::testing::Values(1, 6, 7));

struct ShortResumeCase {
  const char* name;
  int sourceFrames;
  std::int32_t layerMode;
};

class AviShortResume : public AviSourcesFixture, public ::testing::WithParamInterface<ShortResumeCase> {};

// A write continued at any frame, the hold frames included, stores from there on what an
// uninterrupted write stores: a cold reader must still hold on the source's last frame.
TEST_P(AviShortResume, EveryResumeFrameStoresTheUninterruptedFrames) {
  const ShortResumeCase& c = GetParam();
  auto fill = Open(c.sourceFrames);
  ClipHeader full = testing::AviHeader(c.layerMode, c.sourceFrames, false);
  std::vector<SeenFrame> whole;
  ASSERT_EQ(WriteAviClip(std::nullopt, -1, -1, full, {fill.get()}, nullptr, 0, testing::Recorder(whole)).Reason, WriteReason::Done);
  const int frames = full.Frames;
  ASSERT_EQ(frames, c.sourceFrames + 3);
  for (int resume = 1; resume < frames; ++resume) {
    fill = Open(c.sourceFrames);  // fresh, as a continue after a restart finds it
    ClipHeader header = testing::AviHeader(c.layerMode, c.sourceFrames, false);
    std::vector<SeenFrame> seen;
    ASSERT_EQ(WriteAviClip(std::nullopt, -1, -1, header, {fill.get()}, nullptr, resume, testing::Recorder(seen)).Reason, WriteReason::Done);
    ASSERT_EQ(seen.size(), whole.size());
    for (std::size_t j = static_cast<std::size_t>(resume); j < whole.size(); ++j)
      EXPECT_EQ(seen[j].y, whole[j].y) << "resume " << resume << " frame " << j;
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, AviShortResume,
                         ::testing::Values(ShortResumeCase{"ThreeFrameClip", 3, LayerMode::Fill},
                                           ShortResumeCase{"SevenFrameClip", 7, LayerMode::Fill},
                                           ShortResumeCase{"TwoFrameSuperWipe", 2, LayerMode::FillAlphaWipe}),
                         [](const auto& info) { return std::string(info.param.name); });

// While the write runs (its look-ahead decodes on a helper thread), the window's calls on
// the reader from the callback, such as a preview refresh, are refused instead of reaching
// the decoder; the frames stored are those of an undisturbed write.
TEST_F(AviSourcesFixture, ReaderIsTakenForTheLengthOfTheWrite) {
  auto fill = Open(5);
  ClipHeader quiet = testing::AviHeader(LayerMode::Fill, 5, false);
  std::vector<SeenFrame> undisturbed;
  ASSERT_EQ(WriteAviClip(std::nullopt, -1, -1, quiet, {fill.get()}, nullptr, 0, testing::Recorder(undisturbed)).Reason, WriteReason::Done);

  ClipHeader header = testing::AviHeader(LayerMode::Fill, 5, false);
  std::vector<SeenFrame> seen;
  int refused = 0;
  const auto record = testing::Recorder(seen);
  const ProgressCallback meddling = [&](int clip, int frame, const ClipHeader& h, std::span<const std::uint8_t> y,
                                        std::span<const std::uint8_t> cr, std::span<const std::uint8_t> cb,
                                        TFlash* flash) {
    EXPECT_TRUE(fill->Taken());
    QImage picture;
    refused += !fill->SeekFrame(0, 0) && !fill->GrabFrame(picture) && !fill->Reposition(200, 100);
    return record(clip, frame, h, y, cr, cb, flash);
  };
  ASSERT_EQ(WriteAviClip(std::nullopt, -1, -1, header, {fill.get()}, nullptr, 0, meddling).Reason, WriteReason::Done);
  EXPECT_EQ(refused, 8);
  EXPECT_FALSE(fill->Taken());
  EXPECT_TRUE(fill->SeekFrame(0, 0)) << "given back after the write";
  ASSERT_EQ(seen.size(), undisturbed.size());
  for (std::size_t j = 0; j < seen.size(); ++j) EXPECT_EQ(seen[j].y, undisturbed[j].y) << "frame " << j;

  // A reader another write holds cannot be written from.
  MediaController::Lease other(fill.get());
  ClipHeader second = testing::AviHeader(LayerMode::Fill, 5, false);
  EXPECT_EQ(WriteAviClip(std::nullopt, -1, -1, second, {fill.get()}, nullptr, 0, {}).Reason, WriteReason::SourceBusy);
}

struct AviRefusalCase {
  const char* name;
  int channel;
  std::int32_t layerMode;
  int headerFrames;
  bool withFill;
  WriteReason reason;
};

class AviRefusal : public AviSourcesFixture, public ::testing::WithParamInterface<AviRefusalCase> {};

// Refusals come before any file is made or any frame is read.
TEST_P(AviRefusal, FailsWithoutMakingTheFile) {
  const AviRefusalCase& c = GetParam();
  auto fill = Open(2);
  ClipHeader header = testing::AviHeader(c.layerMode, c.headerFrames, true);
  const ClipHeader before = header;
  const auto raw = dir_->Path() / (std::string(c.name) + ".raw");
  int calls = 0;
  const ProgressCallback count = [&](auto&&...) { return ++calls, true; };
  EXPECT_EQ(WriteAviClip(raw, c.channel, 0, header, {c.withFill ? fill.get() : nullptr}, nullptr, 0, count).Reason,
            c.reason);
  EXPECT_FALSE(std::filesystem::exists(raw));
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(header, before);
}

INSTANTIATE_TEST_SUITE_P(Cases, AviRefusal,
                         ::testing::Values(AviRefusalCase{"NoFill", -1, LayerMode::Fill, 2, false, WriteReason::NoSource},
                                           AviRefusalCase{"ClipOnLogo", 3, LayerMode::Fill, 2, true, WriteReason::WrongChannel},
                                           AviRefusalCase{"LogoOnSuperWipe", 2, LayerMode::FillAlpha, 2, true, WriteReason::WrongChannel},
                                           AviRefusalCase{"NoFrames", -1, LayerMode::Fill, 0, true, WriteReason::NoSource},
                                           AviRefusalCase{"NegativeFrames", -1, LayerMode::Fill, -4, true, WriteReason::NoSource}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AviSourcesFixture, CallbackStopsTheWrite) {
  auto fill = Open(3);
  ClipHeader header = testing::AviHeader(LayerMode::Fill, 3, true);
  int calls = 0;
  const ProgressCallback stopAtOne = [&](auto&&...) { return ++calls < 2; };
  EXPECT_EQ(WriteAviClip(std::nullopt, -1, -1, header, {fill.get()}, nullptr, 0, stopAtOne).Reason,
            WriteReason::Cancelled);
  EXPECT_EQ(calls, 2);
}

struct FitsCase {
  int channel;
  std::int32_t layerMode;
  int expected;
};

TEST(ChannelFits, EachChannelNamesItsKind) {
  const std::vector<FitsCase> cases = {
      {0, LayerMode::Fill, 1},           {1, LayerMode::Fill, 1},           {2, LayerMode::FillAlphaWipe, 1},
      {3, LayerMode::FillAlpha, 1},      {0, LayerMode::FillAlpha, -1},     {1, LayerMode::FillAlphaWipe, -1},
      {2, LayerMode::Fill, -2},          {3, LayerMode::Fill, -3},          {3, LayerMode::FillAlphaWipe, -3},
      {-1, LayerMode::Fill, 0},          {4, LayerMode::FillAlpha, 1},
  };
  for (const auto& c : cases) {
    ClipHeader h;
    h.LayerMode = c.layerMode;
    EXPECT_EQ(ChannelFits(c.channel, &h), c.expected) << "channel " << c.channel << " mode " << c.layerMode;
  }
  EXPECT_EQ(ChannelFits(0, nullptr), 0);
}

}  // namespace
}  // namespace zantor::plus
