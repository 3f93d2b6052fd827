// `zantor hd` against a simulated HD device: the commands on their main paths and their
// errors, and --continue after Ctrl-C. HD clips are written chip by chip with 30 hold
// frames, so the clips here are one frame long.
#include <atomic>
#include <chrono>
#include <fstream>
#include <numeric>
#include <thread>

#include "CliRig.h"
#include "codec/HammingCodec.h"
#include "hd_clipstore/FrameLayout.h"

namespace zantor::clitest {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(HdCommandsTest, EveryCommandOnItsMainPathAndItsErrors) {
  CliRig rig(wire::Generation::HD);
  const fs::path source = rig.Source(1);

  RunResult run = rig.Zantor({"status"});
  ASSERT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(run.Last()["chips"].size(), 12u);

  ASSERT_EQ(rig.Zantor({"format", "clip1", "--full"}).exit, 0);
  run = rig.Zantor({"write", "Clip 1", source.string(), "--number", "3", "--comment", "opener", "--no-loop", "--verify"});
  ASSERT_EQ(run.exit, 0) << run.err;
  json written = run.Last();
  EXPECT_EQ(written["medium"], "Clip 1");
  EXPECT_EQ(written["number"], 3);
  EXPECT_EQ(written["verify"]["mismatches"].size(), 0u);
  EXPECT_EQ(written["verify"]["pages"], 2 * 31 * 73);  // two chips, one frame and 30 hold frames

  run = rig.Zantor({"list", "clip1"});
  ASSERT_EQ(run.exit, 0);
  const json clip = run.Last()["clips"][0];
  EXPECT_EQ(clip["number"], 3);
  EXPECT_EQ(clip["frames"], 1);
  EXPECT_EQ(clip["audio"], true);
  EXPECT_EQ(clip["blocks"], 2 * 31);
  EXPECT_NE(clip["comment"].get<std::string>().find(" - opener"), std::string::npos);

  // One chip's plane as the viewer shows it, and the colour picture of both with the sound.
  const fs::path video = rig.Folder() / "back.avi";
  for (const std::vector<std::string>& how : {std::vector<std::string>{"--chip", "1"}, {"--colour"}}) {
    std::vector<std::string> args{"export", "clip1", "3", "-o", video.string(), "--force"};
    args.insert(args.end(), how.begin(), how.end());
    run = rig.Zantor(args);
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.Last()["frames"], 1) << how[0];
    const Probe probe = ProbeFile(video);
    EXPECT_EQ(probe.videoFrames, 1) << how[0];
    EXPECT_TRUE(probe.audio) << how[0];
  }
  EXPECT_EQ(rig.Zantor({"export", "clip1", "3", "-o", video.string(), "--force", "--chip", "5"}).exit, 2);

  ASSERT_EQ(rig.Zantor({"cue", "clip1", "3"}).exit, 0);
  run = rig.Zantor({"write", "clip1", source.string(), "--number", "3"});
  EXPECT_EQ(run.exit, 1);
  EXPECT_NE(run.err.find("--replace"), std::string::npos);
  EXPECT_EQ(rig.Zantor({"delete", "clip1", "7"}).exit, 1);
  ASSERT_EQ(rig.Zantor({"delete", "clip1", "3"}).exit, 0);
  EXPECT_TRUE(rig.Zantor({"list", "clip1"}).Last()["clips"].empty());
}

// A medium without a free block (here never formatted: filling one, or marking most of it
// bad, takes minutes on HD, whose host polls every failed erase to its end) refuses the
// write before anything reaches the flash, and leaves no interrupted write behind.
TEST(HdCommandsTest, NoSpaceIsExitFourAndDamagesNothing) {
  CliRig rig(wire::Generation::HD);
  const fs::path source = rig.Source(1);
  ASSERT_EQ(rig.Zantor({"format", "clip2", "--full"}).exit, 0);
  ASSERT_EQ(rig.Zantor({"write", "clip2", source.string(), "--number", "1"}).exit, 0);
  std::vector<int> chips(hd::kChipCount);
  std::iota(chips.begin(), chips.end(), 0);
  const auto before = rig.Flash(chips);
  for (int attempt = 0; attempt < 2; ++attempt) {  // the second finds no interrupted write either
    const RunResult run = rig.Zantor({"write", "clip1", source.string(), "--number", "1"});
    EXPECT_EQ(run.exit, 4) << run.err;
    EXPECT_EQ(run.Last()["exit"], 4);
    EXPECT_NE(run.err.find("not enough free space on Clip 1"), std::string::npos) << run.err;
  }
  EXPECT_TRUE(rig.Flash(chips) == before);
  EXPECT_EQ(rig.Zantor({"list", "clip2"}).Last()["clips"].size(), 1u);
}

