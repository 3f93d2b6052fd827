// The memory of lately seen replies: a held-back copy of a reply must be known while it
// can still be taken for another's, and an equal reply long after must not be suspect.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "link/RecentReplies.h"

namespace zantor {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

struct Seen {
  Bytes bytes;
  std::chrono::milliseconds at;
};

struct RecentCase {
  std::string name;
  std::size_t capacity;
  std::vector<Seen> before;  // remembered first
  Seen probe;
  bool expected;
};

TEST(RecentReplies, KnowsAReplySeenWithinTheWindowAndWithinCapacityOnly) {
  const Bytes a(1043, 0x11), b(1043, 0x22), c(1043, 0x33), aShort(1042, 0x11);
  const RecentCase cases[] = {
      {"the same bytes lately", 8, {{a, 0ms}}, {a, 20ms}, true},
      {"other bytes", 8, {{a, 0ms}}, {b, 20ms}, false},
      {"a shorter datagram of the same bytes", 8, {{a, 0ms}}, {aShort, 20ms}, false},
      {"the same bytes after the window", 8, {{a, 0ms}}, {a, 301ms}, false},
      {"seen again lately after an old sighting", 8, {{a, 0ms}, {a, 250ms}}, {a, 400ms}, true},
      {"pushed out by newer replies", 2, {{a, 0ms}, {b, 1ms}, {c, 2ms}}, {a, 3ms}, false},
      {"kept while the other sighting stays", 2, {{a, 0ms}, {a, 1ms}, {b, 2ms}}, {a, 3ms}, true},
  };
  const auto start = RecentReplies::Clock::now();
  for (const RecentCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecentReplies recent(c.capacity);
    for (const Seen& s : c.before) recent.Remember(s.bytes, start + s.at);
    EXPECT_EQ(recent.SeenWithin(c.probe.bytes, start + c.probe.at, 300ms), c.expected);
  }
}

// A reply probed is remembered too: its copy, coming after it, is known.
TEST(RecentReplies, RemembersWhatItWasAskedAbout) {
  RecentReplies recent(8);
  const Bytes a(1043, 0x44);
  const auto start = RecentReplies::Clock::now();
  EXPECT_FALSE(recent.SeenWithin(a, start, 300ms));
  EXPECT_TRUE(recent.SeenWithin(a, start + 20ms, 300ms));
}

}  // namespace
}  // namespace zantor
