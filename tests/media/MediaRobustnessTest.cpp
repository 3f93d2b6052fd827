// Damaged, cut short and non-media files: opening fails or the reader delivers what the
// file still holds; it never crashes and never waits past its budget.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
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

// Feeds the reader files that are cut, overwritten with noise, of the wrong kind or missing, and
// checks that it refuses them or delivers what is left. Each damage row has a maker that writes
// its file from a good fixture or from raw bytes, and one test then runs both variants over it.
// Where a file opens, the test walks past the end and back again, comparing the numbers shown with
// the index except near a cut. A second suite rewrites the audio header of a good Matroska file
// and expects pictures without sound.
MediaFile Mjpeg50() {
  MediaFile f;
  f.name = "mjpeg_50.avi";
  f.frames = 50;
  return f;
}

// The standard fixes the output of std::mt19937 for a given seed, so each run damages the files
// with the same bytes and a failure can be repeated.
std::vector<std::uint8_t> Noise(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> bytes(count);
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

// The first `percent` % of a file.
std::filesystem::path CutShort(const MediaFile& f, int percent) {
  std::vector<std::uint8_t> bytes = MediaFixtures::ReadBytes(MediaFixtures::Get().Make(f));
  // Multiplies before dividing, so the percentage is not lost to whole-number division: 50 % of
  // 12345 bytes is 6172.
  bytes.resize(bytes.size() * static_cast<std::size_t>(percent) / 100);
  // The percentage is part of the name, so two cuts of the same source do not overwrite each
  // other.
  return MediaFixtures::Get().WriteBytes("cut" + std::to_string(percent) + "_" + f.name, bytes);
}

// With kEither the result of opening is not checked, as random bytes may or may not pass for a
// stream; the remaining checks still apply to whatever opens.
enum class Opens { kNo, kYes, kEither };

struct DamageRow {
  const char* name;
  // A function rather than a path, so the file is made when its test runs and not when the table
  // is built.
  std::filesystem::path (*make)();
  Opens opens;
  int framesAtMost;  // an opened file has 1 .. this many frames
  // Frames delivered show their own number (-1: not checked), except in this many frames
  // before the cut, where a neighbouring picture may stand in: what they are decoded from
  // is cut off, and a picture drained from the decoder unstamped can only be placed after
  // the last one that was stamped.
  int tailMayRepeat;
};

void PrintTo(const DamageRow& row, std::ostream* os) { *os << row.name; }

const std::vector<DamageRow>& DamageRows() {
  static const std::vector<DamageRow> rows = {
      {"TextFile",
       [] {
         const std::string text = "This is not a video, only a text file named like one.\n";
         std::vector<std::uint8_t> bytes;
         for (int i = 0; i < 200; ++i) bytes.insert(bytes.end(), text.begin(), text.end());
         return MediaFixtures::Get().WriteBytes("text.avi", bytes);
       },
       Opens::kNo, 0, -1},
      {"EmptyFile", [] { return MediaFixtures::Get().WriteBytes("empty.avi", {}); }, Opens::kNo, 0, -1},
      {"MissingFile", [] { return MediaFixtures::Get().Dir() / "missing.avi"; }, Opens::kNo, 0, -1},
      {"Folder", [] { return MediaFixtures::Get().Dir(); }, Opens::kNo, 0, -1},
      {"NamedPipeWithoutWriter",
       [] {
         const std::filesystem::path path = MediaFixtures::Get().Dir() / "pipe.avi";
         // Opening a pipe for reading normally blocks until a writer appears, so a reader that
         // simply opened this path would hang. The existence check lets the row run again in the
         // same folder.
         if (!std::filesystem::exists(path)) ::mkfifo(path.c_str(), 0600);
         return path;
       },
       Opens::kNo, 0, -1},
      {"Noise", [] { return MediaFixtures::Get().WriteBytes("noise.avi", Noise(300000, 7)); }, Opens::kEither, 1000, -1},
      {"AviHeaderThenNoise",
       [] {
         std::vector<std::uint8_t> bytes = MediaFixtures::ReadBytes(MediaFixtures::Get().Make(Mjpeg50()));
         // Keeps the start of a good file, so the reader gets a plausible header before it meets
         // the noise.
         bytes.resize(12000);
         const std::vector<std::uint8_t> noise = Noise(300000, 11);
         bytes.insert(bytes.end(), noise.begin(), noise.end());
         return MediaFixtures::Get().WriteBytes("header_noise.avi", bytes);
       },
       Opens::kEither, 50, -1},
      {"AviHeaderOnly", [] { return CutShort(Mjpeg50(), 2); }, Opens::kNo, 0, -1},
      {"AviCutInHalf", [] { return CutShort(Mjpeg50(), 50); }, Opens::kYes, 49, 1},
      {"AviWithBFramesCut", [] { return CutShort(files::Mpeg4Half(), 70); }, Opens::kYes, 49, 3},
      {"MatroskaCut", [] { return CutShort(files::Mpeg4Mkv(), 60); }, Opens::kYes, 35, 3},
      {"QuickTimeWithoutItsIndex", [] { return CutShort(files::H264Mov(), 60); }, Opens::kNo, 0, -1},
      {"NoiseInTheMiddle",
       [] {
         std::vector<std::uint8_t> bytes = MediaFixtures::ReadBytes(MediaFixtures::Get().Make(Mjpeg50()));
         const std::vector<std::uint8_t> noise = Noise(60000, 13);
         // Overwrites in place from two fifths of the way in, so the file keeps its size and its
         // end. The 60000 bytes must fit into the remaining three fifths, which needs a source of
         // at least 100000 bytes.
         std::copy(noise.begin(), noise.end(), bytes.begin() + static_cast<long>(bytes.size() * 2 / 5));
         return MediaFixtures::Get().WriteBytes("noise_inside.avi", bytes);
       },
       Opens::kYes, 50, -1},
      {"StillPicture",
       [] {
         MediaFile f;
         f.name = "still.png";
         // Takes the place of the default codec options, so the tool picks the encoder from the
         // .png extension and stops after one picture.
         f.video = "-frames:v 1";
         f.audioRate = 0;
         return MediaFixtures::Get().Make(f);
       },
       Opens::kYes, 1, 0},
  };
  return rows;
}

class DamagedFileTest : public ::testing::TestWithParam<DamageRow> {};

TEST_P(DamagedFileTest, OpensOrFailsAndThenDeliversWhatItCan) {
  const DamageRow& row = GetParam();
  const std::filesystem::path path = row.make();
  for (MediaController::Variant variant : {MediaController::Variant::kHd, MediaController::Variant::kPlus}) {
    SCOPED_TRACE(variant == MediaController::Variant::kHd ? "HD" : "Plus");
    MediaController reader(variant);
    const bool opened = reader.Open(path, nullptr, 200, 150);
    if (row.opens != Opens::kEither) {
      // A wrong result ends the test here, since the checks below depend on which way opening
      // went.
      ASSERT_EQ(opened, row.opens == Opens::kYes);
    }
    // Room for the sound of one frame at 48 kHz in 16-bit stereo: 48000 / 25 * 4 = 7680 bytes.
    std::array<std::uint8_t, 7680> audio{};
    QImage frame;
    if (!opened) {
      // A reader that failed to open still answers, with nothing.
      reader.SeekFrame(0, 0);
      // The results are ignored on purpose; what counts is that these calls return on a reader
      // without a file.
      reader.SeekFrame(3, 1);
      reader.GrabFrame(frame);
      reader.GrabAudio(audio);
      continue;
    }
    const std::int64_t count = reader.FrameCount();
    EXPECT_GE(count, 1);
    EXPECT_LE(count, row.framesAtMost);

    std::vector<std::int64_t> walk;
    // Goes forward to three frames past the end, then back in steps of seven. With 25 frames that
    // is 0 to 27, then 24, 17, 10 and 3, so the reader must recover from refused seeks and from
    // jumping back.
    for (std::int64_t i = 0; i < count + 3; ++i) walk.push_back(i);
    for (std::int64_t i = count - 1; i >= 0; i -= 7) walk.push_back(i);
    for (std::int64_t index : walk) {
      const bool delivered = reader.SeekFrame(index, 0);
      if (index >= count) {
        EXPECT_FALSE(delivered) << "frame " << index;
      }
      reader.GrabFrame(frame);
      reader.GrabAudio(audio);
      if (row.tailMayRepeat >= 0 && delivered) {
        // An unreadable picture gives an empty optional, which equals no index and so fails the
        // comparison below.
        const std::optional<int> shown = ReadFrameNumber(frame);
        // With 25 frames and a tail of 1, frames 0 to 23 must show their own number, while frame
        // 24 may show anything from 22 to 25.
        if (index < count - row.tailMayRepeat) {
          EXPECT_EQ(shown, index) << "frame " << index;
        } else {
          EXPECT_TRUE(shown && *shown <= count && *shown >= count - 1 - 2 * row.tailMayRepeat)
              << "frame " << index << " shows " << shown.value_or(-1) << " of " << count;
        }
      }
    }
    // Ends with a wrapped seek beyond the end, again only to see that the call returns.
    reader.SeekFrame(count + 2, 1);
    reader.GrabFrame(frame);
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, DamagedFileTest, ::testing::ValuesIn(DamageRows()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Audio headers no real stream has ---------------------------------------------------

// A Matroska file whose audio track header says `rate` Hz and `channels` channels, made by
// rewriting the SamplingFrequency and Channels elements of a 48 kHz stereo file.
std::filesystem::path WithAudioHeader(const std::string& name, double rate, std::uint8_t channels) {
  MediaFile f;
  f.name = "pcm_header.mkv";
  f.frames = 10;
  std::vector<std::uint8_t> bytes = MediaFixtures::ReadBytes(MediaFixtures::Get().Make(f));
  // Replaces the first match and reports whether there was one. Both sequences must be equally
  // long, because the bytes are written over the old ones without moving what follows.
  auto replace = [&bytes](const std::vector<std::uint8_t>& from, const std::vector<std::uint8_t>& to) {
    const auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
    if (at == bytes.end()) return false;
    std::copy(to.begin(), to.end(), at);
    return true;
  };
  // Matroska stores numbers with the highest byte first, so the raw bytes of a little-endian
  // machine are reversed: 48000.0f becomes 47 3B 80 00.
  auto bigEndian = [](auto value) {
    std::array<std::uint8_t, sizeof value> raw;
    std::memcpy(raw.data(), &value, sizeof value);
    return std::vector<std::uint8_t>(raw.rbegin(), raw.rend());
  };
  // Puts the element's id and size bytes in front of the value, so the search matches a whole
  // element and not just a number that happens to look alike.
  auto element = [](std::vector<std::uint8_t> head, const std::vector<std::uint8_t>& body) {
    head.insert(head.end(), body.begin(), body.end());
    return head;
  };
  // SamplingFrequency (0xB5) is stored as an 8- or a 4-byte float.
  const bool rateSet =
      replace(element({0xB5, 0x88}, bigEndian(48000.0)), element({0xB5, 0x88}, bigEndian(rate))) ||
      replace(element({0xB5, 0x84}, bigEndian(48000.0f)), element({0xB5, 0x84}, bigEndian(static_cast<float>(rate))));
  // For a row with 2 channels this writes the same value back and merely confirms that the element
  // was found.
  const bool channelsSet = replace({0x9F, 0x81, 0x02}, {0x9F, 0x81, channels});
  // An empty path tells the test that a header could not be rewritten; otherwise it would run on a
  // file that still has good audio.
  if (!rateSet || !channelsSet) return {};
  return MediaFixtures::Get().WriteBytes(name, bytes);
}

struct HeaderRow {
  // Serves as the test's name and, with .mkv added, as the file's name, so it must be unique and
  // made of letters and digits.
  std::string name;
  double rate;
  std::uint8_t channels;
};
void PrintTo(const HeaderRow& row, std::ostream* os) { *os << row.name; }

class AbsurdAudioHeader : public ::testing::TestWithParam<HeaderRow> {};

// The picture still opens; the audio is one the reader cannot use, so none is handed out
// and nothing is held for it.
TEST_P(AbsurdAudioHeader, AudioIsRefusedAndThePictureStays) {
  const HeaderRow& row = GetParam();
  const auto path = WithAudioHeader(row.name + ".mkv", row.rate, row.channels);
  ASSERT_FALSE(path.empty()) << "the fixture's audio header was not found";
  MediaController reader(MediaController::Variant::kHd);
  ASSERT_TRUE(reader.Open(path, nullptr, 320, 240));
  EXPECT_FALSE(reader.HasAudio());
  std::array<std::uint8_t, 7680> audio{};
  for (int frame = 0; frame < 4; ++frame) {
    EXPECT_TRUE(reader.SeekFrame(frame, 0));
    // Asked after each seek, as sound might otherwise turn up with a later frame; zero bytes is
    // the expected answer while the pictures keep coming.
    EXPECT_EQ(reader.GrabAudio(audio), 0);
  }
}

// The first two rows break one value each and the third breaks both. The last shows that a rate
// can also be refused for being too low, at 4000 Hz.
INSTANTIATE_TEST_SUITE_P(Headers, AbsurdAudioHeader,
                         ::testing::Values(HeaderRow{"TwoGigahertz", 2e9, 2}, HeaderRow{"SixteenChannels", 48000, 16},
                                           HeaderRow{"Both", 2e9, 16}, HeaderRow{"BelowSpeech", 4000, 2}),
                         [](const auto& info) { return info.param.name; });


// A file cut short still declares its whole length: the reader tells both figures, and
// only a file whose header declares more frames than it holds is cut short.
struct ShortRow {
  const char* name;
  std::filesystem::path (*make)();
  std::int64_t declared;  // -1: the header declares none (0), or whatever the file holds
  bool cutShort;
};

class CutShortTest : public ::testing::TestWithParam<ShortRow> {};

TEST_P(CutShortTest, DeclaredAndReadableFramesAreBothTold) {
  const ShortRow& row = GetParam();
  for (MediaController::Variant variant : {MediaController::Variant::kHd, MediaController::Variant::kPlus}) {
    MediaController reader(variant);
    ASSERT_TRUE(reader.Open(row.make(), nullptr, 200, 150));
    if (row.declared >= 0) EXPECT_EQ(reader.DeclaredFrameCount(), row.declared);
    EXPECT_EQ(reader.CutShort(), row.cutShort) << reader.FrameCount() << " of " << reader.DeclaredFrameCount();
    if (row.cutShort) EXPECT_LT(reader.FrameCount(), reader.DeclaredFrameCount());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, CutShortTest,
    ::testing::Values(ShortRow{"Whole", [] { return MediaFixtures::Get().Make(Mjpeg50()); }, 50, false},
                      ShortRow{"AviCutInHalf", [] { return CutShort(Mjpeg50(), 50); }, 50, true},
                      ShortRow{"AviWithBFramesCut", [] { return CutShort(files::Mpeg4Half(), 70); }, -1, true},
                      ShortRow{"MatroskaCut", [] { return CutShort(files::Mpeg4Mkv(), 60); }, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zantor
