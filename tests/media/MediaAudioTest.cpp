// The audio a frame catches: the PCM covering the frame's time span, handed out only as a
// whole frame's worth, with every sample where it belongs.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "media/MediaController.h"
#include "media/MediaFixtures.h"

namespace zantor {
namespace {

using testing::MediaFile;
using testing::MediaFixtures;
using testing::PatternSample;
namespace files = testing::files;

constexpr std::size_t kFrameAudioBytes = 7680;  // what both write pipelines pass
constexpr std::uint8_t kUntouched = 0xAB;

struct AudioRow {
  MediaFile file;
  int bytesPerFrame;  // what a frame's span holds (0: no audio)
  // How far (in samples) a span may sit off its place after a seek: Matroska stamps audio
  // in whole milliseconds, so there the place of a seek's first sample is known only to
  // within one millisecond; walking on is exact everywhere.
  int seekTolerance = 0;
};

void PrintTo(const AudioRow& row, std::ostream* os) { *os << row.file.name; }

// Checks `bytes` against the pattern from absolute sample `first` on.
void ExpectPattern(const std::uint8_t* bytes, std::size_t count, std::int64_t first, int channels) {
  int wrong = 0;
  for (std::size_t i = 0; i < count / 2; ++i) {
    const std::int64_t sample = first + static_cast<std::int64_t>(i) / channels;
    const int channel = static_cast<int>(i) % channels;
    std::int16_t value;
    std::memcpy(&value, bytes + 2 * i, 2);
    if (value != PatternSample(sample, channel) && wrong++ < 3) {
      ADD_FAILURE() << "sample " << sample << " channel " << channel << ": " << value << " instead of "
                    << PatternSample(sample, channel);
    }
  }
  EXPECT_EQ(wrong, 0);
}

// Where the bytes sit in the pattern: the sample whose channel-0 value opens them, searched
// within `tolerance` of `first`.
std::int64_t PlaceInPattern(const std::uint8_t* bytes, std::int64_t first, int tolerance) {
  std::int16_t value;
  std::memcpy(&value, bytes, 2);
  for (std::int64_t s = first - tolerance; s <= first + tolerance; ++s) {
    if (s >= 0 && PatternSample(s, 0) == value) return s;
  }
  return -1;
}

class AudioTest : public ::testing::TestWithParam<AudioRow> {};

TEST_P(AudioTest, EachFrameCatchesItsOwnSpan) {
  const AudioRow& row = GetParam();
  const MediaFile& f = row.file;
  // The sound at the file's own rate and channels is what the older generation's reader
  // hands out; the newer one's resamples any other form (SoundOfAnotherForm below).
  const bool deviceForm = f.audioRate == 48000 && f.audioChannels == 2;
  MediaController reader(deviceForm ? MediaController::Variant::kPlus : MediaController::Variant::kHd);
  ASSERT_TRUE(reader.Open(MediaFixtures::Get().Make(f), nullptr, 200, 150));
  const std::int64_t count = reader.FrameCount();
  struct Step {
    std::int64_t index;
    bool placedBySeek;  // the reader had to seek to reach it (or to the frame before)
  };
  std::vector<Step> walk;
  for (std::int64_t i = 0; i < count; ++i) walk.push_back({i, false});  // on through the file
  for (std::int64_t i : {count / 2, std::int64_t{3}, count - 1, std::int64_t{0}, count / 3})
    walk.push_back({i, true});  // and about
  walk.push_back({count / 3 + 1, true});
  for (const Step& step : walk) {
    SCOPED_TRACE("frame " + std::to_string(step.index));
    ASSERT_TRUE(reader.SeekFrame(step.index, 0));
    std::int64_t first = step.index * f.audioRate / 25;

    std::array<std::uint8_t, kFrameAudioBytes> buffer;
    buffer.fill(kUntouched);
    ASSERT_EQ(reader.GrabAudio(buffer), row.bytesPerFrame);
    if (row.bytesPerFrame == 0) {
      EXPECT_EQ(std::count(buffer.begin(), buffer.end(), kUntouched), static_cast<long>(buffer.size()));
      continue;
    }
    // A destination of just the span's size receives all of it.
    std::vector<std::uint8_t> exact(static_cast<std::size_t>(row.bytesPerFrame), kUntouched);
    ASSERT_EQ(reader.GrabAudio(exact), row.bytesPerFrame);
    if (step.placedBySeek && row.seekTolerance > 0 && step.index > 0) {
      const std::int64_t place = PlaceInPattern(exact.data(), first, row.seekTolerance);
      ASSERT_GE(place, 0) << "the span is more than " << row.seekTolerance << " samples off";
      first = place;
    }
    ExpectPattern(exact.data(), exact.size(), first, f.audioChannels);
    if (row.bytesPerFrame >= static_cast<int>(kFrameAudioBytes)) {
      ExpectPattern(buffer.data(), buffer.size(), first, f.audioChannels);
    } else {
      EXPECT_EQ(std::count(buffer.begin(), buffer.end(), kUntouched), static_cast<long>(buffer.size()))
          << "a span shorter than the buffer leaves it alone";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, AudioTest,
                         ::testing::Values(AudioRow{files::Mjpeg1080(), 7680},  // 1920 samples x 2 x 2 bytes
                                           AudioRow{files::Mpeg4Half(), 7680},
                                           AudioRow{files::RawLogo(), 7680},
                                           AudioRow{files::Mpeg4Cd(), 7056},    // 1764 samples at 44.1 kHz
                                           AudioRow{files::MjpegMono(), 3840},  // one channel
                                           AudioRow{files::H264Mov(), 7680},
                                           AudioRow{files::Mpeg4Mkv(), 7680, 48},
                                           AudioRow{files::Mpeg4Silent(), 0}),
                         [](const auto& info) {
                           std::string name = info.param.file.name;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// How much of a 7680-byte span a destination receives.
struct CopyRow {
  const char* name;
  std::size_t destinationBytes;
  bool nullDestination;
  int returned;
  std::size_t copied;
};

void PrintTo(const CopyRow& row, std::ostream* os) { *os << row.name; }

class AudioCopyTest : public ::testing::TestWithParam<CopyRow> {};

TEST_P(AudioCopyTest, CopiesExactlyTheLengthOnlyWhenTheSpanHoldsIt) {
  const CopyRow& row = GetParam();
  MediaController reader(MediaController::Variant::kHd);
  ASSERT_TRUE(reader.Open(MediaFixtures::Get().Make(files::Mpeg4Half()), nullptr, 200, 150));
  ASSERT_TRUE(reader.SeekFrame(9, 0));
  std::vector<std::uint8_t> buffer(10000, kUntouched);
  const std::span<std::uint8_t> destination =
      row.nullDestination ? std::span<std::uint8_t>() : std::span<std::uint8_t>(buffer.data(), row.destinationBytes);
  EXPECT_EQ(reader.GrabAudio(destination), row.returned);
  ExpectPattern(buffer.data(), row.copied, 9 * 1920, 2);
  EXPECT_EQ(std::count(buffer.begin() + static_cast<long>(row.copied), buffer.end(), kUntouched),
            static_cast<long>(buffer.size() - row.copied));
}

INSTANTIATE_TEST_SUITE_P(Lengths, AudioCopyTest,
                         ::testing::Values(CopyRow{"WholeFrame", 7680, false, 7680, 7680},
                                           CopyRow{"LessThanTheSpan", 7000, false, 7680, 7000},
                                           CopyRow{"MoreThanTheSpan", 8000, false, 7680, 0},
                                           CopyRow{"ZeroLength", 0, false, 7680, 0},
                                           CopyRow{"NullDestination", 0, true, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Where the index goes, the audio follows; past the end there is none.
TEST(AudioFollowsTheIndex, WrappedAndPastTheEnd) {
  MediaController reader(MediaController::Variant::kPlus);
  ASSERT_TRUE(reader.Open(MediaFixtures::Get().Make(files::Mpeg4Half()), nullptr, 200, 150));
  const std::int64_t count = reader.FrameCount();
  std::array<std::uint8_t, kFrameAudioBytes> buffer;

  ASSERT_TRUE(reader.SeekFrame(count + 2, 1));
  buffer.fill(kUntouched);
  EXPECT_EQ(reader.GrabAudio(buffer), 7680);
  ExpectPattern(buffer.data(), buffer.size(), 2 * 1920, 2);

  EXPECT_FALSE(reader.SeekFrame(count, 0));
  buffer.fill(kUntouched);
  EXPECT_EQ(reader.GrabAudio(buffer), 0);
  EXPECT_FALSE(reader.SeekFrame(-1, 0));
  EXPECT_EQ(reader.GrabAudio(buffer), 0);
  EXPECT_EQ(std::count(buffer.begin(), buffer.end(), kUntouched), static_cast<long>(buffer.size()));
}

// A sound track longer than the picture: a hold frame past the end keeps the last picture
// and gets no audio, not the sound that follows the video.
TEST(AudioFollowsTheIndex, NoneFromASoundTrackThatOutlastsThePicture) {
  MediaFile f;
  f.name = "longer_sound.avi";
  f.frames = 25;
  f.filterTail = ",trim=end_frame=20";
  MediaController reader(MediaController::Variant::kHd);
  ASSERT_TRUE(reader.Open(MediaFixtures::Get().Make(f), nullptr, 320, 240));
  ASSERT_EQ(reader.FrameCount(), 20);
  std::array<std::uint8_t, kFrameAudioBytes> buffer;

  ASSERT_TRUE(reader.SeekFrame(19, 0));
  EXPECT_EQ(reader.GrabAudio(buffer), 7680);
  for (const std::int64_t past : {20, 22}) {
    EXPECT_FALSE(reader.SeekFrame(past, 0));
    buffer.fill(kUntouched);
    EXPECT_EQ(reader.GrabAudio(buffer), 0) << "frame " << past;
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), kUntouched), static_cast<long>(buffer.size()));
  }
}

// The window's audio check can turn a reader's audio off; a file without audio cannot
// have it turned on.
TEST(AudioFollowsTheIndex, AudioCanBeTurnedOffAndOnlyBackOnWhenThereIsSome) {
  MediaController reader(MediaController::Variant::kHd);
  ASSERT_TRUE(reader.Open(MediaFixtures::Get().Make(files::Mpeg4Half()), nullptr, 200, 150));
  std::array<std::uint8_t, kFrameAudioBytes> buffer;
  ASSERT_TRUE(reader.SeekFrame(1, 0));
  reader.SetHasAudio(false);
  EXPECT_FALSE(reader.HasAudio());
  EXPECT_EQ(reader.GrabAudio(buffer), 0);
  reader.SetHasAudio(true);
  EXPECT_EQ(reader.GrabAudio(buffer), 7680);

  MediaController silent(MediaController::Variant::kHd);
  ASSERT_TRUE(silent.Open(MediaFixtures::Get().Make(files::Mpeg4Silent()), nullptr, 200, 150));
  silent.SetHasAudio(true);
  EXPECT_FALSE(silent.HasAudio());
}

// The newer generation's reader hands out any sound as 48 kHz stereo: a whole frame's
// worth that sounds on both channels, while AudioFormat still names the file's own form.
TEST(SoundOfAnotherForm, IsResampledToTheDevicesStereo) {
  for (const MediaFile& f : {files::Mpeg4Cd(), files::MjpegMono()}) {
    SCOPED_TRACE(f.name);
    MediaController reader(MediaController::Variant::kPlus);
    ASSERT_TRUE(reader.Open(MediaFixtures::Get().Make(f), nullptr, 200, 150));
    EXPECT_EQ(reader.AudioFormat().samplesPerSec, static_cast<std::uint32_t>(f.audioRate));
    EXPECT_EQ(reader.AudioFormat().channels, f.audioChannels);
    ASSERT_TRUE(reader.SeekFrame(reader.FrameCount() / 2, 0));
    std::array<std::uint8_t, kFrameAudioBytes> buffer;
    buffer.fill(kUntouched);
    ASSERT_EQ(reader.GrabAudio(buffer), static_cast<int>(kFrameAudioBytes));
    int loud[2] = {0, 0};
    for (std::size_t i = 0; i < buffer.size() / 2; ++i) {
      std::int16_t value;
      std::memcpy(&value, buffer.data() + 2 * i, 2);
      loud[i % 2] = std::max(loud[i % 2], std::abs(static_cast<int>(value)));
    }
    EXPECT_GT(loud[0], 100);
    EXPECT_GT(loud[1], 100);
  }
}

}  // namespace
}  // namespace zantor
