// Clock and administrator test: what can be checked without asserting any time.
#include <gtest/gtest.h>

#include "platform/Admin.h"
#include "platform/Clock.h"

namespace zantor::platform {
namespace {

TEST(ClockTest, PreciseSleepAcceptsZeroNegativeAndShortPauses) {
  for (const auto us : {0, -1, -1'000'000, 1, 100, 1'000}) PreciseSleep(std::chrono::microseconds(us));
  PreciseSleep(std::chrono::microseconds::min());
}

TEST(ClockTest, TickCountNeverGoesBack) {
  std::int64_t last = TickCountMs();
  for (int i = 0; i < 1000; ++i) {
    const std::int64_t now = TickCountMs();
    ASSERT_GE(now, last);
    last = now;
  }
}

TEST(AdminTest, OnlyTheSuperUserIsAdministrator) {
  EXPECT_TRUE(IsUserAdministrator(0));
  for (const uid_t uid : {1u, 1000u, 65534u}) EXPECT_FALSE(IsUserAdministrator(uid)) << uid;
  EXPECT_EQ(IsUserAdministrator(), ::geteuid() == 0);
}

}  // namespace
}  // namespace zantor::platform