TEST(HdCommandsTest, ContinueAfterCtrlCGivesTheFlashOfAnUninterruptedWrite) {
  CliRig reference(wire::Generation::HD), interrupted(wire::Generation::HD);
  for (CliRig* rig : {&reference, &interrupted}) ASSERT_EQ(rig->Zantor({"format", "clip2", "--full"}).exit, 0);
  const fs::path source = reference.Source(1);
  const std::vector<std::string> write{"write", "clip2", source.string(), "--number", "1", "--no-loop"};
  ASSERT_EQ(reference.Zantor(write).exit, 0);
  const auto baseline = interrupted.Sim().ProgrammedRows(2).size();

  auto child = interrupted.Start(write);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (interrupted.Sim().ProgrammedRows(2).size() < baseline + 10 * 73 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GE(interrupted.Sim().ProgrammedRows(2).size(), baseline + 10 * 73);
  child->Interrupt();
  RunResult run = child->Wait();
  ASSERT_EQ(run.exit, 5) << run.err;

  std::vector<std::string> resume = write;
  resume.push_back("--continue");
  run = interrupted.Zantor(resume);
  ASSERT_EQ(run.exit, 0) << run.err;
  EXPECT_TRUE(reference.Flash({2, 3}) == interrupted.Flash({2, 3}));
}

// Stops `write` once the first chip of the medium holds ten of its frames (Ctrl-C).
void InterruptAfterTenFrames(CliRig& rig, const std::vector<std::string>& write, int chip) {
  const auto baseline = rig.Sim().ProgrammedRows(chip).size();
  auto child = rig.Start(write);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (rig.Sim().ProgrammedRows(chip).size() < baseline + 10 * 73 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GE(rig.Sim().ProgrammedRows(chip).size(), baseline + 10 * 73);
  child->Interrupt();
  ASSERT_EQ(child->Wait().exit, 5);
}

// A --continue continues the interrupted write only as it was begun: on another medium,
// from another file, with another number, comment or loop it is a usage error that names
// the interrupted write, and nothing reaches the flash; the right command then finishes it.
TEST(HdCommandsTest, ContinueOtherThanTheInterruptedWriteIsAUsageError) {
  CliRig rig(wire::Generation::HD);
  ASSERT_EQ(rig.Zantor({"format", "clip1", "--full"}).exit, 0);
  const fs::path source = rig.Source(1), other = rig.Source(2);
  const std::vector<std::string> write{"write", "clip1", source.string(), "--number", "7", "--comment", "opener", "--no-loop"};
  InterruptAfterTenFrames(rig, write, 0);
  const auto stopped = rig.Flash({0, 1, 2, 3});

  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases{
      {"another medium", {"write", "clip2", source.string(), "--no-loop", "--continue"}},
      {"another file", {"write", "clip1", other.string(), "--no-loop", "--continue"}},
      {"another number", {"write", "clip1", source.string(), "--number", "80", "--no-loop", "--continue"}},
      {"another comment", {"write", "clip1", source.string(), "--comment", "mine", "--no-loop", "--continue"}},
      {"looping", {"write", "clip1", source.string(), "--loop", "--continue"}},
  };
  for (const Case& c : cases) {
    const RunResult run = rig.Zantor(c.args);
    EXPECT_EQ(run.exit, 2) << c.name << ": " << run.err;
    EXPECT_EQ(run.Last()["reason"], "source_changed") << c.name;
    EXPECT_NE(run.err.find("clip 7 on Clip 1"), std::string::npos) << c.name << ": " << run.err;
  }
  EXPECT_TRUE(rig.Flash({0, 1, 2, 3}) == stopped);

  std::vector<std::string> resume = write;
  resume.push_back("--continue");
  const RunResult run = rig.Zantor(resume);
  ASSERT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(run.Last()["number"], 7);
  const json listed = rig.Zantor({"list", "clip1"}).Last()["clips"];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["number"], 7);
  EXPECT_NE(listed[0]["comment"].get<std::string>().find(" - opener"), std::string::npos);
}

// A replace keeps the stored clip until each chip lists the new one: cut off with Ctrl-C
// on the first chip, every page the device held before is still there unchanged (it
// used to delete the stored clip first, and the interrupted replace lost it); continued,
// the new clip has the number and the old one's blocks are free again.
TEST(HdCommandsTest, InterruptedReplaceKeepsTheStoredClipUntilTheNewOneIsListed) {
  CliRig rig(wire::Generation::HD);
  const RunResult formatted = rig.Zantor({"format", "clip1", "--full"});
  ASSERT_EQ(formatted.exit, 0);
  const int freeBlocks = formatted.Last()["free_blocks"];
  ASSERT_EQ(rig.Zantor({"write", "clip1", rig.Source(1).string(), "--number", "2", "--no-loop"}).exit, 0);
  const auto before = rig.Flash({0, 1});

  const std::vector<std::string> replace{"write", "clip1", rig.Source(2).string(), "--number", "2", "--no-loop", "--replace"};
  InterruptAfterTenFrames(rig, replace, 0);
  const auto after = rig.Flash({0, 1});
  for (const auto& [page, bytes] : before) {
    const auto kept = after.find(page);
    ASSERT_TRUE(kept != after.end() && kept->second == bytes) << "chip " << page.first << " row " << page.second;
  }

  std::vector<std::string> resume = replace;
  resume.push_back("--continue");
  const RunResult run = rig.Zantor(resume);
  ASSERT_EQ(run.exit, 0) << run.err;
  const json listed = rig.Zantor({"list", "clip1"}).Last();
  ASSERT_EQ(listed["clips"].size(), 1u);
  EXPECT_EQ(listed["clips"][0]["number"], 2);
  EXPECT_EQ(listed["clips"][0]["source_frames"], 2);
  EXPECT_EQ(listed["free_blocks"].get<int>(), freeBlocks - listed["clips"][0]["blocks"].get<int>());
}

// A full format killed once it has erased the frames of an interrupted write, before it
// rewrote the chip's system area: the chip still shows the layout the write found, but
// its frames are gone, so the continue must write the chip anew and not skip them (it
// used to say written, and the clip then could not be read back).
TEST(HdCommandsTest, FormatKilledBeforeItsSystemAreaVoidsTheInterruptedWriteOnTheChip) {
  CliRig rig(wire::Generation::HD);
  ASSERT_EQ(rig.Zantor({"format", "clip1", "--full"}).exit, 0);
  const auto formatted = rig.Sim().ProgrammedRows(0).size();
  const fs::path source = rig.Source(1);
  const std::vector<std::string> write{"write", "clip1", source.string(), "--number", "9", "--no-loop"};
  InterruptAfterTenFrames(rig, write, 0);

  auto format = rig.Start({"format", "clip1", "--full"});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (rig.Sim().ProgrammedRows(0).size() > formatted && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  format->Kill();
  format->Wait();
  ASSERT_LE(rig.Sim().ProgrammedRows(0).size(), formatted) << "the frames were erased";

  std::vector<std::string> resume = write;
  resume.insert(resume.end(), {"--continue", "--take-over"});
  RunResult run = rig.Zantor(resume);
  ASSERT_EQ(run.exit, 0) << run.err;
  const fs::path video = rig.Folder() / "back.avi";
  run = rig.Zantor({"export", "clip1", "9", "-o", video.string(), "--colour", "--take-over"});
  ASSERT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(ProbeFile(video).videoFrames, 1);
}

// Ctrl-C while a load writes the second chip of Clip 2: the first chip lists the clip,
// the second does not. It is no clip yet: `list` shows it pending and not among the
// clips, `cue` and `export` find no such clip, and the same load continues it instead of
// skipping it as stored. Finished, it is a clip like any other.
TEST(HdCommandsTest, HalfWrittenClipIsPendingUntilEveryChipHoldsIt) {
  CliRig rig(wire::Generation::HD);
  ASSERT_EQ(rig.Zantor({"format", "clip2", "--full"}).exit, 0);
  const fs::path manifest = rig.Folder() / "show.json";
  std::ofstream(manifest) << json{{"clips",
                                   {{{"generation", "hd"}, {"medium", "clip2"}, {"number", 51},
                                     {"fill", rig.Source(1).filename()}, {"loop", false}}}}}
                                 .dump();
  InterruptAfterTenFrames(rig, {"load", manifest.string()}, 3);
  const fs::path video = rig.Folder() / "back.avi";

  RunResult run = rig.Zantor({"list", "clip2"});
  ASSERT_EQ(run.exit, 0) << run.err;
  EXPECT_TRUE(run.Last()["clips"].empty()) << run.out;
  EXPECT_EQ(run.Last()["pending"], 51);
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const std::vector<Case> refused{
      {"cue", {"cue", "clip2", "51"}},
      {"export in colour", {"export", "clip2", "51", "-o", video.string(), "--colour"}},
      {"export of the first chip", {"export", "clip2", "51", "-o", video.string(), "--chip", "2"}},
  };
  for (const Case& c : refused) {
    run = rig.Zantor(c.args);
    EXPECT_EQ(run.exit, 1) << c.name << ": " << run.err;
    EXPECT_EQ(run.Last()["reason"], "no_clip") << c.name;
  }

  run = rig.Zantor({"load", manifest.string()});
  ASSERT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(run.Last()["written"], 1);
  EXPECT_EQ(run.Last()["skipped"], 0);
  run = rig.Zantor({"list", "clip2"});
  ASSERT_EQ(run.Last()["clips"].size(), 1u);
  EXPECT_EQ(run.Last()["clips"][0]["number"], 51);
  EXPECT_FALSE(run.Last().contains("pending"));
  EXPECT_EQ(rig.Zantor({"cue", "clip2", "51"}).exit, 0);
}

// A number only one chip of the medium lists (a format or delete cut off between the
// chips) is no clip: `list` shows it incomplete on whichever chip is left holding it, and a
// write of that number without --replace stores the new clip on every chip. It used to be
// hidden when the first chip had lost it, the write then stored the first chip and was
// refused on the second, and the medium listed a clip of the old and the new frames.
TEST(HdCommandsTest, NumberOnlySomeChipsListIsIncompleteAndWrittenAnew) {
  struct Case {
    const char* name;
    int chipLosing;
  };
  for (const Case& c : {Case{"the first chip lost it", 0}, Case{"the second chip lost it", 1}}) {
    SCOPED_TRACE(c.name);
    CliRig rig(wire::Generation::HD);
    ASSERT_EQ(rig.Zantor({"format", "clip1", "--full"}).exit, 0);
    RunResult run = rig.Zantor({"write", "clip1", rig.Source(1).string(), "--number", "5", "--no-loop"});
    ASSERT_EQ(run.exit, 0) << run.err;
    std::vector<std::uint8_t> empty(HammingCodec::kPageBytes, 0);
    HammingCodec::EncodePage(std::span<std::uint8_t, HammingCodec::kPageBytes>(empty.data(), empty.size()));
    rig.Sim().PokePage(c.chipLosing, 4, empty);  // directory entry of clip 5

    run = rig.Zantor({"list", "clip1"});
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_TRUE(run.Last()["clips"].empty()) << run.out;
    EXPECT_EQ(run.Last()["incomplete"], json::array({5})) << run.out;

    run = rig.Zantor({"write", "clip1", rig.Source(2).string(), "--number", "5", "--no-loop", "--comment", "anew"});
    ASSERT_EQ(run.exit, 0) << run.err;
    run = rig.Zantor({"list", "clip1"});
    ASSERT_EQ(run.Last()["clips"].size(), 1u) << run.out;
    EXPECT_EQ(run.Last()["clips"][0]["frames"], 2);
    EXPECT_NE(run.Last()["clips"][0]["comment"].get<std::string>().find(" - anew"), std::string::npos);
    EXPECT_FALSE(run.Last().contains("incomplete")) << run.out;
    const fs::path video = rig.Folder() / "back.avi";
    run = rig.Zantor({"export", "clip1", "5", "-o", video.string(), "--colour"});
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(ProbeFile(video).videoFrames, 2);
  }
}

// A new device's chips are erased and read as nothing but system blocks. The command line
// says once per chip that it must be formatted fully, and `list` reports the medium
// unformatted; a quick format, which cannot help, is told so; after a full format nothing
// of the kind is said.
TEST(HdCommandsTest, ErasedDeviceIsSaidOnceToNeedAFullFormat) {
  CliRig rig(wire::Generation::HD);
  const auto count = [](const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  RunResult run = rig.Zantor({"list", "clip1"});
  ASSERT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(run.Last()["formatted"], false);
  EXPECT_EQ(count(run.err, "Chip 0 is not formatted"), 1) << run.err;
  EXPECT_EQ(count(run.err, "Chip 1 is not formatted"), 1) << run.err;
  run = rig.Zantor({"format", "clip1"});
  EXPECT_EQ(run.exit, 1) << run.err;
  EXPECT_EQ(count(run.err, "Chip 0 is not formatted"), 1) << run.err;
  ASSERT_EQ(rig.Zantor({"format", "clip1", "--full"}).exit, 0);
  run = rig.Zantor({"list", "clip1"});
  EXPECT_EQ(run.Last()["formatted"], true);
  EXPECT_EQ(count(run.err, "is not formatted"), 0) << run.err;
}

// A write is done only once every chip of the medium, read again, lists the clip. A
// device whose power fails during that check holds the whole clip, but the write cannot
// say so: it ends with the device lost, exit 3, and the clip is there for `list` and for
// the next run, which has nothing left to continue.
TEST(HdCommandsTest, PowerLostWhileTheWriteIsCheckedIsNoSuccessButTheClipIsStored) {
  CliRig reference(wire::Generation::HD), cut(wire::Generation::HD);
  for (CliRig* rig : {&reference, &cut}) ASSERT_EQ(rig->Zantor({"format", "clip2", "--full"}).exit, 0);
  const fs::path source = reference.Source(1);
  const std::vector<std::string> write{"write", "clip2", source.string(), "--number", "1", "--no-loop"};
  std::atomic<std::uint64_t> requests{0};
  reference.Sim().SetHook([&](devsim::Direction direction, std::span<const std::uint8_t>) {
    if (direction == devsim::Direction::Incoming) ++requests;
    return true;
  });
  ASSERT_EQ(reference.Zantor(write).exit, 0);
  reference.Sim().SetHook({});

  // The last few hundred requests of the run read the first chip's system area again.
  cut.Sim().SetPowerCutAfter(requests.load() - 200);
  const RunResult run = cut.Zantor(write);
  EXPECT_FALSE(cut.Sim().Powered()) << "the power cut came";
  EXPECT_EQ(run.exit, 3) << run.err;
  EXPECT_EQ(run.Last()["reason"], "device_lost");
  EXPECT_EQ(run.Last()["number"], 1);
  cut.Sim().RestorePower();

  EXPECT_TRUE(reference.Flash({2, 3}) == cut.Flash({2, 3}));
  // The claim could not be given back before the power failed: the next runs take it.
  std::vector<std::string> resume = write;
  resume.insert(resume.end(), {"--continue", "--take-over"});
  const RunResult again = cut.Zantor(resume);
  EXPECT_EQ(again.exit, 1);
  EXPECT_EQ(again.Last()["reason"], "no_pending_write") << again.err;
  EXPECT_EQ(cut.Zantor({"list", "clip2", "--take-over"}).Last()["clips"].size(), 1u);
}

}  // namespace
}  // namespace zantor::clitest
