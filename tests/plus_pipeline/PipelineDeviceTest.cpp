// The AVI and raw-file pipelines against the simulated device: a raw file written into a
// channel gives the same flash as writing its sources directly, and a raw file the channel
// cannot take is refused before anything reaches the device or the table.
#include <gtest/gtest.h>

#include "PipelineFixtures.h"
#include "media/MediaController.h"
#include "platform/LittleEndian.h"
#include "plus_flash/PlusFlashDevice.h"
#include "plus_pipeline/AviPipeline.h"
#include "plus_pipeline/RawFile.h"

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
    ASSERT_EQ(WriteAviClip(rawClip_, -1, -1, header, {fill.get()}, nullptr, 0, {}), 1);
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
                         testing::Recorder(seenDirect)),
            1);

  PlusFlashDevice fromRaw;
  MarkEmptyFormatted(fromRaw.flash->Fat());
  std::vector<testing::SeenFrame> seenRaw;
  ASSERT_EQ(WriteRawFile(rawClip_, kChannel, kClip, fromRaw.flash.get(), testing::Recorder(seenRaw)), 1);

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

struct RefusalCase {
  const char* name;
  int channel;
  std::function<std::filesystem::path(const std::filesystem::path& good, const std::filesystem::path& dir)> file;
  int expected;
};

class RawRefusal : public PipelineDevice, public ::testing::WithParamInterface<RefusalCase> {};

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
  const RefusalCase& c = GetParam();
  PlusFlashDevice dev;
  MarkEmptyFormatted(dev.flash->Fat());
  const auto icons = std::vector<std::uint8_t>(dev.flash->Icons().Data().begin(), dev.flash->Icons().Data().end());
  const auto map = std::vector<BlockEntry>(dev.flash->Fat().BlockMap().begin(), dev.flash->Fat().BlockMap().end());
  int calls = 0;
  const ProgressCallback count = [&](auto&&...) { return ++calls, true; };

  EXPECT_EQ(WriteRawFile(c.file(rawClip_, dir_->Path()), c.channel, kClip, dev.flash.get(), count), c.expected);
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
        RefusalCase{"ClipFileOnLogo", 3, [](auto& good, auto&) { return good; }, -3},
        RefusalCase{"ClipFileOnSuperWipe", 2, [](auto& good, auto&) { return good; }, -2},
        RefusalCase{"NoChannel", -1, [](auto& good, auto&) { return good; }, 0},
        RefusalCase{"WrongMagic", 0,
                    [](auto& good, auto& dir) {
                      return Damaged(good, dir, "magic.raw", [](testing::Bytes& b) { b[0] = 0x00; });
                    },
                    0},
        RefusalCase{"LastFrameCut", 0,
                    [](auto& good, auto& dir) {
                      return Damaged(good, dir, "cut.raw", [](testing::Bytes& b) { b.pop_back(); });
                    },
                    0},
        RefusalCase{"FramesBeyondTheFile", 0,
                    [](auto& good, auto& dir) {
                      return Damaged(good, dir, "frames.raw", [](testing::Bytes& b) {
                        PutU32LE(b, ClipHeader::kFramesAt, 100000);
                      });
                    },
                    0},
        RefusalCase{"Missing", 0, [](auto&, auto& dir) { return dir / "missing.raw"; }, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zantor::plus
