// `zantor plus` against a simulated Plus device: every command on its main path and its
// errors, make-raw, a TGA super wipe, --continue after Ctrl-C and no space.
#include <atomic>
#include <chrono>
#include <functional>
#include <fstream>
#include <thread>

#include <sys/mount.h>

#include "CliRig.h"

namespace zantor::clitest {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Waits (bounded) until chip 0 holds `rows` more programmed pages than `before`.
bool WaitForRows(devsim::DeviceSimulator& sim, std::size_t before, std::size_t rows) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (sim.ProgrammedRows(0).size() >= before + rows) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(PlusCommandsTest, EveryCommandOnItsMainPathAndItsErrors) {
  CliRig rig(wire::Generation::Plus);
  const fs::path source = rig.Source(6);

  RunResult run = rig.Zantor({"status"});
  ASSERT_EQ(run.exit, 0) << run.err;
  json status = run.Last();
  EXPECT_EQ(status["command"], "status");
  EXPECT_EQ(status["generation"], "plus");
  ASSERT_EQ(status["channels"].size(), 4u);
  EXPECT_EQ(status["channels"][2]["chips"].size(), 4u);  // SuperWipe: chips 4 .. 7
  EXPECT_EQ(status["channels"][0]["chips"][1]["id"].get<std::string>().size(), 8u);

  run = rig.Zantor({"list", "clip1"});
  ASSERT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(run.Last()["formatted"], false);

  ASSERT_EQ(rig.Zantor({"format", "Clip 1", "--full"}).exit, 0);
  run = rig.Zantor({"write", "CLIP1", source.string(), "--number", "4"});
  ASSERT_EQ(run.exit, 0) << run.err;
  json written = run.Last();
  EXPECT_EQ(written["channel"], "Clip 1");
  EXPECT_EQ(written["number"], 4);
  EXPECT_EQ(written["frames"], 6);
  EXPECT_EQ(written["ok"], true);

  run = rig.Zantor({"list", "clip1"});
  ASSERT_EQ(run.exit, 0);
  json listed = run.Last();
  ASSERT_EQ(listed["clips"].size(), 1u);
  EXPECT_EQ(listed["clips"][0]["number"], 4);
  EXPECT_EQ(listed["clips"][0]["frames"], 6);
  EXPECT_EQ(listed["clips"][0]["audio"], true);
  EXPECT_EQ(listed["clips"][0]["blocks"], 2);
  EXPECT_EQ(listed["free_blocks"], 4096 - 3 - 2);

  ASSERT_EQ(rig.Zantor({"cue", "clip1", "4"}).exit, 0);
  EXPECT_EQ(rig.Sim().OnAir(0), std::optional<std::uint8_t>(3));

  const fs::path video = rig.Folder() / "back.avi";
  run = rig.Zantor({"export", "clip1", "4", "-o", video.string(), "--colour"});
  ASSERT_EQ(run.exit, 0) << run.err;
  const Probe probe = ProbeFile(video);
  EXPECT_EQ(probe.videoFrames, 6);
  EXPECT_TRUE(probe.audio);

  // A stored number is refused unless --replace; --replace writes over it.
  run = rig.Zantor({"write", "clip1", source.string(), "--number", "4"});
  EXPECT_EQ(run.exit, 1);
  EXPECT_NE(run.err.find("--replace"), std::string::npos);
  EXPECT_EQ(rig.Zantor({"write", "clip1", source.string(), "--number", "4", "--replace"}).exit, 0);

  // Unknown numbers.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"delete", "clip1", "9"},
                                               {"cue", "clip1", "9"},
                                               {"export", "clip1", "9", "-o", video.string(), "--force"}}) {
    run = rig.Zantor(args);
    EXPECT_EQ(run.exit, 1) << args[0];
    EXPECT_NE(run.Last().value("error", "").find("no media 9"), std::string::npos) << args[0];
  }

  ASSERT_EQ(rig.Zantor({"delete", "clip1", "4"}).exit, 0);
  EXPECT_TRUE(rig.Zantor({"list", "clip1"}).Last()["clips"].empty());
  // A channel never formatted refuses a quick format.
  EXPECT_EQ(rig.Zantor({"format", "clip2"}).exit, 1);
}

