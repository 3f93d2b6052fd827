// Every command of the HD station says Done only after the device showed its result: run
// once on a clean link it is Done with its facts; run again on a device that carries out
// the command's last piece of work (the last page data it programs, or a cue's register
// write) but whose acknowledgement, and every reply after it, is lost, it is not Done,
// and it names the lost device.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

#include "StationRig.h"
#include "hd_station/HdStation.h"
#include "hd_station/StationTexts.h"
#include "link/Protocol.h"
#include "support/LastWork.h"

namespace zantor::testing {
namespace {

using platform::Outcome;
using platform::Result;

struct CommandCase {
  const char* name;
  // What the window did before the command (sources, a stored clip, the selection).
  std::function<void(StationRig&)> prepare;
  std::function<Outcome(StationRig&)> command;
  int clip;  // the outcome's clip when Done, -1 for none
  std::uint8_t work = wire::Command::NandData;  // what the command's last piece of work is sent as
};

void TwoChipClip(StationRig& rig) {
  rig.BlankChips({0, 1});
  for (const int chip : {0, 1}) rig.StoreClipRecord(chip, 6, 0, 2, 12, 4);
  rig.Station().SelectMedium(hd::WhatMedia::Clip1);
}

const CommandCase kCommands[] = {
    {"Write",
     [](StationRig& rig) {
       rig.BlankChips({0, 1});
       rig.Prepare(hd::WhatMedia::Clip1, Source("outcome3.avi", 3));
       rig.Op().QueueText("4");
       rig.Op().QueueText("take");
     },
     [](StationRig& rig) { return rig.Station().WriteCommand(); }, 3},
    {"Delete",
     [](StationRig& rig) {
       TwoChipClip(rig);
       rig.Station().StripClick(0, false);
       rig.Op().QueueYes();
     },
     [](StationRig& rig) { return rig.Station().DeleteCommand(); }, 6},
    {"Format",
     [](StationRig& rig) {
       TwoChipClip(rig);
       rig.Op().QueueYes();
     },
     [](StationRig& rig) { return rig.Station().FormatCommand(true); }, -1},
    {"Cue", TwoChipClip, [](StationRig& rig) { return rig.Station().CueCommand(6); }, 6, wire::Command::Register},
};

class StationOutcome : public ::testing::TestWithParam<CommandCase> {};

TEST_P(StationOutcome, IsDoneOnlyWhenTheDeviceAcknowledgedItsLastWork) {
  const CommandCase& c = GetParam();
  testing::LastWork work(c.work);
  {
    StationRig rig;
    c.prepare(rig);
    rig.Sim().SetHook([&](devsim::Direction direction, std::span<const std::uint8_t> bytes) {
      if (direction == devsim::Direction::Incoming) work.Note(bytes);
      return true;
    });
    const Outcome done = c.command(rig);
    rig.Sim().SetHook({});
    ASSERT_TRUE(done.Done()) << platform::ResultName(done.result) << " " << done.message;
    EXPECT_EQ(done.slot, static_cast<int>(hd::WhatMedia::Clip1));
    if (c.clip >= 0) {
      EXPECT_EQ(done.clip, c.clip);
    }
  }
  ASSERT_TRUE(work.Found());

  StationRig rig;
  c.prepare(rig);
  rig.Sim().SetHook([&work](devsim::Direction direction, std::span<const std::uint8_t> bytes) {
    // The requests all arrive; from the last piece of work on nothing is answered.
    if (direction == devsim::Direction::Incoming) {
      work.Reached(bytes);
      return true;
    }
    return !work.Reached({});
  });
  const Outcome lost = c.command(rig);
  rig.Sim().SetHook({});
  EXPECT_FALSE(lost.Done());
  EXPECT_EQ(lost.result, Result::DeviceLost) << platform::ResultName(lost.result);
}

INSTANTIATE_TEST_SUITE_P(Commands, StationOutcome, ::testing::ValuesIn(kCommands),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zantor::testing

namespace zantor::testing {
namespace {

// A write's progress counts the whole medium: both chips of Clip 1, from nothing to all.
TEST(StationProgress, AWriteCountsEveryChipOfTheMedium) {
  StationRig rig;
  rig.Prepare(hd::WhatMedia::Clip1, Source("outcome3.avi", 3));
  const int perChip = rig.Station().Frames();
  ASSERT_GT(perChip, 0);
  rig.WriteNew("2");
  const auto& events = rig.Op().ProgressEvents();
  ASSERT_FALSE(events.empty());
  std::int64_t before = 0;
  for (const platform::ProgressEvent& e : events) {
    EXPECT_EQ(e.kind, platform::ProgressKind::Write);
    EXPECT_EQ(e.total, 2 * perChip);
    EXPECT_GE(e.done, before) << "the count never goes back";
    before = e.done;
  }
  EXPECT_EQ(events.front().chip, 0);
  EXPECT_EQ(events.front().done, 0);
  EXPECT_EQ(events.back().chip, 1);
  EXPECT_EQ(events.back().done, 2 * perChip);
  EXPECT_EQ(rig.Op().Title(), hd::kTitleIdle) << "the caption is given back";
}

}  // namespace
}  // namespace zantor::testing
