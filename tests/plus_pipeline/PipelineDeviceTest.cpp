// The pipelines against the simulated device: a raw file written into a channel gives the
// same flash as writing its sources directly, a raw file the channel cannot take is refused
// before anything reaches the device or the table, and a TGA folder with its WAV file lands
// on the super wipe's four chips frame by frame with its planes, sound and cut.
#include <gtest/gtest.h>

#include <cstdio>

#include "PipelineFixtures.h"
#include "media/MediaController.h"
#include "platform/LittleEndian.h"
#include "plus_flash/PlusFlashDevice.h"
#include "plus_pipeline/AviPipeline.h"
#include "plus_pipeline/PlusConversion.h"
#include "plus_pipeline/RawFile.h"
#include "plus_pipeline/TTgaProc.h"
#include "plus_pipeline/TgaFolder.h"
#include "plus_pipeline/TgaReader.h"

namespace zantor::plus {
namespace {

using flashtest::MarkEmptyFormatted;
using flashtest::PlusFlashDevice;
using flashtest::RawPage;

constexpr int kClip = 5;
constexpr std::uint32_t kFirstRow = 3 * 256;  // block 3, the first after the table area

class PipelineDevice : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<testing::TempDir>();
    avi_ = testing::MakeAvi(dir_->Path(), "clip.avi", 3, true);
    ASSERT_FALSE(avi_.empty());
    // "Make raw file": no channel, no manager.
    auto fill = OpenFill();
    ClipHeader header = ClipHeaderForClip();
    rawClip_ = dir_->Path() / "clip.raw";
    ASSERT_TRUE(WriteAviClip(rawClip_, -1, -1, header, {fill.get()}, nullptr, 0, {}).Ok());
  }
  static void TearDownTestSuite() { dir_.reset(); }

  static std::unique_ptr<MediaController> OpenFill() {
    auto fill = std::make_unique<MediaController>(MediaController::Variant::kPlus);
    EXPECT_TRUE(fill->Open(avi_, nullptr, 0, 0));
    return fill;
  }
  // A looping clip of the source's three frames, with sound: one block, no repeats.
  static ClipHeader ClipHeaderForClip() { return testing::AviHeader(LayerMode::Fill, 3, true, true); }

  static inline std::unique_ptr<testing::TempDir> dir_;
  static inline std::filesystem::path avi_;
  static inline std::filesystem::path rawClip_;
};

// End to end on "Clip 2": the clip written straight from the AVI and the same clip made
// into a raw file and then written leave byte-identical pages, directory entries and
// thumbnails.
TEST_F(PipelineDevice, RawFileWritesTheSamePagesAsItsSources) {
  constexpr int kChannel = 1;  // "Clip 2", chips 2 and 3
  PlusFlashDevice direct;
  MarkEmptyFormatted(direct.flash->Fat());
  auto fill = OpenFill();
  ClipHeader header = ClipHeaderForClip();
  std::vector<testing::SeenFrame> seenDirect;
  ASSERT_EQ(WriteAviClip(std::nullopt, kChannel, kClip, header, {fill.get()}, direct.flash.get(), 0,
                         testing::Recorder(seenDirect))
                .Reason,
            WriteReason::Done);

  PlusFlashDevice fromRaw;
  MarkEmptyFormatted(fromRaw.flash->Fat());
  std::vector<testing::SeenFrame> seenRaw;
  ASSERT_EQ(WriteRawFile(rawClip_, kChannel, kClip, fromRaw.flash.get(), testing::Recorder(seenRaw)).Reason,
            WriteReason::Done);

  ASSERT_EQ(seenDirect.size(), 3u);
  ASSERT_EQ(seenRaw.size(), 3u);
  for (std::size_t j = 0; j < 3; ++j) {
    EXPECT_EQ(seenRaw[j].frame, static_cast<int>(j));
    EXPECT_EQ(seenRaw[j].clip, kClip);
    EXPECT_EQ(seenRaw[j].y, seenDirect[j].y) << "frame " << j;
  }
  EXPECT_EQ(fromRaw.flash->Fat().Directory()[kClip], direct.flash->Fat().Directory()[kClip]);
  EXPECT_TRUE(direct.flash->Fat().IsStored(kClip));
  const auto iconDirect = direct.flash->Icons().Item(kClip);
  const auto iconRaw = fromRaw.flash->Icons().Item(kClip);
  EXPECT_TRUE(std::equal(iconDirect.begin(), iconDirect.end(), iconRaw.begin(), iconRaw.end()));
  EXPECT_TRUE(std::any_of(iconDirect.begin(), iconDirect.end(), [](auto b) { return b != 0; }));

  for (int chip : {2, 3}) {
    for (std::uint32_t row = kFirstRow; row < kFirstRow + 3 * 73; ++row) {
      const auto page = direct.sim->ReadPage(chip, row);
      ASSERT_TRUE(page) << "chip " << chip << " row " << row << " was not written";
      ASSERT_EQ(RawPage(*fromRaw.sim, chip, row), *page) << "chip " << chip << " row " << row;
    }
    EXPECT_FALSE(direct.sim->ReadPage(chip, kFirstRow + 3 * 73)) << "nothing past the clip's frames";
  }
  // The sound reached the audio pages.
  const auto audioPage = flashtest::DataPage(*direct.sim, 2, kFirstRow);
  EXPECT_TRUE(std::any_of(audioPage.begin(), audioPage.begin() + 3840, [](auto b) { return b != 0; }));
}