TEST(PlusCommandsTest, MakeRawThenWriteRawOnItsChannelOnly) {
  CliRig rig(wire::Generation::Plus);
  const fs::path raw = rig.Folder() / "clip.raw";
  // No device is needed to make a raw file.
  RunResult run = Child({"--json", "plus", "make-raw", "clip1", rig.Source(3).string(), "-o", raw.string()}, rig.Folder()).Wait();
  ASSERT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(run.Last()["frames"], 3);
  ASSERT_EQ(rig.Zantor({"format", "clip2", "--full"}).exit, 0);
  ASSERT_EQ(rig.Zantor({"format", "logo", "--full"}).exit, 0);
  EXPECT_EQ(rig.Zantor({"write", "clip2", "--raw", raw.string(), "--number", "1"}).exit, 0);
  run = rig.Zantor({"write", "logo", "--raw", raw.string(), "--number", "1"});
  EXPECT_EQ(run.exit, 1);
  EXPECT_NE(run.err.find("not for this channel"), std::string::npos) << run.err;
}

// A super wipe from a TGA folder with its WAV file: the wipe key is black before the cut
// and white from it on, the sound goes with the pictures, and the export reads both back.
TEST(PlusCommandsTest, SuperWipeFromATgaFolderWithItsSoundAndCut) {
  CliRig rig(wire::Generation::Plus);
  const fs::path folder = rig.Folder() / "sequence";
  fs::create_directories(folder);
  constexpr int kFrames = 5, kCut = 2;
  for (int i = 0; i < kFrames; ++i)
    Capture("convert -size 64x36 xc:'rgba(" + std::to_string(40 * i) + ",90,200,0.5)' -type TrueColorAlpha " +
            (folder / ("f" + std::to_string(i) + ".tga")).string());
  Capture("sox -D -n -r 48000 -b 16 -c 2 " + (folder / "sound.wav").string() + " synth 0.2 sine 300");
  ASSERT_EQ(rig.Zantor({"format", "superwipe", "--full"}).exit, 0);
  RunResult run = rig.Zantor({"write", "superwipe", "--tga", folder.string(), "--cut", std::to_string(kCut), "--number", "1"});
  ASSERT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(run.Last()["frames"], kFrames);
  const json clip = rig.Zantor({"list", "superwipe"}).Last()["clips"][0];
  EXPECT_EQ(clip["frames"], kFrames);
  EXPECT_EQ(clip["audio"], true);

  // The wipe key's chip (the fourth of the channel): the data of each frame's picture
  // pages (three frames of 73 pages to a block from block 3; the page's tail holds the
  // links to the next page, which differ from frame to frame).
  const auto wipe = [&rig](int frame) {
    std::vector<std::vector<std::uint8_t>> pages;
    const std::uint32_t first = (3 + frame / 3) * 256 + (frame % 3) * 73;
    for (std::uint32_t row = first + 1; row < first + 73; ++row) {
      auto page = rig.Sim().ReadPage(7, row).value_or(std::vector<std::uint8_t>{});
      page.resize(std::min<std::size_t>(page.size(), 7280));
      pages.push_back(std::move(page));
    }
    return pages;
  };
  for (int frame = 1; frame < kFrames; ++frame)
    EXPECT_EQ(wipe(frame) == wipe(frame - 1), frame != kCut) << "frame " << frame;

  const fs::path video = rig.Folder() / "wipe.avi";
  run = rig.Zantor({"export", "superwipe", "1", "-o", video.string(), "--colour"});
  ASSERT_EQ(run.exit, 0) << run.err;
  const Probe probe = ProbeFile(video);
  EXPECT_EQ(probe.videoFrames, kFrames);
  EXPECT_TRUE(probe.audio);
}

