// The station's window state without the device's frames: texts about sources and running
// operations, the medium choice with its remembered sources, the allocation map and its
// clicks, and the sources a write cannot use.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hd_station/HdWriter.h"
#include "hd_station/StationRig.h"
#include "hd_station/StationTexts.h"
#include "media/MediaController.h"
#include "media/SourceProblems.h"
#include "platform/IniFile.h"

namespace zantor::testing {
namespace {

using hd::WhatMedia;
using zantor::Unreadable;
using Lines = std::vector<std::string>;

// Each rejected format differs from 48 kHz, 16-bit stereo in one property only, so its message can
// come from that check alone. Without audio, even an empty format gives no message.
TEST(StationTexts, AudioThatTheDeviceCannotPlay) {
  struct Case {
    const char* name;
    bool hasAudio;
    WaveFormat format;
    std::optional<std::string> message;
  };
  WaveFormat compressed = WaveFormat::Pcm16(48000, 2);
  // Rate, channels and sample size stay acceptable here, so only the format tag can bring up the
  // message.
  compressed.formatTag = 0x55;
  WaveFormat eightBit = WaveFormat::Pcm16(48000, 2);
  eightBit.bitsPerSample = 8;
  const std::vector<Case> cases{
      {"no audio", false, WaveFormat{}, std::nullopt},
      {"48 kHz stereo", true, WaveFormat::Pcm16(48000, 2), std::nullopt},
      {"compressed", true, compressed, "AUDIO: Incorrect data format, must be uncompressed."},
      {"8 bits", true, eightBit, "AUDIO: Incorrect bits per sample, must be 16."},
      {"mono", true, WaveFormat::Pcm16(48000, 1), "AUDIO: Incorrect audio channels, must be 2."},
      {"44.1 kHz", true, WaveFormat::Pcm16(44100, 2), "AUDIO: Incorrect audio rate, must be 48000 hz."},
  };
  for (const Case& c : cases) EXPECT_EQ(hd::AudioProblem(c.hasAudio, c.format), c.message) << c.name;
}

TEST(StationTexts, SourceFactsSpeedAndTitle) {
  // 100 frames at 25 fps make 4 seconds, and each frame occupies two blocks, which gives 200.
  EXPECT_EQ(hd::VideoInfoLines(1920, 1080, 25, 100), (Lines{"Res: 1920x1080, 25 fps", "Length: 100 frames, 4 sec", "Occupied: 200 blocks"}));
  // A rate of 0 has no length in seconds: the number is left out, so two spaces stand before
  // "sec". The frame and block counts do not depend on the rate.
  EXPECT_EQ(hd::VideoInfoLines(320, 240, 0, 7), (Lines{"Res: 320x240, 0 fps", "Length: 7 frames,  sec", "Occupied: 14 blocks"}));
  EXPECT_EQ(hd::AudioInfoLines(true, WaveFormat::Pcm16(48000, 2)), (Lines{"Rate: 48000 hz", "Bits: 16", "Channels: 2 (stereo)"}));
  EXPECT_EQ(hd::AudioInfoLines(true, WaveFormat::Pcm16(44100, 1)), (Lines{"Rate: 44100 hz", "Bits: 16", "Channels: 1 (mono)"}));
  // The missing audio track decides the text, although the format passed with it is a valid one.
  EXPECT_EQ(hd::AudioInfoLines(false, WaveFormat::Pcm16(48000, 2)), Lines{"No audio"});

  struct Speed {
    double megabytesPerSecond, secondsLeft;
    const char* text;
  };
  // Remaining time is cut down, not rounded: 2.5 gives 2 sec. Up to and including 60 it is shown
  // in seconds, above that in whole minutes, so 61 gives 1 min and 179 gives 2 min. A negative
  // estimate shows as 0 sec.
  for (const Speed& s : {Speed{5.98, 2.5, "Connected, writing clip, speed-5.98 MB/Sec, remaining time - 2 sec"},
                         Speed{598.02, 0.0, "Connected, writing clip, speed-598.02 MB/Sec, remaining time - 0 sec"},
                         Speed{0.6, 60.0, "Connected, writing clip, speed-0.60 MB/Sec, remaining time - 60 sec"},
                         Speed{0.6, 61.0, "Connected, writing clip, speed-0.60 MB/Sec, remaining time - 1 min"},
                         Speed{0.6, 179.0, "Connected, writing clip, speed-0.60 MB/Sec, remaining time - 2 min"},
                         Speed{66.45, -1.0, "Connected, writing clip, speed-66.45 MB/Sec, remaining time - 0 sec"}}) {
    EXPECT_EQ(hd::WriteSpeedText("Connected", s.megabytesPerSecond, s.secondsLeft), s.text);
  }
  // 598016 * 3 bytes in 250 ms are 7176192 bytes per second, shown as 7.18 because a MB here is a
  // million bytes.
  EXPECT_EQ(hd::ReadSpeedText("Connected", 250, 598016 * 3), "Connected, reading clip, speed-7.18 MB/Sec");
  // With a total, the position is a zero-based index, so one is added first: index 56 of 100 is
  // the 57th, 57%. Index 0 of 60 gives 1/60, cut down to 1%, and a position beyond the total stays
  // at 100%.
  EXPECT_EQ(hd::PercentTitle("Writing", 56, 100), "Writing... 57%");
  EXPECT_EQ(hd::PercentTitle("Writing", 120, 100), "Writing... 100%");
  EXPECT_EQ(hd::PercentTitle("Reading", 0, 60), "Reading... 1%");
  // Without a total, the number already is the percentage and nothing is added to it.
  EXPECT_EQ(hd::PercentTitle("Writing", 45), "Writing... 45%");
}

TEST(StationMedium, SourceWithCdAudioIsWrittenWithoutSound) {
  StationRig rig;
  rig.Prepare(WhatMedia::Clip1, Source("cd.avi", 25, 44100));
  // The bad rate is reported but the file stays open: the picture facts below are complete, and
  // only the sound is dropped.
  EXPECT_EQ(rig.Op().Messages(), Lines{"AUDIO: Incorrect audio rate, must be 48000 hz."});
  EXPECT_EQ(rig.Station().AudioInfo(), Lines{"No audio"});
  EXPECT_FALSE(rig.Station().FillAudio());
  EXPECT_EQ(rig.Station().SourceInfo(hd::SourceSlot::Fill),
            (Lines{"Res: 320x240, 25 fps", "Length: 25 frames, 1 sec", "Occupied: 50 blocks"}));
  // 25 frames have the indexes 0 to 24, and the track starts in the middle, at 24 / 2 = 12.
  EXPECT_EQ(rig.Station().TrackMaximum(), 24);
  EXPECT_EQ(rig.Station().TrackPosition(), 12);
}

TEST(StationMedium, SwitchingToLogoReopensItsSourcesRoundsFramesAndConnectsChip8) {
  StationRig rig;
  platform::IniFile ini("quillon.ini");
  // Both logo files are entered before the medium is selected, because SelectMedium takes them
  // from these keys; the test never loads them itself.
  ini.WriteString("CurrDir", "LogoFile", Source("logo10.avi", 10).string());
  ini.WriteString("CurrDir", "LogoAlphaFile", Source("logokey10.avi", 10, 0).string());
  rig.Prepare(WhatMedia::Clip1, Source("clip20.avi", 20));
  EXPECT_EQ(rig.Station().Frames(), 60) << "looping 20 frames";
  // Turning the loop off and on again shows that the 60 is worked out from the 20 source frames
  // each time and does not replace them.
  rig.Station().SetLoop(false);
  EXPECT_EQ(rig.Station().Frames(), 20);
  rig.Station().SetLoop(true);
  EXPECT_EQ(rig.Station().Frames(), 60);
  EXPECT_EQ(rig.Station().CurrentChip(), 0);

  rig.Station().SelectMedium(WhatMedia::Logo);
  EXPECT_EQ(rig.Station().SourceFile(hd::SourceSlot::Fill), Source("logo10.avi", 10));
  EXPECT_NE(rig.Station().Reader(hd::SourceSlot::Alpha), nullptr);
  EXPECT_TRUE(rig.Station().SourceVisible(hd::SourceSlot::Alpha));
  EXPECT_FALSE(rig.Station().SourceVisible(hd::SourceSlot::Wipe));
  EXPECT_FALSE(rig.Station().LoopVisible());
  EXPECT_EQ(rig.Station().SourceFrames(), 10);
  // Ten source frames still become 60, although the loop control is hidden for this medium.
  EXPECT_EQ(rig.Station().Frames(), 60);
  // Selecting the medium is enough to move from chip 0 to chip 8; the test makes no connect call
  // of its own.
  EXPECT_EQ(rig.Station().CurrentChip(), 8);
  EXPECT_EQ(rig.Station().ChannelCaption(), "Chip 8");
  EXPECT_EQ(rig.Op().StatusText(0), "Connected");
  EXPECT_EQ(rig.Op().Title(), "Kestrovan");
  EXPECT_EQ(rig.Station().PreviewSize(), QSize(80, 80));

  // Back to Clip 1: the clip remembered for it, nothing of the logo.
  rig.Station().SelectMedium(WhatMedia::Clip1);
  EXPECT_EQ(rig.Station().SourceFrames(), 20);
  rig.Station().Close();
  // Close stores the medium, and Clip 1 is stored as 0. The default of -1 keeps a missing key from
  // passing as that 0.
  EXPECT_EQ(ini.ReadInteger("Options", "WhatMedia", -1), 0);
}

TEST(StationMedium, BlockMapColoursAndClicks) {
  StationRig rig;
  // Clip 7 has 3 frames in 6 blocks from block 16, so it covers 16 to 21. Clip 9 has one frame in
  // blocks 24 and 25, which leaves a gap between the two clips.
  rig.StoreClipRecord(0, 7, 0, 3, 16, 6);
  rig.StoreClipRecord(0, 9, 0, 1, 24, 2);
  rig.Station().SelectMedium(WhatMedia::Clip1);
  // The reference is held across the clicks below, so the later colour checks rely on the station
  // redrawing this same image object.
  const QImage& map = rig.Station().BlockMapImage();
  // 256 columns of 4 pixels and 64 rows of 2 pixels, each plus one pixel for the closing grid
  // line, give 1025 x 129.
  ASSERT_EQ(map.size(), QSize(1025, 129));
  // Block b sits at column b % 256, row b / 256; cells are 4 x 2 pixels, the grid on their
  // first column and row.
  const auto cell = [&](int block) { return map.pixel(block % 256 * 4 + 2, block / 256 * 2 + 1); };
  EXPECT_EQ(map.pixel(0, 0), qRgb(192, 192, 192));
  EXPECT_EQ(cell(3), qRgb(0, 128, 0));
  EXPECT_EQ(cell(16), qRgb(255, 0, 0));
  EXPECT_EQ(cell(24), qRgb(255, 0, 0));
  EXPECT_EQ(cell(40), qRgb(255, 255, 255));

  // Green and white blocks select nothing.
  rig.Station().MapClick(3 * 4 + 2, 1);
  rig.Station().MapClick(40 * 4 + 2, 1);
  EXPECT_EQ(rig.Station().SelectedEntry(), -1);
  // A red block selects its clip, whose blocks turn gold.
  rig.Station().MapClick(18 * 4 + 2, 1);
  // The click fell on block 18, inside the clip and not on its first block, so any block of the
  // range has to lead back to clip 7.
  ASSERT_EQ(rig.Station().SelectedEntry(), rig.Station().FindByKey(7));
  EXPECT_EQ(cell(16), qRgb(255, 204, 0));
  // Block 21 is the last of the clip, so the gold reaches its end, while block 24 of the other
  // clip stays red.
  EXPECT_EQ(cell(21), qRgb(255, 204, 0));
  EXPECT_EQ(cell(24), qRgb(255, 0, 0));
  EXPECT_EQ(rig.Station().Layout().SelectedClip(0), 7);

  // A left click on the selected entry deselects it and cues nothing.
  const auto cues = rig.Sim().CueLog().size();
  // The map click has already selected this entry, so the first click in the strip is the one that
  // deselects it.
  rig.Station().StripClick(rig.Station().SelectedEntry(), true);
  EXPECT_EQ(rig.Station().SelectedEntry(), -1);
  EXPECT_EQ(rig.Sim().CueLog().size(), cues);
  EXPECT_EQ(cell(16), qRgb(255, 0, 0));
}

TEST(StationMedium, WriteNeedsEverySourceOfTheMedium) {
  StationRig rig;
  rig.Prepare(WhatMedia::SuperWipe, Source("wipefill3.avi", 3));
  rig.WriteNew("1");
  // The alpha and the wipe source are both absent; the write stops at the first one it misses and
  // names only that.
  EXPECT_EQ(rig.Op().Messages(), Lines{"Open the alpha source first."});
  // Both answers queued for the number and the comment are still there, so the sources are checked
  // before any prompt.
  EXPECT_EQ(rig.Op().PendingTexts(), 2u) << "nothing was asked";
}

// A frame inside the source that cannot be decoded stops the write, naming it; the write
// stays resumable.
TEST(StationMedium, UnreadableSourceFrameStopsTheWrite) {
  StationRig rig;
  const std::filesystem::path whole = Source("whole20.avi", 20);
  const std::filesystem::path cut = rig.Home().Root() / "damaged20.avi";
  // The damage is done to a copy in the rig's home, so the file that Source returned stays whole.
  std::filesystem::copy_file(whole, cut);
  {
    // The middle of the file overwritten: a frame there no longer decodes.
    std::fstream file(cut, std::ios::in | std::ios::out | std::ios::binary);
    // Opening for both reading and writing keeps the old content, where writing alone would empty
    // the file. The zeros therefore replace bytes from the midpoint on.
    file.seekp(static_cast<std::streamoff>(std::filesystem::file_size(whole) / 2));
    const std::string zeros(12000, '\0');
    file.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
  }
  rig.Prepare(WhatMedia::Clip1, cut);
  // All 20 frames are still counted after the damage, so opening does not notice it and the fault
  // appears only when the write decodes the frame.
  ASSERT_EQ(rig.Station().SourceFrames(), 20);
  rig.Station().SetLoop(false);
  rig.WriteNew("1");
  ASSERT_EQ(rig.Op().Messages().size(), 1u);
  const std::string message = rig.Op().Messages().front();
  // Only the start of the text is compared, as the number of the frame that fails depends on where
  // the midpoint falls in the file.
  EXPECT_EQ(message.rfind("Frame ", 0), 0u) << message;
  EXPECT_NE(message.find(" of " + cut.string() + " cannot be read. You can continue later."), std::string::npos) << message;
  EXPECT_EQ(rig.SafeWriteValue("Active"), 1);
}


// A newer-generation device (eleven chips) at the address: connect names it once and shows
// no medium, and Write and Format refuse it, each saying what it is, with nothing sent.
TEST(StationMedium, NewerGenerationDeviceIsNamedAndNeverWrittenOrFormatted) {
  StationRig rig([](devsim::DeviceConfig& c) { c.generation = wire::Generation::Plus; });
  rig.Prepare(WhatMedia::Clip1, Source("clip20.avi", 20));
  const std::vector<int> chips{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // All eleven chips are recorded, so a change on any of them would show in the comparison at the
  // end.
  const FlashPicture before = rig.Flash(chips);
  rig.Station().Connect();
  EXPECT_FALSE(rig.Station().Connected());
  EXPECT_TRUE(rig.Station().OtherGeneration());
  EXPECT_EQ(rig.Op().Messages(), Lines{hd::kOtherGeneration});
  rig.Station().Connect();
  EXPECT_EQ(rig.Op().Messages().size(), 1U) << "said once";

  // The answers are ready so that a missing prompt reply cannot be what stops the command; the
  // refusal has to come from the generation.
  rig.Op().QueueText("1");
  rig.Op().QueueText("take");
  const platform::Outcome write = rig.Station().WriteCommand();
  EXPECT_EQ(write.result, platform::Result::OtherGeneration);
  rig.Op().QueueYes();
  const platform::Outcome format = rig.Station().FormatCommand(false);
  EXPECT_EQ(format.result, platform::Result::OtherGeneration);
  // One message from the first connect, none from the second, and one each from Write and Format.
  EXPECT_EQ(rig.Op().Messages(), (Lines{hd::kOtherGeneration, hd::kOtherGeneration, hd::kOtherGeneration}));
  EXPECT_TRUE(rig.Flash(chips) == before);
}


// Files that hold no readable video are said to be so when they are opened, with the
// reason, and Write refuses them before it asks anything.
struct BadSource {
  // The name becomes the end of the test's name, so it must be unique and hold only letters,
  // digits and underscores.
  const char* name;
  // A plain function pointer, called in the test body: the files are made when the test runs, not
  // when the cases are registered. Its lambdas therefore cannot capture anything.
  std::filesystem::path (*make)();
  Unreadable why;
};

// Puts the file in the folder of the generated clips, replacing one of the same name. The
// temporary stream closes at the end of its statement, so the text is on disk before the path is
// returned.
std::filesystem::path WriteText(const char* name, const std::string& text) {
  const std::filesystem::path path = Source("clip20.avi", 20).parent_path() / name;
  std::ofstream(path) << text;
  return path;
}

class UnreadableSource : public ::testing::TestWithParam<BadSource> {};

TEST_P(UnreadableSource, IsSaidAtOpenAndRefusedByWrite) {
  StationRig rig;
  const std::filesystem::path file = GetParam().make();
  rig.Prepare(WhatMedia::Clip1, file);
  const std::string said = UnreadableText(file, GetParam().why);
  // The reason is checked on its own as well, because the expected text is built from the same
  // reason.
  EXPECT_EQ(WhyUnreadable(file), GetParam().why);
  EXPECT_EQ(rig.Op().Messages(), Lines{said});
  EXPECT_EQ(rig.Station().SourceProblem(hd::SourceSlot::Fill), said);
  EXPECT_EQ(rig.Station().Frames(), 0);

  rig.Op().QueueText("1");
  rig.Op().QueueText("take");
  const platform::Outcome write = rig.Station().WriteCommand();
  EXPECT_EQ(write.result, platform::Result::SourceUnreadable);
  EXPECT_EQ(write.message, said);
  // The same text appears twice: once from opening the file and once from the refused write.
  EXPECT_EQ(rig.Op().Messages(), (Lines{said, said}));
  EXPECT_EQ(rig.Op().TextPrompts().size(), 0U) << "nothing asked";
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnreadableSource,
    ::testing::Values(
        // A text file is drawn as pictures by the text demuxer: no video of a clip.
        BadSource{"TextFile", [] { return WriteText("notes.txt", std::string(4000, 'x') + "\nline two\n"); }, Unreadable::NoVideo},
        BadSource{"TextNamedAvi", [] { return WriteText("notes.avi", "only some words\n"); }, Unreadable::NoVideo},
        BadSource{"Missing", [] { return Source("clip20.avi", 20).parent_path() / "gone.avi"; }, Unreadable::Missing},
        BadSource{"Folder", [] { return Source("clip20.avi", 20).parent_path(); }, Unreadable::NotAFile}),
    [](const auto& info) { return std::string(info.param.name); });

// A file cut short: opening says how many of its declared frames can be read, and Write
// asks whether the shorter clip is to be written; No writes nothing.
TEST(StationMedium, CutShortSourceIsSaidAndWrittenOnlyWhenAccepted) {
  StationRig rig;
  const std::filesystem::path whole = Source("whole100.avi", 100);
  const std::filesystem::path cut = whole.parent_path() / "cut100.avi";
  {
    std::ifstream in(whole, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Keeps the first 40 percent, so the start of the file, from which the declared count of 100
    // is still read, survives. Multiplying before dividing loses less to integer division.
    bytes.resize(bytes.size() * 4 / 10);
    std::ofstream(cut, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  rig.Prepare(WhatMedia::Clip1, cut);
  const MediaController* reader = rig.Station().Reader(hd::SourceSlot::Fill);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->DeclaredFrameCount(), 100);
  // Only an upper bound is checked, since the number of readable frames depends on where the cut
  // falls.
  EXPECT_LT(reader->FrameCount(), 100);
  EXPECT_EQ(rig.Op().Messages(), Lines{CutShortText(cut, *reader)});

  rig.Op().QueueNo();
  const platform::Outcome write = rig.Station().WriteCommand();
  // Answering No gives SourceUnreadable and not Declined, so the caller learns that the source was
  // the reason.
  EXPECT_EQ(write.result, platform::Result::SourceUnreadable);
  EXPECT_EQ(rig.Op().Questions().back(), CutShortQuestion(cut, *reader));
  EXPECT_TRUE(rig.Op().TextPrompts().empty()) << "no number asked";
}

}  // namespace
}  // namespace zantor::testing