// The first row of frame l of a clip written into an empty formatted channel: three
// 73-page frames a block, from block 3 on.
std::uint32_t FrameRow(int l) {
  return kFirstRow + static_cast<std::uint32_t>(l / 3) * 256 + static_cast<std::uint32_t>(l % 3) * 73;
}

// A whole plane of one value, delta coded as the device stores it.
testing::Bytes ConstantCodes(std::size_t rowLength, std::uint8_t value, std::uint8_t start) {
  testing::Bytes plane(rowLength * 1080, value), codes(plane.size() / 2);
  EXPECT_TRUE(EncodePlane(plane, codes, static_cast<int>(rowLength), 1080, start));
  return codes;
}

// What one frame of the super wipe must leave on the channel's four chips (data side, up
// to the link fields): the planes of a flat image of `bgra` (a TGA pixel: blue, green,
// red, alpha), the wipe black or white, and the frame's share of the sound.
std::vector<std::vector<testing::Bytes>> ExpectedSuperWipePages(std::span<const std::uint8_t> bgra, bool white,
                                                                std::span<const std::uint8_t> audio) {
  using FramePage::Layer;
  const Rgb rgb{bgra[2], bgra[1], bgra[0]};
  const YCbCrPair c = RgbPairToYCbCr(rgb, rgb);
  const auto y = ConstantCodes(960, c.y0, kLumaStart);
  const auto cr = ConstantCodes(480, c.cr, kChromaStart);
  const auto cb = ConstantCodes(480, c.cb, kChromaStart);
  const auto alpha = ConstantCodes(960, bgra[3], kKeyStart);
  const auto wipe = ConstantCodes(960, white ? 0xFF : 0x00, kKeyStart);
  const auto rowBytes = [](Layer layer) { return FramePage::RowBytes(LayerMode::FillAlphaWipe, layer); };

  std::vector<std::vector<testing::Bytes>> chips(4, std::vector<testing::Bytes>(FramePage::kPagesPerFrame,
                                                                              testing::Bytes(FramePage::kDataBytes)));
  FramePage::PackAudio(chips[0][0], audio, 0);
  FramePage::PackAudio(chips[1][0], audio, 1);
  for (int p = 1; p < FramePage::kPagesPerFrame; ++p) {
    FramePage::PackRows(chips[0][p], y, rowBytes(Layer::Luma), p);
    FramePage::PackChroma(chips[1][p], cr, cb, LayerMode::FillAlphaWipe, p);
    FramePage::PackRows(chips[2][p], alpha, rowBytes(Layer::Alpha), p);
    FramePage::PackRows(chips[3][p], wipe, rowBytes(Layer::Wipe), p);
  }
  for (auto& chip : chips)
    for (auto& page : chip) page.resize(FramePage::kPageLinkAt);
  return chips;
}

