// The raw file layout, its writer and its reader's checks against damaged files.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "ReaderFixtures.h"
#include "platform/LittleEndian.h"
#include "plus_pipeline/AviPipeline.h"
#include "plus_pipeline/PipelineSteps.h"
#include "plus_pipeline/RawFile.h"

namespace zantor::plus {
namespace {

using testing::Bytes;

// The header a write of a 3-frame fill leaves in its raw file.
ClipHeader DeviceHeader(std::int32_t layerMode, bool audio) {
  ClipHeader h = AviClipHeader(layerMode, true, AviFillFacts{audio, 3, 1920, 1080});
  AdjustFrames(h);
  return h;
}

// The expected layout lists the bytes of a record in the order audio, Y, one chroma plane, alpha,
// wipe. Cr and Cb are equal in size, so that number stands once and counts twice.
struct LayoutCase {
  const char* name;
  ClipHeader header;
  RawFrameLayout expected;
};

class RawLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(RawLayout, RecordFieldsFollowTheHeader) {
  const auto layout = RawFrameLayoutOf(GetParam().header);
  ASSERT_TRUE(layout);
  EXPECT_EQ(*layout, GetParam().expected);
}

// A coded plane takes one byte for two samples: Y at 960 x 1080 is 1036800 / 2 = 518400 bytes, and
// each chroma plane, half as wide, 259200. The logo's planes are not coded, so 1920 x 1080 gives
// 2073600 for Y and as much for alpha.
INSTANTIATE_TEST_SUITE_P(
    Writes, RawLayout,
    ::testing::Values(
        // A clip with sound: 7680 + 518400 + 259200 + 259200 bytes a frame.
        LayoutCase{"ClipWithAudio", DeviceHeader(LayerMode::Fill, true), {7680, 518400, 259200, 0, 0}},
        LayoutCase{"ClipSilent", DeviceHeader(LayerMode::Fill, false), {0, 518400, 259200, 0, 0}},
        LayoutCase{"Logo", DeviceHeader(LayerMode::FillAlpha, false), {0, 2073600, 1036800, 2073600, 0}},
        LayoutCase{"SuperWipe", DeviceHeader(LayerMode::FillAlphaWipe, true), {7680, 518400, 259200, 518400, 518400}}),
    [](const auto& info) { return std::string(info.param.name); });

// A small file: clip with sound, 8 x 2 coded planes, two frames whose bytes differ.
ClipHeader SmallHeader() {
  ClipHeader h = DeviceHeader(LayerMode::Fill, true);
  h.PlaneWidth = 8;
  h.PlaneHeight = 2;
  h.Frames = 2;
  return h;
}

// Lays the file out by hand, without RawFileWriter, so that reader and writer are both held
// against an independent copy. Bytes between the end of the header and kHeaderBytes stay zero. The
// header must have a layout, as the result is dereferenced unchecked.
Bytes SmallFile(const ClipHeader& header) {
  Bytes file(RawFile::kHeaderBytes);
  header.ToBytes(std::span<std::uint8_t, ClipHeader::kSize>(file.data(), ClipHeader::kSize));
  for (std::size_t i = 0; i < RawFile::kThumbnailBytes; ++i) file.push_back(static_cast<std::uint8_t>(i * 3));
  const std::size_t record = RawFrameLayoutOf(header)->RecordBytes();
  // The pattern runs on across the records and repeats after 256 bytes. Unless a record is a
  // multiple of 256 bytes long, the second frame starts at another value, so a reader that gave
  // the first frame twice would be caught.
  for (std::size_t i = 0; i < record * static_cast<std::size_t>(header.Frames); ++i)
    file.push_back(static_cast<std::uint8_t>(i * 7 + 1));
  return file;
}

// The string is built from iterators, so zero bytes do not end it. The reader takes over the
// stream and reads frames from it after this call.
int OpenBytes(RawFileReader& reader, const Bytes& bytes) {
  return reader.Open(std::make_unique<std::istringstream>(std::string(bytes.begin(), bytes.end())));
}

TEST(RawFileRoundTrip, ReaderGivesBackWhatTheWriterWrote) {
  const ClipHeader header = SmallHeader();
  const Bytes bytes = SmallFile(header);
  RawFileReader reader;
  ASSERT_EQ(OpenBytes(reader, bytes), kRawOk);
  EXPECT_EQ(reader.Header(), header);
  std::array<std::uint8_t, RawFile::kThumbnailBytes> thumbnail{};
  ASSERT_TRUE(reader.ReadThumbnail(thumbnail));
  EXPECT_TRUE(std::equal(thumbnail.begin(), thumbnail.end(), bytes.begin() + RawFile::kHeaderBytes));

  // Fields in record order: audio, Y, Cr, Cb.
  std::size_t at = RawFile::kFramesAt;
  // The position moves on by the size of each field the reader returns, so a wrong length upsets
  // the next comparison as well as the check against the file size after the loop.
  for (int f = 0; f < header.Frames; ++f) {
    ASSERT_TRUE(reader.ReadFrame()) << f;
    for (auto field : {reader.Audio(), reader.Y(), reader.Cr(), reader.Cb()}) {
      EXPECT_TRUE(std::equal(field.begin(), field.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at))) << f;
      at += field.size();
    }
    EXPECT_TRUE(reader.Alpha().empty());
  }
  EXPECT_EQ(at, bytes.size());
  EXPECT_FALSE(reader.ReadFrame()) << "no frame past the header's count";

