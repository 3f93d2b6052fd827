// The progress meter: percent of the whole command, speed over the last seconds only (a
// burst at the start of a continued write does not stay in it), time left, and a new
// command starting the measure again.
#include <gtest/gtest.h>

#include "platform/ProgressMeter.h"

namespace zantor::platform {
namespace {

using namespace std::chrono_literals;

struct MeterRig {
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + 1h;
  ProgressMeter meter{[this] { return now; }};
  void At(std::chrono::milliseconds after, std::int64_t done, std::int64_t total = 100) {
    now += after;
    meter.Add({ProgressKind::Write, 0, -1, done, total, 1'000'000, false});
  }
};

TEST(ProgressMeterTest, MeasuresTheRecentPaceOverTheWholeCommand) {
  MeterRig rig;
  rig.At(0ms, 0);
  rig.At(100ms, 40);  // a continue passing the frames already written
  EXPECT_EQ(rig.meter.Percent(), 40);
  EXPECT_FALSE(rig.meter.MegabytesPerSecond()) << "nothing shown before a second was measured";
  for (int step = 41; step <= 60; ++step) rig.At(200ms, step);  // 5 frames a second from here
  ASSERT_TRUE(rig.meter.StepsPerSecond());
  EXPECT_NEAR(*rig.meter.StepsPerSecond(), 5.0, 0.01) << "the burst left the window";
  EXPECT_NEAR(*rig.meter.MegabytesPerSecond(), 5.0, 0.01);
  EXPECT_NEAR(*rig.meter.SecondsLeft(), 8.0, 0.01);
  EXPECT_TRUE(rig.meter.Running());
}

TEST(ProgressMeterTest, ANewCommandOrAFinishedOneStartsAfresh) {
  MeterRig rig;
  for (int step = 0; step <= 10; ++step) rig.At(200ms, step);
  ASSERT_TRUE(rig.meter.StepsPerSecond());
  rig.At(200ms, 2, 50);  // another command
  EXPECT_FALSE(rig.meter.StepsPerSecond());
  EXPECT_EQ(rig.meter.Percent(), 4);
  rig.now += 1s;
  rig.meter.Add({ProgressKind::Write, 0, -1, 50, 50, 1'000'000, true});
  EXPECT_FALSE(rig.meter.Running());
  EXPECT_EQ(rig.meter.Percent(), 100);
}

}  // namespace
}  // namespace zantor::platform
