// Every command of the Plus station says Done only after the device showed its result: run
// once on a clean link it is Done with its facts; run again on a device that carries out
// the command's last piece of work (the table's last page data, or a cue's register write)
// but whose acknowledgement, and every reply after it, is lost, it is not Done, and it
// names the lost device.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "StationRig.h"
#include "link/Protocol.h"
#include "support/LastWork.h"

namespace zantor::plus::stationtest {
namespace {

using platform::Outcome;
using platform::Result;

struct CommandCase {
  const char* name;
  bool storedClip;  // media 3 is written before the command
  std::function<void(StationRig&)> answers;
  std::function<Outcome(StationRig&)> command;
  int clip;  // the outcome's media when Done, -1 for none
  std::uint8_t work = wire::Command::NandData;
};

const CommandCase kCommands[] = {
    {"Write", false, [](StationRig& rig) { rig.Script().QueueText("3"); },
     [](StationRig& rig) { return rig.Station().Write(false); }, 2},
    {"Delete", true, [](StationRig& rig) { rig.Script().QueueYes(); },
     [](StationRig& rig) { return rig.Station().DeleteSelected(0, 2); }, 2},
    {"Format", true, [](StationRig& rig) { rig.Script().QueueYes(); },
     [](StationRig& rig) { return rig.Station().Format(true); }, -1},
    {"Cue", true, [](StationRig&) {}, [](StationRig& rig) { return rig.Station().CueCommand(2); }, 2,
     wire::Command::Register},
};

class StationOutcome : public ::testing::TestWithParam<CommandCase> {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<testing::TempDir>();
    avi_ = testing::MakeAvi(dir_->Path(), "one.avi", 1, true);
    ASSERT_FALSE(avi_.empty());
  }
  static void TearDownTestSuite() { dir_.reset(); }

  // A started station on a formatted "Clip 1", with media 3 stored when the case needs it.
  static void Prepare(StationRig& rig, const CommandCase& c) {
    PlusSettings settings;
    settings.SetSourcePath(SourceSlot::Fill, avi_);
    settings.SetChannel(0);
    rig.Station().Start();
    rig.FormatChannel(0);
    rig.Station().RefreshChannel();
    if (c.storedClip) {
      rig.Script().QueueText("3");
      ASSERT_TRUE(rig.Station().Write(false).Done());
    }
    c.answers(rig);
  }

  static inline std::unique_ptr<testing::TempDir> dir_;
  static inline std::filesystem::path avi_;
};

TEST_P(StationOutcome, IsDoneOnlyWhenTheDeviceAcknowledgedItsLastWork) {
  const CommandCase& c = GetParam();
  testing::LastWork work(c.work);
  {
    StationRig rig;
    Prepare(rig, c);
    rig.sim->SetHook([&](devsim::Direction direction, std::span<const std::uint8_t> bytes) {
      if (direction == devsim::Direction::Incoming) work.Note(bytes);
      return true;
    });
    const Outcome done = c.command(rig);
    rig.sim->SetHook({});
    ASSERT_TRUE(done.Done()) << platform::ResultName(done.result) << " " << done.message;
    EXPECT_EQ(done.slot, 0);
    if (c.clip >= 0) {
      EXPECT_EQ(done.clip, c.clip);
    }
  }
  ASSERT_TRUE(work.Found());

  StationRig rig;
  Prepare(rig, c);
  rig.sim->SetHook([&work](devsim::Direction direction, std::span<const std::uint8_t> bytes) {
    // The requests all arrive; from the last piece of work on nothing is answered.
    if (direction == devsim::Direction::Incoming) {
      work.Reached(bytes);
      return true;
    }
    return !work.Reached({});
  });
  const Outcome lost = c.command(rig);
  rig.sim->SetHook({});
  EXPECT_FALSE(lost.Done());
  EXPECT_EQ(lost.result, Result::DeviceLost) << platform::ResultName(lost.result);
}

INSTANTIATE_TEST_SUITE_P(Commands, StationOutcome, ::testing::ValuesIn(kCommands),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zantor::plus::stationtest

namespace zantor::plus::stationtest {
namespace {

// While a write runs, status panel 0 and the caption say how far it is over the whole
// clip; when it ends both are given back.
TEST_F(StationOutcome, PanelZeroCountsTheFramesOfTheWholeWrite) {
  StationRig rig;
  Prepare(rig, {"Write", false, [](StationRig& r) { r.Script().QueueText("3"); }, {}, 2});
  std::vector<std::string> shown, titles;
  rig.Script().SetPumpHook([&](std::int64_t) {
    shown.push_back(rig.Station().ProgressText());
    titles.push_back(rig.Script().Title());
  });
  ASSERT_TRUE(rig.Station().Write(false).Done());
  ASSERT_FALSE(shown.empty());
  const int frames = rig.Flash().Fat().Directory()[2].Frames();
  EXPECT_EQ(shown.front().rfind("Writing 1/" + std::to_string(frames) + " frames", 0), 0u) << shown.front();
  EXPECT_EQ(shown.back().rfind("Writing " + std::to_string(frames) + "/" + std::to_string(frames) + " frames  100%", 0), 0u)
      << shown.back();
  EXPECT_NE(titles.back().find("Writing... 100%"), std::string::npos) << titles.back();
  EXPECT_TRUE(rig.Station().ProgressText().empty());
  EXPECT_EQ(rig.Script().Title(), rig.Station().Title());
}

}  // namespace
}  // namespace zantor::plus::stationtest
