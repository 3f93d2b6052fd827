// The audio file writer: its result codes, and the WAV it leaves behind.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>
#include <vector>

#include "hd_viewer/AudioFile.h"
#include "support/TempDir.h"

namespace zantor::viewer {
namespace {

std::vector<std::uint8_t> ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
// Reads four bytes, lowest first; `at + 3` must lie inside the vector. The top byte is widened to
// unsigned before the shift, because a value of 0x80 or more shifted by 24 does not fit a signed
// int.
std::uint32_t U32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

WaveFormat Stereo48k() { return WaveFormat::Pcm16(48000, 2); }

// `nullData` passes a span without a pointer, while length 0 without it passes a span over an
// empty vector. Both must be refused alike.
struct CodeCase {
  const char* name;
  std::optional<WaveFormat> format;
  std::size_t length;
  bool nullData;
  std::uint32_t expected;
};

WaveFormat WithoutChannels() {
  WaveFormat f = Stereo48k();
  f.channels = 0;
  return f;
}
WaveFormat WithoutSampleSize() {
  WaveFormat f = Stereo48k();
  f.bitsPerSample = 0;
  return f;
}
// One channel of one byte makes a sample a single byte, so any length above zero is a whole number
// of samples.
WaveFormat EightBitMono() {
  WaveFormat f = WaveFormat::Pcm16(8000, 1);
  f.bitsPerSample = 8;
  f.blockAlign = 1;
  return f;
}

class AddAudioCodeTest : public ::testing::TestWithParam<CodeCase> {};

TEST_P(AddAudioCodeTest, GivesTheCode) {
  const CodeCase& c = GetParam();
  testing::TempDir dir;
  // Creation succeeds even with a missing or unusable format; the format error appears only when
  // audio is added.
  auto file = AudioFile::Create(dir.Path() / "a.wav", c.format);
  ASSERT_TRUE(file);
  std::vector<std::uint8_t> data(c.length, 0x11);
  const std::span<const std::uint8_t> span = c.nullData ? std::span<const std::uint8_t>() : std::span(data);
  EXPECT_EQ(AddAudio(file.get(), span), c.expected);
  // Closing still reports success after a refused call, so a bad parameter or format does not
  // spoil the file.
  EXPECT_EQ(CloseAudioFile(std::move(file)), kAviOk);
}

// 7680 bytes are 1920 stereo frames of 4 bytes. Lengths are checked against one sample value of 2
// bytes, not against a stereo frame: 2 is accepted, 7681 is not.
INSTANTIATE_TEST_SUITE_P(
    Codes, AddAudioCodeTest,
    ::testing::Values(CodeCase{"WholeFrame", Stereo48k(), 7680, false, kAviOk},
                      CodeCase{"OneSampleValue", Stereo48k(), 2, false, kAviOk},
                      CodeCase{"NoData", Stereo48k(), 0, true, kAviErrBadParam},
                      CodeCase{"LengthZero", Stereo48k(), 0, false, kAviErrBadParam},
                      CodeCase{"NoFormat", std::nullopt, 4, false, kAviErrBadFormat},
                      CodeCase{"NoChannels", WithoutChannels(), 4, false, kAviErrBadFormat},
                      CodeCase{"NoSampleSize", WithoutSampleSize(), 4, false, kAviErrBadFormat},
                      CodeCase{"HalfASample", Stereo48k(), 7681, false, kAviErrBadParam},
                      CodeCase{"EightBitAnyLength", EightBitMono(), 7, false, kAviOk}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AudioFileCodes, NoRecord) {
  const std::array<std::uint8_t, 4> data{};
  EXPECT_EQ(AddAudio(nullptr, data), kAviErrBadHandle);
  EXPECT_EQ(CloseAudioFile(nullptr), kAviErrBadHandle);
}

TEST(AudioFileCodes, FailedWriteLatchesTheError) {
  // On Linux this device opens normally but fails writes for lack of space, so the error arises in
  // AddAudio and not in Create.
  auto file = AudioFile::Create("/dev/full", Stereo48k());
  ASSERT_TRUE(file);
  const std::vector<std::uint8_t> data(7680, 1);
  EXPECT_EQ(AddAudio(file.get(), data), kAviErrFileWrite);
  EXPECT_TRUE(file->ErrorSet());
  EXPECT_EQ(AddAudio(file.get(), data), kAviErrError);
  // The check for data comes before the latched error.
  EXPECT_EQ(AddAudio(file.get(), {}), kAviErrBadParam);
  // Samples of a failed write are not counted.
  EXPECT_EQ(file->SamplesWritten(), 0u);
}

TEST(AudioFileCodes, CreateInAMissingFolderGivesNothing) {
  testing::TempDir dir;
  EXPECT_FALSE(AudioFile::Create(dir.Path() / "missing" / "a.wav", Stereo48k()));
}

TEST(AudioFileContent, IsAWavOfTheFormatWithEverySampleInOrder) {
  testing::TempDir dir;
  const auto path = dir.Path() / "0.wav";
  auto file = AudioFile::Create(path, Stereo48k());
  ASSERT_TRUE(file);
  std::vector<std::uint8_t> first(7680), second(7680);
  // The two blocks follow different patterns, so swapped or repeated blocks show up: byte 1 is 7
  // in the first and 14 in the second.
  for (std::size_t i = 0; i < first.size(); ++i) {
    first[i] = static_cast<std::uint8_t>(i * 7);
    second[i] = static_cast<std::uint8_t>(i * 13 + 1);
  }
  ASSERT_EQ(AddAudio(file.get(), first), kAviOk);
  ASSERT_EQ(AddAudio(file.get(), second), kAviOk);
  EXPECT_EQ(file->SamplesWritten(), 7680u);  // sample values, not sample frames
  ASSERT_EQ(CloseAudioFile(std::move(file)), kAviOk);

  const auto bytes = ReadAll(path);
  // The header takes 46 bytes: 12 for RIFF and WAVE, 8 + 18 for the format chunk and 8 for the
  // data chunk's head.
  ASSERT_EQ(bytes.size(), 46u + 2 * 7680);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
  // The RIFF size leaves out its own 8-byte head: 15406 - 8 = 15398.
  EXPECT_EQ(U32(bytes, 4), bytes.size() - 8);
  EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 16), "WAVEfmt ");
  // An 18-byte format chunk ends with a two-byte extension size at offset 36, which puts "data" at
  // 38 and not at 36.
  EXPECT_EQ(U32(bytes, 16), 18u);
  EXPECT_EQ(bytes[20] | (bytes[21] << 8), 1);      // PCM
  EXPECT_EQ(bytes[22] | (bytes[23] << 8), 2);      // channels
  EXPECT_EQ(U32(bytes, 24), 48000u);
  // Bytes per second: 48000 frames of 4 bytes.
  EXPECT_EQ(U32(bytes, 28), 192000u);
  EXPECT_EQ(bytes[32] | (bytes[33] << 8), 4);      // block alignment
  EXPECT_EQ(bytes[34] | (bytes[35] << 8), 16);
  EXPECT_EQ(std::string(bytes.begin() + 38, bytes.begin() + 42), "data");
  EXPECT_EQ(U32(bytes, 42), 2u * 7680);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), bytes.begin() + 46));
  EXPECT_TRUE(std::equal(second.begin(), second.end(), bytes.begin() + 46 + 7680));
}

TEST(AudioFileContent, FileNeverWrittenToIsAnEmptyWav) {
  testing::TempDir dir;
  const auto path = dir.Path() / "e.wav";
  // A failed Create would hand over null and give the bad handle code, so this one check covers
  // creation as well.
  ASSERT_EQ(CloseAudioFile(AudioFile::Create(path, Stereo48k())), kAviOk);
  const auto bytes = ReadAll(path);
  ASSERT_EQ(bytes.size(), 46u);
  EXPECT_EQ(U32(bytes, 42), 0u);
}

}  // namespace
}  // namespace zantor::viewer