TEST(PlusCommandsTest, ContinueAfterCtrlCGivesTheFlashOfAnUninterruptedWrite) {
  CliRig reference(wire::Generation::Plus), interrupted(wire::Generation::Plus);
  for (CliRig* rig : {&reference, &interrupted}) {
    const RunResult formatted = rig->Zantor({"format", "clip1", "--full"});
    ASSERT_EQ(formatted.exit, 0) << formatted.err;
  }
  const fs::path source = reference.Source(12);
  const std::vector<std::string> write{"write", "clip1", source.string(), "--number", "2"};
  ASSERT_EQ(reference.Zantor(write).exit, 0);

  const std::size_t formatted = interrupted.Sim().ProgrammedRows(0).size();
  auto child = interrupted.Start(write);
  ASSERT_TRUE(WaitForRows(interrupted.Sim(), formatted, 4 * 73));
  child->Interrupt();
  RunResult run = child->Wait();
  ASSERT_EQ(run.exit, 5) << run.err;
  EXPECT_NE(run.err.find("--continue"), std::string::npos);

  // Without an answer to the continue question nothing is written.
  const auto before = interrupted.Flash({0, 1});
  run = interrupted.Zantor(write);
  EXPECT_EQ(run.exit, 2);
  EXPECT_NE(run.err.find("--continue or --new"), std::string::npos);
  EXPECT_EQ(interrupted.Flash({0, 1}), before);

  // --continue with the number of another media is not taken as the interrupted one's.
  std::vector<std::string> other{"write", "clip1", source.string(), "--number", "3", "--continue"};
  run = interrupted.Zantor(other);
  EXPECT_EQ(run.exit, 2);
  EXPECT_NE(run.err.find("is media 2"), std::string::npos) << run.err;
  EXPECT_EQ(interrupted.Flash({0, 1}), before);

  std::vector<std::string> resume = write;
  resume.push_back("--continue");
  run = interrupted.Zantor(resume);
  ASSERT_EQ(run.exit, 0) << run.err;
  EXPECT_TRUE(reference.Flash({0, 1}) == interrupted.Flash({0, 1}));
}

// A host killed outright keeps no more than the continue state it had stored: before the
// first block boundary there is none and the write starts anew over the pages the killed
// write left; later it continues. Either way the flash ends as an uninterrupted write's.
TEST(PlusCommandsTest, WriteKilledAnywhereEndsExactAfterAContinueOrANewStart) {
  struct KillPoint {
    const char* name;
    std::size_t rows;  // pages on chip 0 when the host dies
    bool continues;    // a continue state was stored by then
  };
  const KillPoint points[] = {{"in frame 0, before any continue state", 30, false},
                              {"in the second block", 4 * 73 + 20, true}};
  CliRig reference(wire::Generation::Plus);
  ASSERT_EQ(reference.Zantor({"format", "clip1", "--full"}).exit, 0);
  const fs::path source = reference.Source(9);
  const std::vector<std::string> write{"write", "clip1", source.string(), "--number", "2"};
  ASSERT_EQ(reference.Zantor(write).exit, 0);

  for (const KillPoint& point : points) {
    SCOPED_TRACE(point.name);
    CliRig rig(wire::Generation::Plus);
    ASSERT_EQ(rig.Zantor({"format", "clip1", "--full"}).exit, 0);
    const std::size_t formatted = rig.Sim().ProgrammedRows(0).size();
    auto child = rig.Start(write);
    ASSERT_TRUE(WaitForRows(rig.Sim(), formatted, point.rows));
    child->Kill();
    child->Wait();

    std::vector<std::string> again = write;
    again.push_back("--continue");
    RunResult run = rig.Zantor(again);
    if (!point.continues) {
      // Nothing to continue from: the same write, started anew.
      EXPECT_EQ(run.exit, 1);
      ASSERT_NE(run.err.find("no interrupted write"), std::string::npos) << run.err;
      again.pop_back();
      run = rig.Zantor(again);
    }
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_TRUE(reference.Flash({0, 1}) == rig.Flash({0, 1}));
  }
}

