// What `zantor` does alike on both generations, run against a simulated device of each:
// load run twice, load interrupted and run again, and --verify catching a page the device
// changed after it was written.
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "CliRig.h"

namespace zantor::clitest {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Rows below this hold the chips' tables on both generations (Plus blocks 0 .. 2 of 256
// pages, HD blocks 0 .. 11 of 64).
constexpr std::uint32_t kFirstDataRow = 768;

struct GenerationCase {
  const char* name;
  wire::Generation generation;
  const char* slotKey;  // what the manifest calls a channel / medium
  int shortFrames;      // a clip written in a moment
  int longFrames;       // with `longLoop`: a clip long enough to be stopped half-way
  bool longLoop;        // HD holds 30 frames after a clip that does not loop
  int verifyPages;      // pages the short clip, looping, puts on the two chips of Clip 1
  std::uint32_t corruptRow;  // the second page of the first frame on the first chip
};

const GenerationCase kGenerations[] = {
    {"Plus", wire::Generation::Plus, "channel", 3, 12, true, 3 * 73 * 2, 3 * 256 + 1},
    // HD makes a looping clip of one frame 51 frames long; the long clip holds 40 + 30.
    {"Hd", wire::Generation::HD, "medium", 1, 40, false, 51 * 73 * 2, 12 * 64 + 1},
};

std::string OtherGeneration(wire::Generation generation) { return generation == wire::Generation::HD ? "plus" : "hd"; }

std::size_t DataRows(const devsim::DeviceSimulator& sim, int chip) {
  std::size_t rows = 0;
  for (const std::uint32_t row : sim.ProgrammedRows(chip)) rows += row >= kFirstDataRow ? 1 : 0;
  return rows;
}

// Starts `args` on the rig and interrupts it once `rows` data pages are on `chip`; the
// run's result.
RunResult InterruptAt(CliRig& rig, const std::vector<std::string>& args, int chip, std::size_t rows,
                      std::chrono::seconds limit) {
  auto child = rig.Start(args);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (DataRows(rig.Sim(), chip) < rows && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GE(DataRows(rig.Sim(), chip), rows);
  child->Interrupt();
  return child->Wait();
}

class LoadTest : public ::testing::TestWithParam<GenerationCase> {
 protected:
  // Two clips on Clip 2 (a short looping one, then a long one) and one of the other
  // generation.
  static fs::path Manifest(CliRig& rig, const GenerationCase& c) {
    const fs::path manifest = rig.Folder() / "show.json";
    const std::string generation = rig.Generation();
    std::ofstream(manifest)
        << json{{"clips",
                 {{{"generation", generation}, {c.slotKey, "Clip 2"}, {"number", 1}, {"fill", rig.Source(c.shortFrames).filename()}, {"loop", true}},
                  {{"generation", generation}, {c.slotKey, "clip2"}, {"number", 5}, {"fill", rig.Source(c.longFrames).filename()},
                   {"loop", c.longLoop}},
                  {{"generation", OtherGeneration(c.generation)}, {"channel", "clip1"}, {"number", 1},
                   {"fill", rig.Source(c.shortFrames).filename()}}}}}
               .dump();
    return manifest;
  }
};

TEST_P(LoadTest, RunTwiceWritesNothingTheSecondTime) {
  CliRig rig(GetParam().generation);
  const fs::path manifest = Manifest(rig, GetParam());
  RunResult run = rig.Zantor({"load", manifest.string(), "--format"});
  ASSERT_EQ(run.exit, 0) << run.err << run.out;
  json summary = run.Last();
  EXPECT_EQ(summary["written"], 2);
  EXPECT_EQ(summary["other_generation"], 1);

  const auto flash = rig.Flash({2, 3});
  run = rig.Zantor({"load", manifest.string(), "--format"});
  ASSERT_EQ(run.exit, 0) << run.err << run.out;
  summary = run.Last();
  EXPECT_EQ(summary["written"], 0);
  EXPECT_EQ(summary["skipped"], 2);
  EXPECT_TRUE(rig.Flash({2, 3}) == flash);
}

TEST_P(LoadTest, InterruptedThenRunAgainEndsWithTheFlashOfAnUninterruptedLoad) {
  const GenerationCase& c = GetParam();
  CliRig reference(c.generation), interrupted(c.generation);
  const std::vector<std::string> load{"load", Manifest(reference, c).string(), "--format"};
  ASSERT_EQ(reference.Zantor(load).exit, 0);
  Manifest(interrupted, c);  // the same set beside the other rig's manifest
  const std::vector<std::string> same{"load", (interrupted.Folder() / "show.json").string(), "--format"};

  // Half the data pages of the first chip lie inside the second, longer clip.
  const std::size_t half = DataRows(reference.Sim(), 2) / 2;
  RunResult stopped = InterruptAt(interrupted, same, 2, half, std::chrono::seconds(90));
  ASSERT_EQ(stopped.exit, 5) << stopped.err;
  EXPECT_EQ(stopped.Last()["written"], 1);
  EXPECT_NE(stopped.err.find("run the same load command again"), std::string::npos) << stopped.err;

  RunResult run = interrupted.Zantor(same);
  ASSERT_EQ(run.exit, 0) << run.err << run.out;
  EXPECT_EQ(run.Last()["skipped"], 1);
  EXPECT_EQ(run.Last()["written"], 1);
  EXPECT_TRUE(reference.Flash({2, 3}) == interrupted.Flash({2, 3}));
}

// The older device writes a medium chip by chip: a load cut off on the medium's second
// chip has its clip on the first chip only, and the clip is not stored until the second
// holds it too. Run again, the load continues that entry instead of skipping it.
TEST_F(LoadTest, HdCutOffOnTheSecondChipIsContinuedNotSkipped) {
  const GenerationCase& c = kGenerations[1];
  CliRig reference(c.generation), interrupted(c.generation);
  const std::vector<std::string> load{"load", Manifest(reference, c).string(), "--format"};
  ASSERT_EQ(reference.Zantor(load).exit, 0);
  Manifest(interrupted, c);
  const std::vector<std::string> same{"load", (interrupted.Folder() / "show.json").string(), "--format"};

  const std::size_t half = DataRows(reference.Sim(), 3) / 2;
  RunResult stopped = InterruptAt(interrupted, same, 3, half, std::chrono::seconds(120));
  ASSERT_EQ(stopped.exit, 5);

  const RunResult run = interrupted.Zantor(same);
  ASSERT_EQ(run.exit, 0) << run.err << run.out;
  EXPECT_EQ(run.Last()["skipped"], 1);
  EXPECT_EQ(run.Last()["written"], 1);
  EXPECT_TRUE(reference.Flash({2, 3}) == interrupted.Flash({2, 3}));
}

// A source replaced after a load ended is written again on the next run, not taken for
// the stored clip because its length and sound are alike.
TEST_P(LoadTest, ASourceChangedAfterTheLoadIsWrittenAgain) {
  const GenerationCase& c = GetParam();
  CliRig rig(c.generation);
  const fs::path manifest = Manifest(rig, c);
  ASSERT_EQ(rig.Zantor({"load", manifest.string(), "--format"}).exit, 0);
  const fs::path shortSource = rig.Source(c.shortFrames);
  fs::last_write_time(shortSource, fs::last_write_time(shortSource) + std::chrono::seconds(5));
  const RunResult run = rig.Zantor({"load", manifest.string(), "--format"});
  ASSERT_EQ(run.exit, 0) << run.err << run.out;
  EXPECT_EQ(run.Last()["written"], 1);
  EXPECT_EQ(run.Last()["skipped"], 1);
}

// A clip the load wrote, then written over by a plain write from another source: the load
// run again must not skip the entry as stored (the clip there is no longer the load's), nor
// write over what the person stored since; it refuses the entry and leaves the flash as is.
TEST_P(LoadTest, AClipWrittenOverSinceIsRefusedNotSkipped) {
  const GenerationCase& c = GetParam();
  CliRig rig(c.generation);
  const fs::path manifest = Manifest(rig, c);
  ASSERT_EQ(rig.Zantor({"load", manifest.string(), "--format"}).exit, 0);
  const RunResult over =
      rig.Zantor({"write", "clip2", rig.Source(c.shortFrames, false).string(), "--number", "1", "--replace"});
  ASSERT_EQ(over.exit, 0) << over.err << over.out;
  const auto flash = rig.Flash({2, 3});

  const RunResult run = rig.Zantor({"load", manifest.string(), "--format"});
  EXPECT_EQ(run.exit, 1) << run.err << run.out;
  EXPECT_EQ(run.Last()["skipped"], 1);
  EXPECT_EQ(run.Last()["failed"], 1);
  EXPECT_TRUE(rig.Flash({2, 3}) == flash);
}

// Interrupted, then the manifest points the cut-off entry at another source of the same
// length: the run again writes that source whole instead of finishing with it.
TEST_P(LoadTest, AnEntryEditedAfterAnInterruptionIsWrittenAnewNotContinued) {
  const GenerationCase& c = GetParam();
  CliRig reference(c.generation), interrupted(c.generation);
  const auto edit = [&c](CliRig& rig) {
    const fs::path manifest = rig.Folder() / "show.json";
    json doc = json::parse(std::ifstream(manifest));
    doc["clips"][1]["fill"] = rig.Source(c.longFrames, false).filename();
    std::ofstream(manifest) << doc.dump();
    return manifest;
  };
  Manifest(reference, c);
  ASSERT_EQ(reference.Zantor({"load", edit(reference).string(), "--format"}).exit, 0);

  const std::vector<std::string> load{"load", Manifest(interrupted, c).string(), "--format"};
  const std::size_t half = DataRows(reference.Sim(), 2) / 2;
  RunResult stopped = InterruptAt(interrupted, load, 2, half, std::chrono::seconds(90));
  ASSERT_EQ(stopped.exit, 5);

  // Without --format: the edited manifest would format its channels afresh.
  const RunResult run = interrupted.Zantor({"load", edit(interrupted).string()});
  ASSERT_EQ(run.exit, 0) << run.err << run.out;
  EXPECT_EQ(run.Last()["skipped"], 1);
  EXPECT_EQ(run.Last()["written"], 1);
  const RunResult list = interrupted.Zantor({"list", "clip2"});
  const RunResult expected = reference.Zantor({"list", "clip2"});
  EXPECT_EQ(list.Last()["clips"], expected.Last()["clips"]) << list.out;
  EXPECT_TRUE(reference.Flash({2, 3}) == interrupted.Flash({2, 3}));
}

INSTANTIATE_TEST_SUITE_P(Generations, LoadTest, ::testing::ValuesIn(kGenerations),
                         [](const auto& info) { return std::string(info.param.name); });

class VerifyTest : public ::testing::TestWithParam<GenerationCase> {};

// The second page of the first frame loses a run of bits once it is on the chip: more
// than the page code can repair.
TEST_P(VerifyTest, FindsThePageTheDeviceChangedAfterItWasWrittenByChipAndRow) {
  const GenerationCase& c = GetParam();
  CliRig rig(c.generation);
  ASSERT_EQ(rig.Zantor({"format", "clip1", "--full"}).exit, 0);
  std::atomic<bool> corrupted{false};
  devsim::DeviceSimulator& sim = rig.Sim();
  sim.SetHook([&](devsim::Direction, std::span<const std::uint8_t>) {
    if (corrupted) return true;
    if (auto page = sim.ReadPage(0, c.corruptRow)) {
      for (std::size_t i = 100; i < 140; ++i) (*page)[i] ^= 0xFF;
      sim.PokePage(0, c.corruptRow, *page);
      corrupted = true;
    }
    return true;
  });
  const RunResult run =
      rig.Zantor({"write", "clip1", rig.Source(c.shortFrames).string(), "--number", "1", "--loop", "--verify"});
  sim.SetHook({});
  EXPECT_EQ(run.exit, 1) << run.err;
  const json verify = run.Last().value("verify", json::object());
  ASSERT_TRUE(verify.contains("pages")) << run.err << run.out;
  EXPECT_EQ(verify["pages"], c.verifyPages);
  ASSERT_EQ(verify["mismatches"].size(), 1u) << verify.dump();
  EXPECT_EQ(verify["mismatches"][0]["chip"], 0);
  EXPECT_EQ(verify["mismatches"][0]["row"], c.corruptRow);
  EXPECT_NE(run.out.find("\"what\":\"differs\""), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Generations, VerifyTest, ::testing::ValuesIn(kGenerations),
                         [](const auto& info) { return std::string(info.param.name); });

// A source cut short declares more frames than it holds: the write says how many can be
// read of how many and refuses, unless --accept-short takes the shorter clip.
class CutShortSourceTest : public ::testing::TestWithParam<GenerationCase> {};

TEST_P(CutShortSourceTest, IsRefusedUnlessTheShorterClipIsAccepted) {
  CliRig rig(GetParam().generation);
  const fs::path whole = rig.Source(100, true);
  const fs::path cut = rig.Folder() / "cut.avi";
  {
    std::ifstream in(whole, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bytes.resize(bytes.size() * 4 / 10);
    std::ofstream(cut, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  RunResult run = rig.Zantor({"format", "clip1", "--full"});
  ASSERT_EQ(run.exit, 0) << run.err << run.out;
  const auto before = rig.Flash({0, 1});

  run = rig.Zantor({"write", "clip1", cut.string(), "--number", "3", "--no-loop"});
  EXPECT_EQ(run.exit, 1) << run.err << run.out;
  EXPECT_EQ(run.Last()["reason"], "source_unreadable") << run.out;
  EXPECT_NE((run.out + run.err).find("of the 100 frames its header declares can be read"), std::string::npos)
      << run.err << run.out;
  EXPECT_TRUE(rig.Flash({0, 1}) == before) << "nothing written";

  run = rig.Zantor({"write", "clip1", cut.string(), "--number", "3", "--no-loop", "--accept-short"});
  ASSERT_EQ(run.exit, 0) << run.err << run.out;
  run = rig.Zantor({"list", "clip1"});
  ASSERT_EQ(run.exit, 0) << run.err << run.out;
  EXPECT_NE(run.out.find("\"number\":3"), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Generations, CutShortSourceTest, ::testing::ValuesIn(kGenerations),
                         [](const auto& info) { return std::string(info.param.name); });

// A device of the other generation: the tool says what it is and changes nothing on it,
// whatever it was asked, after the device's own tool stored a clip there.
struct CrossCase {
  const char* name;
  wire::Generation device;
  int chips;
  std::vector<std::string> command;  // to the other generation's tool; "SRC" is a source
};

class OtherGenerationTest : public ::testing::TestWithParam<CrossCase> {};

TEST_P(OtherGenerationTest, IsNamedAndLeftAsItWas) {
  const CrossCase& c = GetParam();
  CliRig rig(c.device);
  const fs::path source = rig.Source(3);
  RunResult run = rig.Zantor({"format", "clip1", "--full"});
  ASSERT_EQ(run.exit, 0) << run.err << run.out;
  run = rig.Zantor({"write", "clip1", source.string(), "--number", "1"});
  ASSERT_EQ(run.exit, 0) << run.err << run.out;
  std::vector<int> chips(static_cast<std::size_t>(c.chips));
  for (int i = 0; i < c.chips; ++i) chips[static_cast<std::size_t>(i)] = i;
  const auto flash = rig.Flash(chips);

  std::vector<std::string> args{"--device", rig.Device(), "--json", OtherGeneration(c.device)};
  for (const std::string& a : c.command) args.push_back(a == "SRC" ? source.string() : a);
  run = Child(args, rig.Folder()).Wait();
  EXPECT_EQ(run.exit, 1) << run.err << run.out;
  EXPECT_EQ(run.Last()["reason"], "other_generation") << run.out;
  const std::string named = c.device == wire::Generation::HD ? "Zantor HD device" : "Zantor Plus device";
  EXPECT_NE((run.out + run.err).find(named), std::string::npos) << run.err << run.out;
  EXPECT_TRUE(rig.Flash(chips) == flash);
}

const CrossCase kCrossCases[] = {
    {"HdToolStatusOnPlus", wire::Generation::Plus, 11, {"status"}},
    {"HdToolWriteOnPlus", wire::Generation::Plus, 11, {"write", "clip1", "SRC", "--number", "1", "--replace"}},
    {"HdToolFormatOnPlus", wire::Generation::Plus, 11, {"format", "clip1", "--full"}},
    {"PlusToolStatusOnHd", wire::Generation::HD, 12, {"status"}},
    {"PlusToolWriteOnHd", wire::Generation::HD, 12, {"write", "clip1", "SRC", "--number", "2"}},
    {"PlusToolFormatOnHd", wire::Generation::HD, 12, {"format", "clip1", "--full"}},
};
INSTANTIATE_TEST_SUITE_P(Tools, OtherGenerationTest, ::testing::ValuesIn(kCrossCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zantor::clitest