// End to end on "SuperWipe": two flat 1920 x 1080 images and a WAV file of two and a half
// frames of sound. Five frames (two images, three hold frames on the last one); frame l
// carries image min(l, 1), sound samples 1920 l .. 1920 l + 1919 (silent past the file's
// end) split left and right, and a wipe that turns white at the cut, frame 3.
TEST(PipelineDeviceTga, SuperWipeLandsWithItsPlanesSoundAndCut) {
  constexpr int kChannel = 2;
  constexpr int kCut = 3;
  constexpr int kSoundSamples = 1920 * 2 + 960;  // per channel
  testing::TempDir tmp;
  const auto folder = tmp.Path() / "sequence";
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(testing::MakeTga(folder / "img000.tga", "rgba(200,40,90,1.0)", 1920, 1080));
  ASSERT_TRUE(testing::MakeTga(folder / "img001.tga", "rgba(30,160,220,0.4)", 1920, 1080));
  testing::Bytes pcm(kSoundSamples * 4);
  for (int i = 0; i < kSoundSamples; ++i) {
    PutU16LE(pcm, 4 * static_cast<std::size_t>(i), static_cast<std::uint16_t>(i * 7 - 3000));
    PutU16LE(pcm, 4 * static_cast<std::size_t>(i) + 2, static_cast<std::uint16_t>(1234 - i * 5));
  }
  testing::WriteFile(tmp.Path() / "sound.pcm", pcm);
  ASSERT_TRUE(testing::RunTool("sox -t raw -r 48000 -e signed -b 16 -c 2 " + testing::Quoted(tmp.Path() / "sound.pcm") +
                               " " + testing::Quoted(folder / "sound.wav")));

  PlusFlashDevice dev;
  MarkEmptyFormatted(dev.flash->Fat());
  TTgaProc proc(dev.flash.get());
  ASSERT_EQ(ScanTgaFolder(folder, proc), 2);
  ASSERT_TRUE(proc.PrepareHeader(kChannel, proc.FileCapacity(), true));
  ASSERT_EQ(proc.Header().LayerMode, LayerMode::FillAlphaWipe);
  ASSERT_EQ(proc.Header().Audio, 1) << "the WAV file is the device's format";
  ASSERT_EQ(proc.Header().Frames, 5);
  proc.SetCutFrame(kCut);
  int calls = 0;
  const ProgressCallback count = [&](auto&&...) { return ++calls, true; };
  ASSERT_EQ(proc.WriteTgaClip(kChannel, kClip, 0, count).Reason, WriteReason::Done);
  EXPECT_EQ(calls, 5);
  EXPECT_TRUE(dev.flash->Fat().IsStored(kClip));

  std::array<testing::Bytes, 2> pixels;
  for (int i = 0; i < 2; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "img%03d.tga", i);
    TgaImage image;
    ASSERT_EQ(ReadTga(folder / name, image), kTgaOk);
    pixels[static_cast<std::size_t>(i)].assign(image.Pixels.begin(), image.Pixels.begin() + 4);
  }
  const auto chips = TFlash::ChannelChips(kChannel);
  ASSERT_EQ(chips.size(), 4u);
  for (int l = 0; l < 5; ++l) {
    testing::Bytes audio(FramePage::kAudioBytes, 0);
    const std::size_t from = static_cast<std::size_t>(l) * FramePage::kAudioBytes;
    if (from < pcm.size())
      std::copy(pcm.begin() + static_cast<std::ptrdiff_t>(from),
                pcm.begin() + static_cast<std::ptrdiff_t>(std::min(pcm.size(), from + FramePage::kAudioBytes)),
                audio.begin());
    const auto expected = ExpectedSuperWipePages(pixels[static_cast<std::size_t>(std::min(l, 1))], l >= kCut, audio);
    for (std::size_t k = 0; k < 4; ++k) {
      for (int p = 0; p < FramePage::kPagesPerFrame; ++p) {
        auto page = flashtest::DataPage(*dev.sim, chips[k], FrameRow(l) + static_cast<std::uint32_t>(p));
        page.resize(FramePage::kPageLinkAt);
        ASSERT_EQ(page, expected[k][static_cast<std::size_t>(p)])
            << "frame " << l << ", chip " << chips[k] << ", page " << p;
      }
    }
  }
}