TEST(PlusCommandsTest, NoSpaceIsExitFour) {
  // Chip 0 refuses to erase all but five blocks after the table: a full format marks them bad.
  CliRig rig(wire::Generation::Plus, [](devsim::DeviceConfig& config) {
    for (std::uint32_t block = 3; block < 4091; ++block) config.faults.badBlocks.push_back({0, block});
  });
  ASSERT_EQ(rig.Zantor({"format", "clip1", "--full"}).exit, 0);
  const std::size_t formatted = rig.Sim().ProgrammedRows(0).size();
  const std::vector<std::string> write{"write", "clip1", rig.Source(18).string(), "--number", "1"};
  const RunResult run = rig.Zantor(write);
  EXPECT_EQ(run.exit, 4) << run.err;
  EXPECT_EQ(run.Last()["exit"], 4);
  // Refused before the first frame: no page written, nothing kept to continue.
  EXPECT_EQ(rig.Sim().ProgrammedRows(0).size(), formatted);
  std::vector<std::string> again = write;
  again.push_back("--continue");
  const RunResult resumed = rig.Zantor(again);
  EXPECT_EQ(resumed.exit, 1) << resumed.err;
  EXPECT_EQ(resumed.Last()["reason"], "no_pending_write");
}

// A write kept on "Clip 1" is still there to continue after a write on "Clip 2".
TEST(PlusCommandsTest, KeptWriteSurvivesAWriteOnAnotherChannel) {
  CliRig rig(wire::Generation::Plus);
  ASSERT_EQ(rig.Zantor({"format", "clip1", "--full"}).exit, 0);
  ASSERT_EQ(rig.Zantor({"format", "clip2", "--full"}).exit, 0);
  const fs::path source = rig.Source(9);
  const std::vector<std::string> write{"write", "clip1", source.string(), "--number", "2"};
  const std::size_t formatted = rig.Sim().ProgrammedRows(0).size();
  auto child = rig.Start(write);
  ASSERT_TRUE(WaitForRows(rig.Sim(), formatted, 4 * 73 + 20));
  child->Interrupt();
  child->Wait();
  ASSERT_EQ(rig.Zantor({"write", "clip2", source.string(), "--number", "1"}).exit, 0);
  std::vector<std::string> again = write;
  again.push_back("--continue");
  const RunResult run = rig.Zantor(again);
  EXPECT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(run.Last()["number"], 2);
}

}  // namespace
// A load run again after it ended skips exactly what it wrote, whatever the entry's
// source: a one-frame AVI (stored as more frames), a TGA folder, a raw file.
TEST(PlusLoadTest, RunAgainSkipsEveryKindOfEntryItWrote) {
  CliRig rig(wire::Generation::Plus);
  const fs::path raw = rig.Folder() / "clip.raw";
  ASSERT_EQ(Child({"--json", "plus", "make-raw", "clip1", rig.Source(3).string(), "-o", raw.string()}, rig.Folder()).Wait().exit, 0);
  const fs::path folder = rig.Folder() / "sequence";
  fs::create_directories(folder);
  for (int i = 0; i < 2; ++i)
    Capture("convert -size 64x36 xc:'rgb(" + std::to_string(60 * i) + ",90,200)' -type TrueColor " +
            (folder / ("f" + std::to_string(i) + ".tga")).string());
  const struct {
    const char* what;
    json entry;
  } kEntries[] = {
      {"one frame", {{"fill", rig.Source(1).filename()}, {"loop", false}}},
      {"tga", {{"tga", "sequence"}}},
      {"raw", {{"raw", "clip.raw"}}},
  };
  json clips = json::array();
  int number = 1;
  for (const auto& e : kEntries) {
    json entry = e.entry;
    entry["generation"] = "plus";
    entry["channel"] = "Clip 1";
    entry["number"] = number++;
    clips.push_back(entry);
  }
  const fs::path manifest = rig.Folder() / "set.json";
  std::ofstream(manifest) << json{{"clips", clips}}.dump();
  RunResult run = rig.Zantor({"load", manifest.string(), "--format"});
  ASSERT_EQ(run.exit, 0) << run.err << run.out;
  EXPECT_EQ(run.Last()["written"], 3);
  run = rig.Zantor({"load", manifest.string(), "--format"});
  ASSERT_EQ(run.exit, 0) << run.err << run.out;
  EXPECT_EQ(run.Last()["skipped"], 3) << run.out;
  EXPECT_EQ(run.Last()["failed"], 0) << run.err;

  // A clip no load wrote is neither skipped nor written over.
  ASSERT_EQ(rig.Zantor({"format", "clip2", "--full"}).exit, 0);
  ASSERT_EQ(rig.Zantor({"write", "clip2", rig.Source(3).string(), "--number", "1"}).exit, 0);
  std::ofstream(manifest) << json{{"clips", {{{"generation", "plus"}, {"channel", "Clip 2"}, {"number", 1}, {"fill", rig.Source(3).filename()}}}}}.dump();
  run = rig.Zantor({"load", manifest.string()});
  EXPECT_EQ(run.exit, 1) << run.out;
  EXPECT_NE(run.err.find("not from this entry's sources"), std::string::npos) << run.err;
}

