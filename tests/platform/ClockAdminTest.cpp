// Clock and administrator test: what can be checked without asserting any time.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/Admin.h"
#include "platform/Clock.h"

namespace zantor::platform {
namespace {

// Exercises the pause, the tick counter and the administrator rule without relying on how long
// anything takes. The rule receives the user id, the group ids and a name lookup as arguments, so
// a table can run it on invented groups; only the last test asks the real system.
TEST(ClockTest, PreciseSleepAcceptsZeroNegativeAndShortPauses) {
  for (const auto us : {0, -1, -1'000'000, 1, 100, 1'000}) PreciseSleep(std::chrono::microseconds(us));
  // The most negative value has a case of its own because scaling it to a finer unit such as
  // nanoseconds would overflow.
  PreciseSleep(std::chrono::microseconds::min());
}

TEST(ClockTest, TickCountNeverGoesBack) {
  std::int64_t last = TickCountMs();
  for (int i = 0; i < 1000; ++i) {
    const std::int64_t now = TickCountMs();
    // Equal values are allowed, since many of these quick calls fall within the same millisecond.
    ASSERT_GE(now, last);
    last = now;
  }
}

struct AdminCase {
  const char* name;
  uid_t euid;
  std::vector<gid_t> groups;
  bool expected;
};

class AdminRuleTest : public ::testing::TestWithParam<AdminCase> {};

// Group ids 27 "sudo", 10 "wheel", 4 "adm" (not an administrators group), 1000 "staff",
// 5000 unknown to the system.
std::optional<std::string> FakeGroupName(gid_t gid) {
  switch (gid) {
    case 27: return "sudo";
    case 10: return "wheel";
    case 4: return "adm";
    case 1000: return "staff";
    case 110: return "admin";
    // An empty result stands for an id the system has no name for, which must not count as
    // membership.
    default: return std::nullopt;
  }
}

TEST_P(AdminRuleTest, Decides) {
  const AdminCase& c = GetParam();
  // User id 0 passes even without groups. For others one matching group is enough, wherever it
  // stands: {1000, 27} passes through its second entry.
  EXPECT_EQ(IsUserAdministrator(c.euid, c.groups, FakeGroupName), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Rule, AdminRuleTest,
                         ::testing::Values(AdminCase{"SuperUserWithoutGroups", 0, {}, true},
                                           AdminCase{"PlainUser", 1000, {1000}, false},
                                           AdminCase{"SudoMember", 1000, {1000, 27}, true},
                                           AdminCase{"WheelMember", 1000, {10}, true},
                                           AdminCase{"AdminMember", 1000, {110}, true},
                                           AdminCase{"AdmIsNotAdmin", 1000, {4, 1000}, false},
                                           AdminCase{"UnknownGroup", 1000, {5000}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AdminTest, ThisProcessFollowsTheRule) {
  // Only for the superuser is the answer known in advance; for other users it depends on the
  // machine's groups.
  if (::geteuid() == 0) {
    EXPECT_TRUE(IsUserAdministrator());
  }
  EXPECT_EQ(SystemGroupName(0).value_or(""), "root");
}

}  // namespace
}  // namespace zantor::platform