struct RawRefusalCase {
  const char* name;
  int channel;
  std::function<std::filesystem::path(const std::filesystem::path& good, const std::filesystem::path& dir)> file;
  WriteReason reason;
  int code;  // the window's number: the refusing channel kind, else 0
};

class RawRefusal : public PipelineDevice, public ::testing::WithParamInterface<RawRefusalCase> {};

std::filesystem::path Damaged(const std::filesystem::path& good, const std::filesystem::path& dir,
                              const std::string& name, const std::function<void(testing::Bytes&)>& damage) {
  testing::Bytes bytes = testing::ReadFile(good);
  damage(bytes);
  const auto path = dir / name;
  testing::WriteFile(path, bytes);
  return path;
}

// Nothing reaches the device, the table or the thumbnails.
TEST_P(RawRefusal, LeavesTheChannelUntouched) {
  const RawRefusalCase& c = GetParam();
  PlusFlashDevice dev;
  MarkEmptyFormatted(dev.flash->Fat());
  const auto icons = std::vector<std::uint8_t>(dev.flash->Icons().Data().begin(), dev.flash->Icons().Data().end());
  const auto map = std::vector<BlockEntry>(dev.flash->Fat().BlockMap().begin(), dev.flash->Fat().BlockMap().end());
  int calls = 0;
  const ProgressCallback count = [&](auto&&...) { return ++calls, true; };

  const PipelineResult result = WriteRawFile(c.file(rawClip_, dir_->Path()), c.channel, kClip, dev.flash.get(), count);
  EXPECT_EQ(result.Reason, c.reason);
  EXPECT_EQ(result.Code(), c.code);
  EXPECT_TRUE(dev.Requests().empty());
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(dev.flash->Fat().IsStored(kClip));
  EXPECT_TRUE(std::equal(map.begin(), map.end(), dev.flash->Fat().BlockMap().begin()));
  EXPECT_TRUE(std::equal(icons.begin(), icons.end(), dev.flash->Icons().Data().begin()));
}

INSTANTIATE_TEST_SUITE_P(
    Files, RawRefusal,
    ::testing::Values(
        // A file made on "Clip 1" names the kind of channel that refused it.
        RawRefusalCase{"ClipFileOnLogo", 3, [](auto& good, auto&) { return good; }, WriteReason::WrongChannel, -3},
        RawRefusalCase{"ClipFileOnSuperWipe", 2, [](auto& good, auto&) { return good; }, WriteReason::WrongChannel, -2},
        RawRefusalCase{"NoChannel", -1, [](auto& good, auto&) { return good; }, WriteReason::WrongChannel, 0},
        RawRefusalCase{"WrongMagic", 0,
                    [](auto& good, auto& dir) {
                      return Damaged(good, dir, "magic.raw", [](testing::Bytes& b) { b[0] = 0x00; });
                    },
                    WriteReason::SourceUnreadable, 0},
        RawRefusalCase{"LastFrameCut", 0,
                    [](auto& good, auto& dir) {
                      return Damaged(good, dir, "cut.raw", [](testing::Bytes& b) { b.pop_back(); });
                    },
                    WriteReason::SourceUnreadable, 0},
        RawRefusalCase{"FramesBeyondTheFile", 0,
                    [](auto& good, auto& dir) {
                      return Damaged(good, dir, "frames.raw", [](testing::Bytes& b) {
                        PutU32LE(b, ClipHeader::kFramesAt, 100000);
                      });
                    },
                    WriteReason::SourceUnreadable, 0},
        // Uncoded planes of 480 samples a row are as large as coded ones of 960, but the
        // channel stores 480 bytes of codes a row: they would go in as scrambled rows.
        RawRefusalCase{"PlanesDisagreeWithTheLayerMode", 0,
                    [](auto& good, auto& dir) {
                      return Damaged(good, dir, "uncoded.raw", [](testing::Bytes& b) {
                        PutU32LE(b, ClipHeader::kCodedAt, 0);
                        PutU32LE(b, ClipHeader::kPlaneWidthAt, 480);
                      });
                    },
                    WriteReason::SourceUnreadable, 0},
        RawRefusalCase{"Missing", 0, [](auto&, auto& dir) { return dir / "missing.raw"; }, WriteReason::SourceUnreadable, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zantor::plus