// Sound in another form than the device's 48 kHz stereo is resampled into it: the exported
// clip sounds, frame for frame (1920 stereo samples each), not silence marked as sound.
TEST(PlusCommandsTest, SoundOfAnyRateAndChannelsIsStoredAsItsStereo) {
  const struct {
    const char* form;
    int rate;
    int channels;
  } kForms[] = {{"44.1 kHz mono", 44100, 1}, {"8 kHz mono", 8000, 1}, {"96 kHz 6 channels", 96000, 6}};
  constexpr int kFrames = 6;
  CliRig rig(wire::Generation::Plus);
  ASSERT_EQ(rig.Zantor({"format", "clip1", "--full"}).exit, 0);
  int number = 1;
  for (const auto& f : kForms) {
    SCOPED_TRACE(f.form);
    const fs::path source = rig.Folder() / ("sound" + std::to_string(number) + ".avi");
    const std::string seconds = std::to_string(kFrames / 25.0);
    Capture("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=" + seconds +
            " -f lavfi -i sine=frequency=440:sample_rate=" + std::to_string(f.rate) + ":duration=" + seconds +
            " -ac " + std::to_string(f.channels) + " -c:a pcm_s16le -frames:v " + std::to_string(kFrames) +
            " -c:v mjpeg " + source.string() + " 2>&1");
    RunResult run = rig.Zantor({"write", "clip1", source.string(), "--number", std::to_string(number), "--loop"});
    ASSERT_EQ(run.exit, 0) << run.err;
    const fs::path video = rig.Folder() / ("sound" + std::to_string(number) + "-out.avi");
    run = rig.Zantor({"export", "clip1", std::to_string(number), "-o", video.string()});
    ASSERT_EQ(run.exit, 0) << run.err;
    const std::string pcm = Capture("ffmpeg -v error -i " + video.string() + " -map 0:a -f s16le -c:a pcm_s16le -ac 2 -ar 48000 -");
    EXPECT_EQ(pcm.size(), static_cast<std::size_t>(kFrames) * 1920 * 4);
    // The middle frame: the sine is heard on both channels.
    int loudest[2] = {0, 0};
    for (std::size_t at = kFrames / 2 * 7680; at + 4 <= (kFrames / 2 + 1) * 7680 && at + 4 <= pcm.size(); at += 4)
      for (int c = 0; c < 2; ++c) {
        const auto sample = static_cast<std::int16_t>(static_cast<std::uint8_t>(pcm[at + 2 * c]) |
                                                      static_cast<std::uint8_t>(pcm[at + 2 * c + 1]) << 8);
        loudest[c] = std::max(loudest[c], std::abs(static_cast<int>(sample)));
      }
    EXPECT_GT(loudest[0], 1000);
    EXPECT_GT(loudest[1], 1000);
    ++number;
  }
}

