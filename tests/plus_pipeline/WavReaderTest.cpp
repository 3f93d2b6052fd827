// The WAV reader against files ffmpeg and sox write (PCM of 8, 16 and 24 bits, float,
// plain and extensible, with fact and LIST chunks), hand-made chunk layouts, the channel
// arrays' contract, and hostile files that must fail cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "plus_pipeline/WavReader.h"
#include "support/TempDir.h"
#include "tests/plus_pipeline/ReaderFixtures.h"

namespace zantor::testing {
namespace {

// Checks the WAV reader by comparing what it delivers with samples that can be computed again from
// their frame number. Files come from two sources: command-line tools encode a periodic test
// signal, and byte builders assemble RIFF files chunk by chunk. Either way the file goes into a
// temporary directory, is opened with WavOpen, and is read through WavRead into one separate array
// per channel. A failed open still yields a reader object, so the tests look at Error() before
// they trust the format or the samples. The expected values and the generated signal share the
// same step and offset tables, which must stay in agreement.
constexpr std::size_t kFramesPerVideoFrame = 1920;

// Sample n of channel k is the 8-bit level ((n * m + a) mod 256) - 128, written as a
// multiple of 1/128 so that every sample format holds it exactly.
constexpr std::array<int, 4> kStep{37, 11, 5, 3};
// The offsets differ, so frame 0 already tells the channels apart: -128, -123, -111 and -27. Four
// entries limit the tool tests to four channels.
constexpr std::array<int, 4> kOffset{0, 5, 17, 101};
// For n = 10 and k = 1 this is (110 + 5) % 256 - 128 = -13. The steps are odd, so a channel passes
// through all 256 levels in 256 frames, both extremes included.
int Level(std::size_t n, int k) { return static_cast<int>((n * kStep[k] + kOffset[k]) % 256) - 128; }

// Builds the ffmpeg input arguments for the signal that Level computes; a change to one formula
// needs the same change in the other. The channel expressions are joined with "|". The outer
// double quotes keep the shell away from the brackets and bars, and the inner single quotes keep
// ffmpeg from taking the commas as filter separators. The duration stays text so that it reaches
// the command exactly as written in the table.
std::string Signal(int channels, int rate, const char* seconds) {
  std::string expr;
  for (int k = 0; k < channels; ++k) {
    if (k) expr += "|";
    expr += "(mod(n*" + std::to_string(kStep[k]) + "+" + std::to_string(kOffset[k]) + ",256)-128)/128";
  }
  return "-f lavfi -i \"aevalsrc='" + expr + "':s=" + std::to_string(rate) + ":d=" + seconds + "\"";
}

enum class Encoding { kS16, kS24, kU8, kFloat };

// One row of the tool test: how to make the file and what the reader must report about it. The
// name becomes part of the test name, so it must be unique and use only letters, digits and
// underscores.
struct WavVariant {
  const char* name;
  int channels;
  int rate;
  const char* seconds;
  // Must equal rate times seconds, for example 22050 * 0.1 = 2205.
  std::size_t frames;
  // Turns {wav16} (the signal as plain 16-bit PCM written by ffmpeg) into {out}.
  const char* command;
  Encoding encoding;
  std::uint16_t tag;  // effective format tag
  // The sample size the reader reports, not the size of an array element: 24-bit samples report 24
  // here but arrive in 4 bytes.
  int bits;
  bool extensible;
  std::vector<std::string> chunksBeforeData;  // proves the file has the layout the row is about
};
// Without this overload GoogleTest would print the raw bytes of the struct in its messages.
void PrintTo(const WavVariant& v, std::ostream* os) { *os << v.name; }

// Replaces every occurrence of each key. The search restarts at the beginning after each
// replacement, so a value must not contain its own key or the loop would not end.
std::string Fill(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [key, value] : values) {
    for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
  }
  return text;
}

// Returns the offset of the first match, or the file size if there is none. A missing id therefore
// can't compare as less than the offset of "data", and the order check fails for it. It searches
// plain bytes and does not follow chunk boundaries.
std::size_t Find(const Bytes& file, const std::string& id) {
  return std::search(file.begin(), file.end(), id.begin(), id.end()) - file.begin();
}

class ToolWavTest : public ::testing::TestWithParam<WavVariant> {};

TEST_P(ToolWavTest, ReportsTheFormatAndDeliversEverySample) {
  const WavVariant& v = GetParam();
  TempDir dir;
  const auto wav16 = dir.Path() / "source.wav";
  const auto out = dir.Path() / "variant.wav";
  // The bitexact flags keep ffmpeg from adding its own encoder tag, so the source has no unplanned
  // metadata chunk.
  ASSERT_TRUE(RunTool("ffmpeg -nostdin -v error " + Signal(v.channels, v.rate, v.seconds) +
                      " -c:a pcm_s16le -fflags +bitexact -flags:a +bitexact " + Quoted(wav16)));
  ASSERT_TRUE(RunTool(Fill(v.command, {{"{wav16}", Quoted(wav16)}, {"{out}", Quoted(out)}})));

  const Bytes file = ReadFile(out);
  // The format tag read below occupies bytes 20 and 21: 12 bytes of RIFF header, then 8 bytes of
  // chunk header, with the format chunk first.
  ASSERT_GE(file.size(), 22u);
  EXPECT_EQ(GetU16LE(file, 20) == kWavExtensible, v.extensible);
  for (const std::string& id : v.chunksBeforeData) EXPECT_LT(Find(file, id), Find(file, "data")) << id;

  auto wav = WavOpen(out);
  ASSERT_TRUE(wav);
  ASSERT_EQ(wav->Error(), kWavNoError);
  EXPECT_EQ(wav->Channels(), v.channels);
  EXPECT_EQ(wav->SampleRate(), static_cast<std::uint32_t>(v.rate));
  EXPECT_EQ(wav->BitsPerSample(), v.bits);
  EXPECT_EQ(wav->FormatTag(), v.tag);
  const std::size_t container = wav->ContainerBytes();
  // 24-bit samples are widened to 4 bytes; the other encodings keep their own width.
  EXPECT_EQ(container, v.encoding == Encoding::kS24 || v.encoding == Encoding::kFloat ? 4u
                       : v.encoding == Encoding::kS16                                 ? 2u
                                                                                      : 1u);

  // The spans below point into these buffers, so the buffers must not be resized while the spans
  // are in use.
  std::vector<Bytes> storage(v.channels, Bytes(kFramesPerVideoFrame * container));
  std::vector<std::span<std::byte>> arrays;
  for (Bytes& s : storage) arrays.push_back(std::as_writable_bytes(std::span(s)));
  std::size_t total = 0;
  // The limit stops a reader that never reports the end from hanging the test. The longest file,
  // 4800 frames, needs only reads of 1920, 1920 and 960 and then one that returns 0. Shorter reads
  // are accepted too, as long as the total is right.
  for (int round = 0; round < 1000; ++round) {
    const std::size_t got = wav->WavRead(arrays, kFramesPerVideoFrame);
    if (got == 0) break;
    ASSERT_LE(got, kFramesPerVideoFrame);
    for (std::size_t j = 0; j < got; ++j) {
      for (int k = 0; k < v.channels; ++k) {
        const std::uint8_t* element = storage[k].data() + j * container;
        // The index counts from the start of the file, not of this read, so a frame lost or
        // repeated between two reads shifts the signal and fails the comparison.
        const int level = Level(total + j, k);
        switch (v.encoding) {
          case Encoding::kS16: {
            std::int16_t value;
            std::memcpy(&value, element, 2);
            // Scaling by 256 maps -128 to -32768 and 127 to 32512. The assertion ends the test at
            // the first wrong sample instead of reporting thousands.
            ASSERT_EQ(value, level * 256) << "frame " << total + j << " channel " << k;
            break;
          }
          case Encoding::kS24: {
            std::int32_t value;
            std::memcpy(&value, element, 4);
            // The value keeps its 24-bit scale inside the 32-bit element: level -128 gives
            // -8388608, not the 32-bit minimum.
            ASSERT_EQ(value, level * 65536) << "frame " << total + j << " channel " << k;
            break;
          }
          case Encoding::kU8:
            // 8-bit WAV samples are unsigned with silence at 128, so level -13 is stored as 115.
            ASSERT_EQ(*element, level + 128) << "frame " << total + j << " channel " << k;
            break;
          case Encoding::kFloat: {
            float value;
            std::memcpy(&value, element, 4);
            // Exact comparison works for floats here because division by 128, a power of two,
            // loses nothing.
            ASSERT_EQ(value, level / 128.0f) << "frame " << total + j << " channel " << k;
            break;
          }
        }
      }
    }
    total += got;
  }
  EXPECT_EQ(total, v.frames);
  // The end is a lasting state: another read returns 0 again and sets no error.
  EXPECT_EQ(wav->WavRead(arrays, kFramesPerVideoFrame), 0u);
  EXPECT_EQ(wav->Error(), kWavNoError);
  WavClose(std::move(wav));
}

const char* const kFfmpegTo = "ffmpeg -nostdin -v error -i {wav16} -fflags +bitexact -flags:a +bitexact ";

// The cp row reads the ffmpeg source file itself. The -D option turns off dithering in sox, which
// the exact sample comparison could not tolerate. Rows with an empty chunk list make no claim
// about the chunk order.
INSTANTIATE_TEST_SUITE_P(
    Files, ToolWavTest,
    ::testing::Values(
        WavVariant{"ffmpeg_s16_stereo_48k", 2, 48000, "0.1", 4800, "cp {wav16} {out}", Encoding::kS16, kWavPcm, 16,
                   false, {}},
        WavVariant{"sox_s16_stereo_48k", 2, 48000, "0.1", 4800, "sox -D {wav16} {out}", Encoding::kS16, kWavPcm, 16,
                   false, {}},
        // ffmpeg writes the metadata as a LIST INFO chunk between the format and the data.
        WavVariant{"ffmpeg_s16_stereo_48k_list_info", 2, 48000, "0.1", 4800,
                   "ffmpeg -nostdin -v error -i {wav16} -c:a pcm_s16le -metadata title=Opening -metadata artist=Zantor "
                   "{out}",
                   Encoding::kS16, kWavPcm, 16, false, {"fmt ", "LIST"}},
        WavVariant{"sox_float_stereo_48k_fact", 2, 48000, "0.1", 4800,
                   "sox -D {wav16} -e floating-point -b 32 {out}", Encoding::kFloat, kWavIeeeFloat, 32, false,
                   {"fmt ", "fact"}},
        // 441 frames of 3 bytes: an odd-sized data chunk.
        WavVariant{"ffmpeg_s24_mono_44k1_extensible", 1, 44100, "0.01", 441,
                   "ffmpeg -nostdin -v error -i {wav16} -c:a pcm_s24le -fflags +bitexact -flags:a +bitexact {out}",
                   Encoding::kS24, kWavPcm, 24, true, {"fmt "}},
        WavVariant{"sox_s24_mono_44k1_extensible_fact", 1, 44100, "0.01", 441, "sox -D {wav16} -b 24 -e signed {out}",
                   Encoding::kS24, kWavPcm, 24, true, {"fmt ", "fact"}},
        WavVariant{"ffmpeg_u8_stereo_22k05", 2, 22050, "0.1", 2205,
                   "ffmpeg -nostdin -v error -i {wav16} -c:a pcm_u8 -fflags +bitexact -flags:a +bitexact {out}",
                   Encoding::kU8, kWavPcm, 8, false, {}},
        WavVariant{"sox_s16_four_channels_48k_extensible", 4, 48000, "0.05", 2400, "sox -D {wav16} {out}",
                   Encoding::kS16, kWavPcm, 16, true, {"fmt ", "fact"}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- hand-made files -------------------------------------------------------------------

// 16-bit stereo frames whose left sample is 100 + j and right sample -100 - j.
Bytes StereoFrames(int count) {
  Bytes b(static_cast<std::size_t>(count) * 4);
  for (int j = 0; j < count; ++j) {
    PutU16LE(b, j * 4, static_cast<std::uint16_t>(100 + j));
    // The cast keeps the two's complement bits: frame 1 holds 101 on the left and -101, stored as
    // 0xFF9B, on the right. The opposite signs expose swapped channels.
    PutU16LE(b, j * 4 + 2, static_cast<std::uint16_t>(-100 - j));
  }
  return b;
}

// Receives 16-bit stereo output. The fill value, 23130 in decimal, is far from any sample these
// tests write, so an untouched element can be recognised.
struct StereoArrays {
  explicit StereoArrays(std::size_t frames, std::int16_t fill = 0x5A5A) : left(frames, fill), right(frames, fill) {}
  // The spans view the two vectors without owning them, left first, and are valid only while this
  // object lives.
  std::array<std::span<std::byte>, 2> Spans() {
    return {std::as_writable_bytes(std::span(left)), std::as_writable_bytes(std::span(right))};
  }
  std::vector<std::int16_t> left, right;
};

// Uses one fixed file name, so a second call with the same directory overwrites the first file.
std::unique_ptr<WavFile> OpenBytes(const TempDir& dir, const Bytes& file) {
  const auto path = dir.Path() / "hand.wav";
  WriteFile(path, file);
  return WavOpen(path);
}

struct Layout {
  const char* name;
  Bytes file;
  // Whole sample frames the reader must deliver; 0 is valid and means a clean open with no sound.
  int frames;
};
void PrintTo(const Layout& l, std::ostream* os) { *os << l.name; }

class WavLayoutTest : public ::testing::TestWithParam<Layout> {};

TEST_P(WavLayoutTest, FindsTheDataChunk) {
  TempDir dir;
  auto wav = OpenBytes(dir, GetParam().file);
  ASSERT_TRUE(wav);
  ASSERT_EQ(wav->Error(), kWavNoError);
  EXPECT_EQ(wav->Channels(), 2);
  StereoArrays arrays(kFramesPerVideoFrame);
  // One read is enough, since no layout holds more than 10 frames.
  const std::size_t got = wav->WavRead(arrays.Spans(), kFramesPerVideoFrame);
  ASSERT_EQ(got, static_cast<std::size_t>(GetParam().frames));
  for (std::size_t j = 0; j < got; ++j) {
    EXPECT_EQ(arrays.left[j], static_cast<std::int16_t>(100 + j));
    EXPECT_EQ(arrays.right[j], static_cast<std::int16_t>(-100 - static_cast<int>(j)));
  }
}

// Builds a 40-byte extensible format body for 16-bit stereo: the 16 basic bytes, the extension
// size at 16, valid bits at 18, channel mask at 20 and the sub-format GUID at 24. The default
// extension size of 22 is what follows the size field: 40 - 18.
Bytes ExtensibleFormat(std::uint16_t subTag, std::uint16_t extensionSize = 22) {
  Bytes b = FormatBody(kWavExtensible, 2, 48000, 16, 4);
  b.resize(40, 0);
  PutU16LE(b, 16, extensionSize);
  PutU16LE(b, 18, 16);
  PutU32LE(b, 20, 3);
  const Bytes guid{0, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
  std::copy(guid.begin(), guid.end(), b.begin() + 24);
  // Must come after the GUID copy, which would otherwise reset the tag in its first two bytes to
  // zero.
  PutU16LE(b, 24, subTag);
  return b;
}

const Bytes kFmt = Chunk("fmt ", Pcm16StereoFormat());
// The body is 16 bytes long: the list type, then one entry with its id, its little-endian size of
// 4 and four letters.
const Bytes kList = Chunk("LIST", {'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 4, 0, 0, 0, 'T', 'e', 's', 't'});

// The expected counts cover whole frames only. Three frames plus 3 stray bytes make 15 bytes, and
// 15 / 4 gives 3. A data chunk that claims 4000 bytes but has 40 gives 10 frames.
INSTANTIATE_TEST_SUITE_P(
    Chunks, WavLayoutTest,
    ::testing::Values(
        Layout{"format_then_data", RiffWave({kFmt, Chunk("data", StereoFrames(3))}), 3},
        Layout{"fact_before_data", RiffWave({kFmt, Chunk("fact", {3, 0, 0, 0}), Chunk("data", StereoFrames(3))}), 3},
        Layout{"list_before_data", RiffWave({kFmt, kList, Chunk("data", StereoFrames(5))}), 5},
        Layout{"odd_sized_chunk_then_its_pad", RiffWave({kFmt, Chunk("junk", {1, 2, 3}), Chunk("data", StereoFrames(2))}),
               2},
        Layout{"chunk_before_the_format", RiffWave({Chunk("JUNK", Bytes(28, 0)), kFmt, Chunk("data", StereoFrames(3))}),
               3},
        Layout{"data_with_a_partial_frame", RiffWave({kFmt, Chunk("data", Concat({StereoFrames(3), {7, 7, 7}}))}), 3},
        Layout{"chunks_after_the_data", RiffWave({kFmt, Chunk("data", StereoFrames(4)), kList}), 4},
        Layout{"extensible_pcm", RiffWave({Chunk("fmt ", ExtensibleFormat(kWavPcm)), Chunk("data", StereoFrames(2))}), 2},
        Layout{"riff_size_wrong", [] {
                 Bytes b = RiffWave({kFmt, Chunk("data", StereoFrames(3))});
                 // Overwrites the RIFF size at offset 4. The three frames must still be found, so
                 // the reader can't depend on this field.
                 PutU32LE(b, 4, 0xFFFFFFFF);
                 return b;
               }(),
               3},
        // No data chunk at all: a valid format, nothing to read.
        Layout{"no_data_chunk", RiffWave({kFmt, kList}), 0},
        // A cut-off file or a streaming writer's size: the sound the file holds is kept.
        Layout{"data_size_beyond_the_file", RiffWave({kFmt, ChunkClaiming("data", 4 * 1000, StereoFrames(10))}), 10},
        Layout{"data_size_of_a_streaming_writer", RiffWave({kFmt, ChunkClaiming("data", 0xFFFFFFFF, StereoFrames(10))}),
               10},
        Layout{"data_cut_inside_a_sample_frame",
               [] {
                 Bytes b = RiffWave({kFmt, ChunkClaiming("data", 0xFFFFFFFF, StereoFrames(10))});
                 // Leaves 38 of the 40 data bytes. The last frame keeps its left sample but loses
                 // its right one, so 9 frames count.
                 b.resize(b.size() - 2);
                 return b;
               }(),
               9}),
    [](const auto& info) { return std::string(info.param.name); });

// Asks for more frames than the file holds. The short count is the normal end of the data, not an
// error, and elements beyond it must keep their old contents.
TEST(WavRead, StopsAtTheEndAndLeavesTheRestOfEachArray) {
  TempDir dir;
  auto wav = OpenBytes(dir, RiffWave({kFmt, Chunk("data", StereoFrames(1000))}));
  ASSERT_EQ(wav->Error(), kWavNoError);
  StereoArrays arrays(kFramesPerVideoFrame);
  ASSERT_EQ(wav->WavRead(arrays.Spans(), kFramesPerVideoFrame), 1000u);
  EXPECT_EQ(arrays.left[999], 1099);
  EXPECT_EQ(arrays.right[999], -1099);
  for (std::size_t j = 1000; j < kFramesPerVideoFrame; ++j) {
    ASSERT_EQ(arrays.left[j], 0x5A5A) << j;
    ASSERT_EQ(arrays.right[j], 0x5A5A) << j;
  }
  EXPECT_EQ(wav->WavRead(arrays.Spans(), kFramesPerVideoFrame), 0u);
  EXPECT_EQ(wav->Error(), kWavNoError);
}

TEST(WavRead, ThreeByteSamplesAreSignExtendedIntoFourBytes) {
  TempDir dir;
  // Four little-endian samples around the sign boundary: 0xFF0080 is -65408, 0x030201 is 197121,
  // 0x7FFFFF is the largest 24-bit value and 0x800000 the smallest.
  const Bytes samples{0x80, 0x00, 0xFF, 0x01, 0x02, 0x03, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80};
  auto wav = OpenBytes(dir, RiffWave({Chunk("fmt ", FormatBody(kWavPcm, 1, 48000, 24, 3)), Chunk("data", samples)}));
  ASSERT_EQ(wav->Error(), kWavNoError);
  ASSERT_EQ(wav->ContainerBytes(), 4u);
  // Has room for 8 elements, though only 4 samples exist; the 0xEE fill shows whether the reader
  // writes past the 16 bytes it should fill.
  Bytes mono(4 * 8, 0xEE);
  const std::array<std::span<std::byte>, 1> arrays{std::as_writable_bytes(std::span(mono))};
  ASSERT_EQ(wav->WavRead(arrays, 8), 4u);
  // The fourth byte repeats the sign: 0xFF after a third byte of 0x80 or more, otherwise 0x00. The
  // bytes are listed as a little-endian machine stores them.
  EXPECT_EQ(Bytes(mono.begin(), mono.begin() + 16),
            (Bytes{0x80, 0x00, 0xFF, 0xFF, 0x01, 0x02, 0x03, 0x00, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x00, 0x80, 0xFF}));
  EXPECT_EQ(mono[16], 0xEE);
}

TEST(WavRead, ChannelArraysBoundTheRead) {
  TempDir dir;
  auto wav = OpenBytes(dir, RiffWave({kFmt, Chunk("data", StereoFrames(10))}));
  ASSERT_EQ(wav->Error(), kWavNoError);

  // One array for two channels: nothing is read, nothing is consumed.
  std::vector<std::int16_t> only(10, 0);
  const std::array<std::span<std::byte>, 1> one{std::as_writable_bytes(std::span(only))};
  EXPECT_EQ(wav->WavRead(one, 10), 0u);
  EXPECT_EQ(only[0], 0);

  // Arrays of 4 elements take 4 frames whatever the count asks.
  StereoArrays small(4);
  // Each span has 8 bytes, which at 2 bytes per sample is room for 4 frames, so the smaller limit
  // wins over the requested 1920.
  EXPECT_EQ(wav->WavRead(small.Spans(), kFramesPerVideoFrame), 4u);
  EXPECT_EQ(small.left[0], 100);
  EXPECT_EQ(small.left[3], 103);

  StereoArrays rest(kFramesPerVideoFrame);
  // The remaining 6 frames start at sample 104, that is frame 4. This also confirms that the
  // refused one-array call did not move the read position.
  EXPECT_EQ(wav->WavRead(rest.Spans(), kFramesPerVideoFrame), 6u);
  EXPECT_EQ(rest.left[0], 104);
  EXPECT_EQ(wav->Error(), kWavNoError);
}

// --- hostile files ---------------------------------------------------------------------

struct HostileWav {
  const char* name;
  Bytes file;
};
void PrintTo(const HostileWav& h, std::ostream* os) { *os << h.name; }

class WavHostileTest : public ::testing::TestWithParam<HostileWav> {};

// Rejection must leave no half-parsed format behind: the fields are zero even where the header
// held plausible values. Reading from the failed object is allowed, returns 0 and leaves the
// arrays alone.
TEST_P(WavHostileTest, IsAFormatErrorWithNoFormat) {
  TempDir dir;
  auto wav = OpenBytes(dir, GetParam().file);
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->Error(), kWavFormatError);
  EXPECT_EQ(wav->Channels(), 0);
  EXPECT_EQ(wav->SampleRate(), 0u);
  EXPECT_EQ(wav->BitsPerSample(), 0);
  StereoArrays arrays(kFramesPerVideoFrame);
  EXPECT_EQ(wav->WavRead(arrays.Spans(), kFramesPerVideoFrame), 0u);
  EXPECT_EQ(arrays.left[0], 0x5A5A);
}

// Works on its own copy, so the shared good file stays intact. It overwrites in place, so at plus
// the id length must fit in the file. Offset 0 holds the RIFF id and offset 8 the form type.
Bytes WithRiffId(Bytes b, std::string_view id, std::size_t at) {
  std::copy(id.begin(), id.end(), b.begin() + at);
  return b;
}

// Depends on kFmt being defined above, since namespace-scope objects in one source file are
// initialised from top to bottom.
const Bytes kGood = RiffWave({kFmt, Chunk("data", StereoFrames(8))});
// Begins with the letters RIFF, so the first id matches and only the form type at offset 8, here
// "es: ", gives it away.
const Bytes kWavText = [] {
  const std::string text = "RIFF notes: the opening titles have no sound yet.\n";
  return Bytes(text.begin(), text.end());
}();

// A size beyond the file is fatal for chunks other than data: a LIST chunk claiming 9 bytes with 8
// present is rejected, while the layout tests accept an oversized data chunk. Other rows sit close
// to a limit: a format body of 16 + 26 = 42 bytes exceeds 40, and a block of 3 bytes can't be
// divided between 2 channels.
INSTANTIATE_TEST_SUITE_P(
    Files, WavHostileTest,
    ::testing::Values(
        HostileWav{"empty_file", {}},
        HostileWav{"riff_header_cut_short", Bytes(kGood.begin(), kGood.begin() + 10)},
        HostileWav{"text_file", kWavText},
        HostileWav{"rifx_big_endian", WithRiffId(kGood, "RIFX", 0)},
        HostileWav{"riff_but_not_wave", WithRiffId(kGood, "AVI ", 8)},
        HostileWav{"format_chunk_too_short", RiffWave({Chunk("fmt ", Bytes(14, 1)), Chunk("data", StereoFrames(2))})},
        HostileWav{"format_chunk_longer_than_40",
                RiffWave({Chunk("fmt ", Concat({Pcm16StereoFormat(), Bytes(26, 0)})), Chunk("data", StereoFrames(2))})},
        HostileWav{"format_chunk_twice", RiffWave({kFmt, kFmt, Chunk("data", StereoFrames(2))})},
        HostileWav{"no_format_chunk", RiffWave({Chunk("data", StereoFrames(2))})},
        HostileWav{"data_before_format", RiffWave({Chunk("data", StereoFrames(2)), kFmt})},
        HostileWav{"chunk_size_overflow", RiffWave({kFmt, ChunkClaiming("LIST", 0xFFFFFFFF, Bytes(8, 'x')),
                                                 Chunk("data", StereoFrames(2))})},
        HostileWav{"chunk_one_byte_past_the_end", RiffWave({kFmt, ChunkClaiming("LIST", 9, Bytes(8, 'x'))})},
        HostileWav{"format_past_the_end", RiffWave({ChunkClaiming("fmt ", 16, Bytes(10, 0))})},
        HostileWav{"fact_longer_than_4_bytes", RiffWave({kFmt, Chunk("fact", Bytes(8, 0)), Chunk("data", StereoFrames(2))})},
        HostileWav{"zero_channels", RiffWave({Chunk("fmt ", FormatBody(kWavPcm, 0, 48000, 16, 4)), Chunk("data", Bytes(8))})},
        HostileWav{"zero_block_align", RiffWave({Chunk("fmt ", FormatBody(kWavPcm, 2, 48000, 16, 0)), Chunk("data", Bytes(8))})},
        HostileWav{"block_align_not_a_multiple_of_channels",
                RiffWave({Chunk("fmt ", FormatBody(kWavPcm, 2, 48000, 16, 3)), Chunk("data", Bytes(9))})},
        HostileWav{"samples_of_8_bytes", RiffWave({Chunk("fmt ", FormatBody(kWavIeeeFloat, 2, 48000, 64, 16)),
                                                Chunk("data", Bytes(32))})},
        HostileWav{"adpcm", RiffWave({Chunk("fmt ", FormatBody(2, 2, 48000, 4, 2048)), Chunk("data", Bytes(8))})},
        HostileWav{"extensible_of_unknown_sub_format", [] {
                  Bytes format = ExtensibleFormat(kWavPcm);
                  // Byte 6 of the GUID, which starts at 24. The PCM tag in its first two bytes
                  // stays valid, so the reader has to compare the rest of the GUID to reject this
                  // file.
                  format[30] = 0x11;  // inside the GUID tail
                  return RiffWave({Chunk("fmt ", format), Chunk("data", StereoFrames(2))});
                }()},
        HostileWav{"extensible_without_its_extension",
                RiffWave({Chunk("fmt ", Concat({FormatBody(kWavExtensible, 2, 48000, 16, 4), {0, 0}})),
                          Chunk("data", StereoFrames(2))})},
        HostileWav{"extensible_of_adpcm", RiffWave({Chunk("fmt ", ExtensibleFormat(2)), Chunk("data", StereoFrames(2))})}),
    [](const auto& info) { return std::string(info.param.name); });

// Separates a path that gives no usable file from a file with bad contents. /dev/zero can be
// opened and supplies zeros without end, yet the expected result is a file error rather than a
// format error.
TEST(WavOpen, MissingFileFolderAndDeviceAreFileErrors) {
  TempDir dir;
  for (const std::filesystem::path& path : {dir.Path() / "missing.wav", dir.Path(), std::filesystem::path("/dev/zero")}) {
    auto wav = WavOpen(path);
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->Error(), kWavFileError) << path;
    EXPECT_EQ(wav->Channels(), 0);
  }
}

}  // namespace
}  // namespace zantor::testing
