// TTgaProc and the folder scan: which files make the sequence, the header for each
// channel, which image each written frame shows, the cut of the super wipe, the WAV check
// and the turning of images stored in any orientation.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "PipelineFixtures.h"
#include "plus_flash/TFlash.h"
#include "plus_pipeline/PlusConversion.h"
#include "plus_pipeline/TTgaProc.h"
#include "plus_pipeline/TgaFolder.h"

namespace zantor::plus {
namespace {

namespace fs = std::filesystem;
using testing::Quoted;
using testing::RunTool;

// A folder of `count` 32-bit images, each a different flat colour ("img000.tga", ...).
void MakeSequence(const fs::path& dir, int count) {
  fs::create_directories(dir);
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "img%03d.tga", i);
    const std::string colour = "rgba(" + std::to_string(40 * i % 256) + "," + std::to_string(200 - 30 * i % 200) +
                               "," + std::to_string(90 + 50 * i % 160) + ",0." + std::to_string(2 + i % 7) + ")";
    ASSERT_TRUE(testing::MakeTga(dir / name, colour)) << name;
  }
}

TEST(TgaFolderScan, TakesWritableFilesNamedTgaInNameOrderAndTheLastWav) {
  testing::TempDir tmp;
  const fs::path dir = tmp.Path();
  for (const char* name : {"f001.tga", "f000.tga", "F002.TGA", "readonly.tga", "notes_tga.txt", "a.wav", "b.wav"})
    testing::WriteFile(dir / name, {1, 2, 3});
  fs::create_directory(dir / "folder.tga");
  fs::permissions(dir / "readonly.tga", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);

  TTgaProc proc(nullptr);
  proc.SetWavPath(dir / "old.wav");
  EXPECT_EQ(ScanTgaFolder(dir, proc), 3);
  EXPECT_EQ(proc.FileNames(), (std::vector<std::string>{"f000.tga", "f001.tga", "notes_tga.txt"}));
  EXPECT_EQ(proc.FileCapacity(), 3);
  EXPECT_EQ(proc.FileCount(), 3);
  EXPECT_EQ(proc.Folder(), dir);
  EXPECT_EQ(proc.WavPath(), dir / "b.wav");

  // A folder that cannot be listed leaves an empty sequence without sound.
  EXPECT_EQ(ScanTgaFolder(dir / "missing", proc), 0);
  EXPECT_TRUE(proc.FileNames().empty());
  EXPECT_EQ(proc.FileCapacity(), 0);
  EXPECT_TRUE(proc.WavPath().empty());
  EXPECT_FALSE(proc.LoadFrame(0));
  EXPECT_EQ(proc.WriteTgaClip(-1, 0, 0, {}).Reason, WriteReason::NoSource);
}

TEST(TgaFileList, AddFileStopsAtTheListsRoom) {
  TTgaProc proc(nullptr);
  proc.SetFileList(2, "/x");
  for (const char* name : {"a.tga", "b.tga", "c.tga"}) proc.AddFile(name);
  EXPECT_EQ(proc.FileNames(), (std::vector<std::string>{"a.tga", "b.tga"}));
  EXPECT_EQ(proc.FileCount(), 2);
}

struct HeaderCase {
  const char* name;
  int channel;
  int count;
  bool loop;
  std::int32_t layerMode, coded, halfWidth, loopField, frames, wrap, planeWidth;
};

class TgaHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(TgaHeader, PreparedForTheChannel) {
  const HeaderCase& c = GetParam();
  TFlash flash(TFlash::kNandDevice, nullptr);  // the header needs no request
  TTgaProc proc(&flash);
  EXPECT_EQ(proc.PrepareHeader(c.channel, c.count, c.loop), c.count > 0);
  const ClipHeader& h = proc.Header();
  EXPECT_EQ(h.Magic, ClipHeader::kMagic);
  EXPECT_EQ(h.LayerMode, c.layerMode);
  EXPECT_EQ(h.Coded, c.coded);
  EXPECT_EQ(h.HalfWidth, c.halfWidth);
  EXPECT_EQ(h.Loop, c.loopField);
  EXPECT_EQ(h.Frames, c.frames);
  EXPECT_EQ(h.WrapFrames, c.wrap);
  EXPECT_EQ(h.PlaneWidth, c.planeWidth);
  EXPECT_EQ(h.PlaneHeight, 1080);
  EXPECT_EQ(h.StoredWidth, 1920);
  EXPECT_EQ(h.FieldOrder, 1);
  EXPECT_EQ(h.Audio, 0);
  EXPECT_EQ(h.IconWidth, 90);
  EXPECT_EQ(h.IconHeight, 72);
  EXPECT_EQ(ChannelFits(c.channel, &h), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Channels, TgaHeader,
    ::testing::Values(HeaderCase{"TwoImagesClip1Holding", 0, 2, false, 0, 1, 1, 0, 7, 1, 960},
                      HeaderCase{"OneImageClip2Looping", 1, 1, true, 0, 1, 1, 1, 4, 1, 960},
                      HeaderCase{"HundredImagesClip1Looping", 0, 100, true, 0, 1, 1, 1, 100, 0, 960},
                      HeaderCase{"HundredImagesSuperWipe", 2, 100, true, 2, 1, 1, 0, 103, 0, 960},
                      HeaderCase{"TwoImagesSuperWipe", 2, 2, true, 2, 1, 1, 0, 5, 0, 960},
                      HeaderCase{"TwoImagesLogo", 3, 2, false, 1, 0, 0, 1, 4, 1, 1920},
                      // An empty sequence has nothing to repeat or hold.
                      HeaderCase{"EmptyClip1", 0, 0, false, 0, 1, 1, 0, 0, 0, 1920}),
    [](const auto& info) { return std::string(info.param.name); });

struct OrderCase {
  const char* name;
  int images;
  bool loop;
  int resume;
  std::vector<int> shows;  // image of each frame; -1: not loaded
};

class TgaFrameOrder : public ::testing::TestWithParam<OrderCase> {};

// Frames past the end wrap (fewer than 3 images) or repeat the last image; frames below the
// resume frame load nothing but reach the callback. A preview loaded meanwhile (the window
// shows frame 0) changes neither what is written nor is changed by the write.
TEST_P(TgaFrameOrder, EachFrameShowsItsImage) {
  const OrderCase& c = GetParam();
  testing::TempDir tmp;
  MakeSequence(tmp.Path(), c.images);
  TTgaProc proc(nullptr);
  ASSERT_EQ(ScanTgaFolder(tmp.Path(), proc), c.images);
  ASSERT_TRUE(proc.PrepareHeader(0, proc.FileCapacity(), c.loop));

  std::vector<int> shows;
  std::vector<std::vector<std::uint8_t>> ys;
  const ProgressCallback record = [&](int, int frame, const ClipHeader&, std::span<const std::uint8_t> y,
                                      std::span<const std::uint8_t> cr, std::span<const std::uint8_t> cb, TFlash*) {
    EXPECT_EQ(frame, static_cast<int>(shows.size()));
    const TgaWrittenFrame* written = proc.WrittenFrame();
    if (written) {
      EXPECT_EQ(written->Frame, frame);
    }
    shows.push_back(written ? std::stoi(written->Name->substr(3, 3)) : -1);
    EXPECT_TRUE(proc.LoadFrame(0));
    auto& planes = ys.emplace_back(y.begin(), y.end());
    planes.insert(planes.end(), cr.begin(), cr.end());
    planes.insert(planes.end(), cb.begin(), cb.end());
    return true;
  };
  ASSERT_EQ(proc.WriteTgaClip(0, 0, c.resume, record).Reason, WriteReason::Done);
  EXPECT_EQ(shows, c.shows);
  EXPECT_EQ(proc.Header().Frames, static_cast<std::int32_t>(c.shows.size()));
  EXPECT_EQ(proc.LoadedName().substr(3, 3), "000") << "the preview keeps what it loaded";
  EXPECT_FALSE(proc.WrittenFrame()) << "nothing is published after the write";
  // The planes follow the image: the same image gives the same codes, another image others
  // (the images differ in colour).
  for (std::size_t a = 0; a < ys.size(); ++a)
    for (std::size_t b = a + 1; b < ys.size(); ++b)
      if (c.shows[a] >= 0 && c.shows[b] >= 0) {
        EXPECT_EQ(ys[a] == ys[b], c.shows[a] == c.shows[b]) << a << " " << b;
      }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, TgaFrameOrder,
    ::testing::Values(
        // 2 images on "Clip 1" without loop: 2 x 2 + 3 frames, the hold frames wrap on.
        OrderCase{"TwoImagesHolding", 2, false, 0, {0, 1, 0, 1, 0, 1, 0}},
        OrderCase{"OneImageLooping", 1, true, 0, {0, 0, 0, 0}},
        OrderCase{"FourImagesHolding", 4, false, 0, {0, 1, 2, 3, 3, 3, 3}},
        OrderCase{"TwoImagesResumedAtThree", 2, false, 3, {-1, -1, -1, 1, 0, 1, 0}},
        OrderCase{"TwoImagesResumedAtFour", 2, false, 4, {-1, -1, -1, -1, 0, 1, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// The codes of a whole plane of one value.
std::vector<std::uint8_t> ConstantCodes(std::uint8_t value) {
  std::vector<std::uint8_t> plane(960 * 1080, value), codes(plane.size() / 2);
  EXPECT_TRUE(EncodePlane(plane, codes, 960, 1080, kKeyStart));
  return codes;
}

struct CutCase {
  const char* name;
  int cutFrame;
  int firstWhite;
};

class TgaWipeCut : public ::testing::TestWithParam<CutCase> {};

// The super wipe's wipe is black before the cut point and white from it on.
TEST_P(TgaWipeCut, WipeTurnsWhiteAtTheCut) {
  testing::TempDir tmp;
  MakeSequence(tmp.Path(), 3);
  TTgaProc proc(nullptr);
  ASSERT_EQ(ScanTgaFolder(tmp.Path(), proc), 3);
  proc.PrepareHeader(0, 3, true);
  // The super wipe's header as a manager would have it prepared, longer for the cut.
  ClipHeader& h = proc.Header();
  h.LayerMode = LayerMode::FillAlphaWipe;
  h.Loop = 0;
  h.Frames = 12;
  h.WrapFrames = 1;
  proc.SetCutFrame(GetParam().cutFrame);

  const auto black = ConstantCodes(0x00);
  const auto white = ConstantCodes(0xFF);
  int frames = 0;
  const ProgressCallback check = [&](int, int frame, auto&&...) {
    const PlaneSet* planes = proc.WrittenFrame() ? proc.WrittenFrame()->Planes : nullptr;
    EXPECT_TRUE(planes);
    if (!planes) return false;
    const auto wipe = planes->Codes(PlaneSet::Plane::Wipe);
    const auto& expected = frame >= GetParam().firstWhite ? white : black;
    EXPECT_TRUE(std::equal(wipe.begin(), wipe.end(), expected.begin(), expected.end())) << "frame " << frame;
    ++frames;
    return true;
  };
  ASSERT_EQ(proc.WriteTgaClip(-1, 0, 0, check).Reason, WriteReason::Done);
  EXPECT_EQ(frames, 12);
  EXPECT_FALSE(proc.WrittenFrame()) << "the planes are gone after the write";
}

INSTANTIATE_TEST_SUITE_P(Cuts, TgaWipeCut,
                         ::testing::Values(CutCase{"AtTen", 10, 10}, CutCase{"NotSet", -1, 0},
                                           CutCase{"AtZero", 0, 0}, CutCase{"PastTheEnd", 20, 20}),
                         [](const auto& info) { return std::string(info.param.name); });

struct WavCase {
  const char* name;
  std::string soxFormat;  // empty: a file of garbage; "none": no file
  int check;
  int rate, channels, bits;
};

class TgaWavCheck : public ::testing::TestWithParam<WavCase> {};

// Only 48 kHz 16-bit stereo gives the clip sound; the format is kept whenever the file opened.
TEST_P(TgaWavCheck, AcceptsOnlyTheDevicesFormat) {
  const WavCase& c = GetParam();
  testing::TempDir tmp;
  const fs::path wav = tmp.Path() / "sound.wav";
  if (c.soxFormat.empty()) {
    testing::WriteFile(wav, {'R', 'I', 'F', 'F', 1, 2, 3});
  } else if (c.soxFormat != "none") {
    ASSERT_TRUE(RunTool("sox -V1 -n " + c.soxFormat + " " + Quoted(wav) + " synth 0.1 sine 440"));
  }
  TFlash flash(TFlash::kNandDevice, nullptr);
  TTgaProc proc(&flash);
  proc.SetWavPath(wav);
  EXPECT_EQ(proc.CheckWav(), c.check);
  EXPECT_EQ(proc.WavRate(), c.rate);
  EXPECT_EQ(proc.WavChannels(), c.channels);
  EXPECT_EQ(proc.WavBits(), c.bits);
  proc.PrepareHeader(0, 10, true);
  EXPECT_EQ(proc.Header().Audio, c.check == 1 ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Files, TgaWavCheck,
                         ::testing::Values(WavCase{"Stereo48k16", "-r 48000 -c 2 -b 16", 1, 48000, 2, 16},
                                           WavCase{"Stereo44k16", "-r 44100 -c 2 -b 16", 0, 44100, 2, 16},
                                           WavCase{"Mono48k16", "-r 48000 -c 1 -b 16", 0, 48000, 1, 16},
                                           WavCase{"Stereo48k24", "-r 48000 -c 2 -b 24", 0, 48000, 2, 24},
                                           WavCase{"Garbage", "", 0, 0, 0, 0},
                                           WavCase{"Missing", "none", -1, 0, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// An image stored bottom-up or right to left loads the same as one stored top-down.
TEST(TgaLoadFrame, AnyStoredOrientationLoadsTopDownLeftToRight) {
  testing::TempDir tmp;
  const fs::path src = tmp.Path() / "src.png";
  ASSERT_TRUE(RunTool("convert -size 12x6 plasma:fractal -seed 5 -depth 8 " + Quoted(src)));
  const std::vector<std::string> variants = {"-orient TopLeft", "-flip -orient BottomLeft", "-flop -orient TopRight",
                                             "-flip -flop -orient BottomRight"};
  TTgaProc proc(nullptr);
  proc.SetFileList(static_cast<int>(variants.size()), tmp.Path());
  for (std::size_t i = 0; i < variants.size(); ++i) {
    const std::string name = "v" + std::to_string(i) + ".tga";
    ASSERT_TRUE(RunTool("convert " + Quoted(src) + " " + variants[i] + " -alpha set -type TrueColorAlpha " +
                        Quoted(tmp.Path() / name)));
    proc.AddFile(name);
  }
  ASSERT_TRUE(proc.LoadFrame(0));
  const std::vector<std::uint8_t> reference = proc.Image().Pixels;
  for (int i = 1; i < static_cast<int>(variants.size()); ++i) {
    ASSERT_TRUE(proc.LoadFrame(i)) << variants[static_cast<std::size_t>(i)];
    EXPECT_TRUE(proc.Image().IsTopDown());
    EXPECT_FALSE(proc.Image().IsRightToLeft());
    EXPECT_EQ(proc.Image().Pixels, reference) << variants[static_cast<std::size_t>(i)];
    EXPECT_EQ(proc.Header().SourceWidth, 12);
    EXPECT_EQ(proc.Header().SourceHeight, 6);
  }
  EXPECT_FALSE(proc.LoadFrame(-1));
}

}  // namespace
}  // namespace zantor::plus