// The cut of a TGA super wipe: past the last image it is refused; a load entry without a
// cut has none, whatever the entry before it cut at.
TEST(PlusCommandsTest, CutPastTheLastImageIsRefusedAndNotInherited) {
  CliRig rig(wire::Generation::Plus), single(wire::Generation::Plus);
  std::vector<fs::path> folders;
  for (CliRig* r : {&rig, &single}) {
    const fs::path folder = r->Folder() / "sequence";
    fs::create_directories(folder);
    for (int i = 0; i < 4; ++i)
      Capture("convert -size 64x36 xc:'rgba(" + std::to_string(50 * i) + ",90,200,0.5)' -type TrueColorAlpha " +
              (folder / ("f" + std::to_string(i) + ".tga")).string());
    ASSERT_EQ(r->Zantor({"format", "superwipe", "--full"}).exit, 0);
    folders.push_back(folder);
  }
  RunResult run = rig.Zantor({"write", "superwipe", "--tga", folders[0].string(), "--cut", "4", "--number", "1"});
  EXPECT_EQ(run.exit, 2);
  EXPECT_NE(run.err.find("past the last image"), std::string::npos) << run.err;

  const json first = {{"generation", "plus"}, {"channel", "SuperWipe"}, {"number", 1}, {"tga", "sequence"}, {"cut", 2}};
  const json second = {{"generation", "plus"}, {"channel", "SuperWipe"}, {"number", 2}, {"tga", "sequence"}};
  std::ofstream(rig.Folder() / "set.json") << json{{"clips", {first, second}}}.dump();
  run = rig.Zantor({"load", (rig.Folder() / "set.json").string()});
  ASSERT_EQ(run.exit, 0) << run.err;
  // The same two written one command each: the second without a cut.
  std::ofstream(single.Folder() / "set.json") << json{{"clips", {first}}}.dump();
  ASSERT_EQ(single.Zantor({"load", (single.Folder() / "set.json").string()}).exit, 0);
  ASSERT_EQ(single.Zantor({"write", "superwipe", "--tga", folders[1].string(), "--number", "2"}).exit, 0);
  EXPECT_TRUE(rig.Flash({4, 5, 6, 7}) == single.Flash({4, 5, 6, 7}));
}

// A settings file that cannot be written is said before the write starts, and nothing is
// written: a write whose continue state is lost could not be continued, and a finished one
// would be reported failed.
TEST(PlusCommandsTest, SettingsThatCannotBeWrittenStopTheWriteBeforeItStarts) {
  const struct {
    const char* what;
    std::function<void(const fs::path& file)> spoil;
  } kCases[] = {
      {"over 1 MB", [](const fs::path& file) { std::ofstream(file, std::ios::app) << std::string(1100 * 1024, '#') << '\n'; }},
      {"read-only folder", [](const fs::path& file) {
         // Root writes through permissions: a read-only mount of the folder stands for it.
         ::mount(file.parent_path().c_str(), file.parent_path().c_str(), nullptr, MS_BIND, nullptr);
         ::mount(nullptr, file.parent_path().c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr);
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    CliRig rig(wire::Generation::Plus);
    ASSERT_EQ(rig.Zantor({"format", "clip1", "--full"}).exit, 0);
    const fs::path file = rig.Folder() / "config" / "zantor" / "Zantor_Plus.ini";
    ASSERT_TRUE(fs::exists(file));
    const auto before = rig.Flash({0, 1});
    c.spoil(file);
    const RunResult run = rig.Zantor({"write", "clip1", rig.Source(3).string(), "--number", "1"});
    ::umount2(file.parent_path().c_str(), MNT_DETACH);
    EXPECT_EQ(run.exit, 1) << run.err;
    EXPECT_EQ(run.Last().value("reason", ""), "settings_unwritable") << run.out;
    EXPECT_NE(run.err.find("Zantor_Plus.ini"), std::string::npos) << run.err;
    EXPECT_TRUE(rig.Flash({0, 1}) == before);
  }
}

}  // namespace zantor::clitest
