// The state folder: flash and registers survive a stop and start; damaged files are refused.
#include <gtest/gtest.h>

#include <fstream>

#include "devsim/Crc32.h"
#include "devsim/Fixture.h"
#include "devsim/StateFolder.h"
#include "support/TempDir.h"

namespace zantor::devsim::testing {
namespace {

namespace fs = std::filesystem;

// The state files' check value: the standard CRC-32, and a record may be summed in parts.
TEST(Crc32, StandardCheckValueAndSumsInParts) {
  // These nine digits are the customary test input for CRC-32, and 0xCBF43926 is its known result.
  const std::string text = "123456789";
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  EXPECT_EQ(Crc32(bytes), 0xCBF43926u);
  // The sum over the first four bytes goes in as the starting value for the other five. This gives
  // the same result as one pass, so a record need not be in memory as a whole.
  EXPECT_EQ(Crc32(bytes.subspan(4), Crc32(bytes.first(4))), 0xCBF43926u);
  // No input leaves the starting value of 0 as it is.
  EXPECT_EQ(Crc32({}), 0u);
}
using wire::Generation;

class StateFolderTest : public SimulatorFixture, public ::testing::WithParamInterface<Generation> {
 protected:
  // The folder named here does not exist yet at the first start, and the device has to accept that
  // as a blank state.
  void StartWithState(Generation generation, bool claimed = false) {
    StartDevice(generation, [&](DeviceConfig& config) {
      config.stateFolder = dir_.Path() / "state";
      config.claimed = claimed;
    });
  }
  // Stops the device (saving) and starts another one on the same folder.
  ::testing::AssertionResult StopAndStartAgain(bool claimed = false) {
    if (!sim_->Stop()) return ::testing::AssertionFailure() << "save failed: " << sim_->LastError();
    // This has to be a copy, because the assignment below destroys the old device. It keeps the
    // address and port, so the host of the fixture reaches the new device without being set up
    // again.
    DeviceConfig config = sim_->Config();
    config.claimed = claimed;
    // The old device has stopped by now, so its state is saved and its port is free before the new
    // one starts.
    sim_ = std::make_unique<DeviceSimulator>(config);
    if (!sim_->Start()) return ::testing::AssertionFailure() << sim_->LastError();
    return ::testing::AssertionSuccess();
  }
  fs::path StateDir() const { return dir_.Path() / "state"; }
  // Collects the page files by their ending, which leaves out the manifest.
  std::vector<fs::path> ChipFiles() const {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(StateDir()))
      if (entry.path().extension() == ".pages") files.push_back(entry.path());
    return files;
  }