  // The writer puts the same bytes out.
  auto out = std::make_unique<std::ostringstream>();
  // Create takes the stream away, so this plain pointer is the way to read the output back. It is
  // good only while the stream lives, hence the copy of the text before Close.
  auto* text = out.get();
  RawFileWriter writer;
  ASSERT_TRUE(writer.Create(std::move(out), header));
  ASSERT_TRUE(writer.WriteField(std::span(bytes).subspan(RawFile::kHeaderBytes)));
  const std::string written = text->str();
  ASSERT_TRUE(writer.Close());
  EXPECT_EQ(Bytes(written.begin(), written.end()), bytes);
}

struct DamageCase {
  const char* name;
  std::function<void(Bytes&)> damage;
  int expected;
};

class RawDamage : public ::testing::TestWithParam<DamageCase> {};

// Every header and size is checked against the file before anything is allocated: a
// damaged file fails with its result and never asks for more than a frame record of the
// largest plane size.
TEST_P(RawDamage, FailsBeforeAllocatingOrReading) {
  Bytes bytes = SmallFile(SmallHeader());
  GetParam().damage(bytes);
  RawFileReader reader;
  // Reset after the damage, so that building the file does not count; the copy OpenBytes makes
  // does. The limit is 1 MiB, and a record for FullSizePlanesInSmallFile would need 1036800 + 2 x
  // 518400 + 7680 = 2081280 bytes.
  testing::ResetLargestAllocation();
  EXPECT_EQ(OpenBytes(reader, bytes), GetParam().expected);
  EXPECT_LT(testing::LargestAllocation(), std::size_t{1} << 20);
  EXPECT_FALSE(reader.ReadFrame());
}

void PutField(Bytes& b, std::size_t at, std::uint32_t value) { PutU32LE(b, at, value); }

// A file too short for its header gives kRawBadMagic, a field out of range kRawBadHeader, and an
// acceptable header with too little data behind it kRawTooShort. 0x7FFFFFFF is a legal positive
// frame count, so only the comparison with the file size stops it, and that product needs more
// than 32 bits. 0xFFFFFFFF reads back as -1.
INSTANTIATE_TEST_SUITE_P(
    Files, RawDamage,
    ::testing::Values(
        DamageCase{"Empty", [](Bytes& b) { b.clear(); }, kRawBadMagic},
        DamageCase{"HeaderCut", [](Bytes& b) { b.resize(40); }, kRawBadMagic},
        DamageCase{"WrongMagic", [](Bytes& b) { b[0] = 0xFE; }, kRawBadMagic},
        DamageCase{"LayerModeThree", [](Bytes& b) { PutField(b, ClipHeader::kLayerModeAt, 3); }, kRawBadHeader},
        DamageCase{"CodedTwo", [](Bytes& b) { PutField(b, ClipHeader::kCodedAt, 2); }, kRawBadHeader},
        DamageCase{"AudioNegative", [](Bytes& b) { PutField(b, ClipHeader::kAudioAt, 0xFFFFFFFF); }, kRawBadHeader},
        DamageCase{"PlaneWidthZero", [](Bytes& b) { PutField(b, ClipHeader::kPlaneWidthAt, 0); }, kRawBadHeader},
        DamageCase{"PlaneWidthOdd", [](Bytes& b) { PutField(b, ClipHeader::kPlaneWidthAt, 7); }, kRawBadHeader},
        DamageCase{"PlaneWidthHuge", [](Bytes& b) { PutField(b, ClipHeader::kPlaneWidthAt, 0x40000000); },
                   kRawBadHeader},
        DamageCase{"PlaneHeightHuge", [](Bytes& b) { PutField(b, ClipHeader::kPlaneHeightAt, 1081); },
                   kRawBadHeader},
        DamageCase{"FramesZero", [](Bytes& b) { PutField(b, ClipHeader::kFramesAt, 0); }, kRawBadHeader},
        DamageCase{"FramesNegative", [](Bytes& b) { PutField(b, ClipHeader::kFramesAt, 0x80000000); },
                   kRawBadHeader},
        DamageCase{"FramesHuge", [](Bytes& b) { PutField(b, ClipHeader::kFramesAt, 0x7FFFFFFF); }, kRawTooShort},
        DamageCase{"FullSizePlanesInSmallFile",
                   [](Bytes& b) {
                     PutField(b, ClipHeader::kPlaneWidthAt, 1920);
                     PutField(b, ClipHeader::kPlaneHeightAt, 1080);
                   },
                   kRawTooShort},
        DamageCase{"LastFrameCut", [](Bytes& b) { b.pop_back(); }, kRawTooShort},
        DamageCase{"ThumbnailCut", [](Bytes& b) { b.resize(RawFile::kHeaderBytes + 100); }, kRawTooShort}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RawFileOpen, MissingFileAndFolderCannotBeOpened) {
  // On POSIX systems a folder can be opened as an input stream and fails only once it is read, so
  // the reader has to refuse it by itself.
  RawFileReader reader;
  EXPECT_EQ(reader.Open("/nonexistent/zantor/clip.raw"), kRawCannotOpen);
  EXPECT_EQ(reader.Open(std::filesystem::temp_directory_path()), kRawCannotOpen);
}

}  // namespace
}  // namespace zantor::plus