  zantor::testing::TempDir dir_;
};

TEST_P(StateFolderTest, FlashAndRegistersSurviveAStopAndStart) {
  StartWithState(GetParam());
  // The pages chosen below include the very first row of the first chip and the very last row of
  // the last chip.
  const int lastChip = ChipCount(GetParam()) - 1;
  ASSERT_EQ(Host().ProgramPage(0, 0, PatternPage(1)), kStatusReady);
  ASSERT_EQ(Host().ProgramPage(lastChip, kRowsPerChip - 1, PatternPage(2)), kStatusReady);
  ASSERT_EQ(Host().ProgramPage(5, 4096, Bytes(100, 0x00)), kStatusReady);  // short data: rest stays FF
  ASSERT_TRUE(Host().WriteRegisters(816, Bytes{12, 1}));
  ASSERT_TRUE(Host().WriteRegisters(1439, Bytes{0x99}));
  // Taken before the stop, as the old device and its memory are gone after the restart.
  const Bytes registers = Sim().Registers();
  const auto shortPage = Sim().ReadPage(5, 4096);

  ASSERT_TRUE(StopAndStartAgain());
  EXPECT_EQ(Sim().ReadPage(0, 0), PatternPage(1));
  EXPECT_EQ(Sim().ReadPage(lastChip, kRowsPerChip - 1), PatternPage(2));
  EXPECT_EQ(Sim().ReadPage(5, 4096), shortPage);
  EXPECT_EQ(Sim().Registers(), registers);
  EXPECT_EQ(Host().ReadPage(0, 0), PatternPage(1)) << "and over the wire";
  // The flash still knows the page is programmed.
  EXPECT_EQ(Host().ProgramPage(0, 0, PatternPage(1)), kStatusFailed);
}

TEST_P(StateFolderTest, ErasedChipsLeaveNoFilesBehind) {
  StartWithState(GetParam());
  ASSERT_EQ(Host().ProgramPage(1, 10, PatternPage(1)), kStatusReady);
  ASSERT_EQ(Host().ProgramPage(2, 10, PatternPage(1)), kStatusReady);
  ASSERT_TRUE(StopAndStartAgain());
  EXPECT_EQ(ChipFiles().size(), 2u);
  // This erases the one page on chip 1. The next save then has nothing to write for that chip and
  // must also remove the file of the earlier save.
  ASSERT_EQ(Host().EraseBlockAt(1, 10), kStatusReady);
  ASSERT_TRUE(StopAndStartAgain());
  EXPECT_EQ(ChipFiles().size(), 1u);
  EXPECT_TRUE(Sim().ProgrammedRows(1).empty());
  EXPECT_EQ(Sim().ProgrammedRows(2), (std::vector<std::uint32_t>{10}));
}

TEST_P(StateFolderTest, TheClaimByteFollowsTheConfigurationAtEveryStart) {
  StartWithState(GetParam(), true);
  EXPECT_EQ(Sim().Register(kClaimRegister), 1);
  // The save stores the claim byte as 1. The new configuration says unclaimed and has to win over
  // the stored value.
  ASSERT_TRUE(StopAndStartAgain(false));
  EXPECT_EQ(Sim().Register(kClaimRegister), 0) << "a stale claim does not survive a restart";
}

TEST_P(StateFolderTest, ChipFilesOfASaveCutShortAreIgnoredAndCleanedUp) {
  StartWithState(GetParam());
  ASSERT_EQ(Host().ProgramPage(0, 3, PatternPage(3)), kStatusReady);
  // A complete save comes first, so that there is a valid manifest for the leftover files to be
  // compared with.
  ASSERT_TRUE(sim_->Stop());
  // A later save that wrote its chip files but never its manifest.
  std::ofstream(StateDir() / "chip-00-000000FF.pages") << "half written";
  // The two leftovers test different things: chip 0 also has a genuine file that must be
  // preferred, while chip 4 has none and must come up empty.
  std::ofstream(StateDir() / "chip-04-000000FF.pages") << "half written";
  ASSERT_TRUE(StopAndStartAgain());
  EXPECT_EQ(Sim().ReadPage(0, 3), PatternPage(3));
  EXPECT_TRUE(Sim().ProgrammedRows(4).empty());
  ASSERT_TRUE(sim_->Stop());
  // The genuine file of chip 0 is what remains. The count is made after one more save, by which
  // time the leftovers must be gone.
  EXPECT_EQ(ChipFiles().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Devsim, StateFolderTest, ::testing::Values(Generation::HD, Generation::Plus),
                         GenerationName);

// Damaged state: Start() refuses with a message and does not run.
class DevsimDamagedState : public ::testing::Test {
 public:
  // Writes a valid state without running a device. Chip 0 gets two pages and chip 3 one, so that
  // damage to chip 0 leaves another chip intact. It can be called again to replace a damaged
  // folder with a good one.
  void SetUp() override {
    DeviceConfig config;
    config.generation = Generation::HD;
    config.stateFolder = folder();
    DeviceCore core(config);
    core.Flash().Poke(0, 7, PatternPage(1));
    core.Flash().Poke(0, 8, PatternPage(2));
    core.Flash().Poke(3, 9, PatternPage(3));
    std::string error;
    ASSERT_TRUE(StateFolder(folder()).Save(Generation::HD, core.Flash(), core.Registers(), error)) << error;
  }
  // This and the other helpers are public because the damage functions in the table reach them
  // through a plain DevsimDamagedState reference, which protected access would not allow.
  fs::path folder() const { return dir_.Path() / "state"; }
  fs::path manifest() const { return folder() / "device.zds"; }
  // The rest of the file name is not fixed, so the file is found by how its name begins. rfind
  // with position 0 matches at the start of the name and nowhere else. The result is empty if
  // there is no such file.
  fs::path chip0() const {
    for (const auto& entry : fs::directory_iterator(folder()))
      if (entry.path().filename().string().rfind("chip-00-", 0) == 0) return entry.path();
    return {};
  }
  static void FlipByte(const fs::path& path, std::uintmax_t offset) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(static_cast<std::streamoff>(offset));
    char c = 0;
    file.get(c);
    // Switching a file stream from reading to writing needs a seek in between. It also goes back
    // over the byte just read.
    file.seekp(static_cast<std::streamoff>(offset));
    // Flipping one bit is sure to change the byte, whatever it held, and keeps the file size the
    // same.
    file.put(static_cast<char>(c ^ 0x10));
  }
  static void Truncate(const fs::path& path, std::uintmax_t by) { fs::resize_file(path, fs::file_size(path) - by); }

  zantor::testing::TempDir dir_;
};

TEST_F(DevsimDamagedState, IsRefusedWithAReason) {
  struct Case {
    const char* name;
    std::function<void(DevsimDamagedState&)> damage;
    Generation generation;
    const char* reasonPart;
  };
  // The first case is undamaged and must start, which shows that the refusals come from the damage
  // and not from the setup. In the chip file, offset 17 lies in the header, 28 + 2 in a row number
  // and 28 + 8 + 4000 in page data.
  const std::vector<Case> cases = {
      {"intact (control)", [](DevsimDamagedState&) {}, Generation::HD, nullptr},
      {"manifest truncated", [](DevsimDamagedState& t) { Truncate(t.manifest(), 3); }, Generation::HD, "size"},
      {"manifest emptied", [](DevsimDamagedState& t) { fs::resize_file(t.manifest(), 0); }, Generation::HD,
       "not a device state"},
      {"register byte flipped", [](DevsimDamagedState& t) { FlipByte(t.manifest(), 100); }, Generation::HD, "checksum"},
      {"chip page byte flipped", [](DevsimDamagedState& t) { FlipByte(t.chip0(), 28 + 8 + 4000); }, Generation::HD,
       "checksum"},
      {"chip row flipped", [](DevsimDamagedState& t) { FlipByte(t.chip0(), 28 + 2); }, Generation::HD, "checksum"},
      {"chip header flipped", [](DevsimDamagedState& t) { FlipByte(t.chip0(), 17); }, Generation::HD, "truncated"},
      {"chip file truncated", [](DevsimDamagedState& t) { Truncate(t.chip0(), 1); }, Generation::HD, "truncated"},
      {"chip file missing", [](DevsimDamagedState& t) { fs::remove(t.chip0()); }, Generation::HD, "missing"},
      {"manifest missing, pages left", [](DevsimDamagedState& t) { fs::remove(t.manifest()); }, Generation::HD,
       "no device.zds"},
      {"other generation", [](DevsimDamagedState&) {}, Generation::Plus, "HD device"},
  };
  for (const Case& c : cases) {
    SetUp();  // a fresh, intact folder
    c.damage(*this);
    DeviceConfig config;
    config.generation = c.generation;
    config.stateFolder = folder();
    // A new endpoint for each case keeps one device from getting in the way of the next.
    const auto endpoint = zantor::testing::NextLoopbackEndpoint();
    config.bindAddress = endpoint.deviceAddress;
    config.port = endpoint.port;
    DeviceSimulator sim(config);
    const bool started = sim.Start();
    // A null reason marks the case that is expected to start.
    if (!c.reasonPart) {
      EXPECT_TRUE(started) << c.name << ": " << sim.LastError();
      EXPECT_EQ(sim.ReadPage(3, 9), PatternPage(3));
      continue;
    }
    EXPECT_FALSE(started) << c.name;
    EXPECT_FALSE(sim.Running()) << c.name;
    // Only part of the message is compared, so its wording can change as long as the reason stays
    // recognisable.
    EXPECT_NE(sim.LastError().find(c.reasonPart), std::string::npos) << c.name << ": " << sim.LastError();
    // Pages that were read before the damage was found must not stay in the flash of a device that
    // refused to start.
    EXPECT_TRUE(sim.ProgrammedRows(0).empty()) << c.name << ": nothing half loaded";
  }
}

TEST(DevsimStateFolderSave, FailsCleanlyWhereTheFolderCannotBeMade) {
  zantor::testing::TempDir dir;
  // A regular file stands where a parent folder is needed, so creating the folder fails even for a
  // user with full rights, which a test based on permissions could not rely on.
  std::ofstream(dir.Path() / "file") << "x";
  DeviceConfig config;
  DeviceCore core(config);
  std::string error;
  EXPECT_FALSE(StateFolder(dir.Path() / "file" / "state").Save(Generation::HD, core.Flash(), core.Registers(), error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace zantor::devsim::testing
