// The operator soak's own parts: the step generator must repeat by seed (a failure is only
// worth its seed if the seed brings it back), the model must follow each command's
// contract, and the shrinker must find the few steps a failure needs within its budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "soak/DeviceModel.h"
#include "soak/SequencePlan.h"
#include "soak/Shrink.h"

namespace zantor::soak {
namespace {

using wire::Generation;
using Kind = StepOutcome::Kind;

StepOutcome Outcome(Kind kind, std::string reason = {}) {
  StepOutcome o;
  o.kind = kind;
  o.exit = kind == Kind::Refused ? 1 : kind == Kind::Done ? 0 : -1;
  o.reason = std::move(reason);
  return o;
}

TEST(SoakSequencePlan, RepeatsBySeedAndDiffersAcrossSeeds) {
  for (const Generation g : {Generation::HD, Generation::Plus}) {
    EXPECT_EQ(GenerateSequence(42, 30, g), GenerateSequence(42, 30, g));
    EXPECT_NE(GenerateSequence(42, 30, g), GenerateSequence(43, 30, g));
    // A longer sequence of the same seed starts with the shorter one: a failing prefix is
    // the same steps whatever --steps was.
    const auto longer = GenerateSequence(7, 30, g), shorter = GenerateSequence(7, 12, g);
    EXPECT_TRUE(std::equal(shorter.begin(), shorter.end(), longer.begin()));
  }
  EXPECT_NE(GenerateSequence(42, 30, Generation::HD), GenerateSequence(42, 30, Generation::Plus));
}

TEST(SoakSequencePlan, StepsFitTheirGeneration) {
  std::set<StepCommand> commands;
  std::set<FaultKind> faults;
  std::set<Interruption> interruptions;
  for (const Generation g : {Generation::HD, Generation::Plus}) {
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
      for (const Step& s : GenerateSequence(seed, 20, g)) {
        commands.insert(s.command);
        faults.insert(s.fault);
        interruptions.insert(s.interruption);
        EXPECT_GE(s.slot, 0);
        EXPECT_LT(s.slot, kSequenceSlots);
        EXPECT_GE(s.number, 1);
        EXPECT_LE(s.number, kSequenceNumbers);
        if (g == Generation::HD) {
          EXPECT_EQ(s.source, SourceKind::Avi) << Describe(s, g);
        }
        if (s.slot == 2) {
          EXPECT_NE(s.source, SourceKind::Raw) << Describe(s, g);
        }
        if (s.command == StepCommand::Edit) {
          EXPECT_EQ(s.fault, FaultKind::None);
          if (g == Generation::HD) {
            EXPECT_TRUE(s.edited != WorkFile::Tga && s.edited != WorkFile::Raw);
          }
        }
        if (s.command == StepCommand::Load) {
          ASSERT_FALSE(s.manifest.empty());
          std::set<std::pair<int, int>> places;
          for (const LoadEntry& e : s.manifest) EXPECT_TRUE(places.insert({e.slot, e.number}).second);
        }
        if (s.command == StepCommand::Cue || s.command == StepCommand::List) {
          EXPECT_EQ(s.interruption, Interruption::None);
        }
      }
    }
  }
  EXPECT_EQ(commands.size(), 9u);
  EXPECT_EQ(faults.size(), 9u);
  EXPECT_EQ(interruptions.size(), 3u);
}

TEST(SoakStepOutcome, ReadsTheResult) {
  struct Case {
    bool ok;
    int exit;
    Kind kind;
  };
  for (const Case& c : std::vector<Case>{{true, 0, Kind::Done},
                                         {false, 1, Kind::Refused},
                                         {false, 2, Kind::Refused},
                                         {false, 4, Kind::Refused},
                                         {false, 3, Kind::Silent},
                                         {false, 5, Kind::Interrupted},
                                         {true, 1, Kind::Refused},  // ok without exit 0 is no success
                                         {false, 0, Kind::Broken},
                                         {false, 9, Kind::Broken}})
    EXPECT_EQ(StepOutcome::FromResult(c.ok, c.exit, "").kind, c.kind) << c.ok << " " << c.exit;
  // The machine name of why goes before the exit code.
  struct Named {
    const char* reason;
    int exit;
    Kind kind;
  };
  for (const Named& c : std::vector<Named>{{"device_lost", 3, Kind::Silent},
                                           {"device_lost", 1, Kind::Silent},
                                           {"cancelled", 5, Kind::Interrupted},
                                           {"clip_exists", 1, Kind::Refused},
                                           {"source_changed", 2, Kind::Refused},
                                           {"usage", 2, Kind::Refused}})
    EXPECT_EQ(StepOutcome::FromResult(false, c.exit, c.reason).kind, c.kind) << c.reason;
}

TEST(SoakDeviceModel, AWriteThatVerifiedOtherwiseMayHoldAnything) {
  DeviceModel m;
  m.Write(0, 1, "old", Outcome(Kind::Done));
  m.Write(0, 1, "new", StepOutcome::FromResult(false, 1, DeviceModel::kVerifyMismatch));
  // The clip is there and reads as neither: reported by the write, so no finding.
  EXPECT_TRUE(m.Check({0}, {{0, 1}}, [](int, int, const std::vector<std::string>&) { return std::string(); }).empty());
  EXPECT_EQ(m.Options(0, 1), std::vector<std::string>{DeviceModel::kAnything});
}

// What a command's outcome leaves in the model, from a model holding "old" at Clip 1 / 2.
TEST(SoakDeviceModel, FollowsEachCommandsContract) {
  struct Case {
    const char* name;
    StepCommand command;
    Kind outcome;
    std::vector<std::string> expected;  // options at Clip 1 / 2 afterwards
    const char* reason = "";
  };
  const std::vector<Case> cases{
      {"write done replaces", StepCommand::Write, Kind::Done, {"new"}},
      {"failed replace keeps the old clip", StepCommand::Write, Kind::Refused, {"old"}},
      {"interrupted write keeps the old clip", StepCommand::Write, Kind::Interrupted, {"old"}},
      {"killed write: old or new", StepCommand::Write, Kind::Killed, {"new", "old"}},
      {"silent device: old or new", StepCommand::Write, Kind::Silent, {"new", "old"}},
      {"delete done", StepCommand::Delete, Kind::Done, {""}},
      {"refused delete", StepCommand::Delete, Kind::Refused, {"old"}},
      {"killed delete: there or not", StepCommand::Delete, Kind::Killed, {"", "old"}},
      {"format done", StepCommand::Format, Kind::Done, {""}},
      {"interrupted format keeps", StepCommand::Format, Kind::Interrupted, {"old"}},
      {"killed format: there or not", StepCommand::Format, Kind::Killed, {"", "old"}},
      // Sent, but the device does not show the result: a lost answer to a table save that
      // landed all the same.
      {"unconfirmed write: old or new", StepCommand::Write, Kind::Refused, {"new", "old"}, "not_confirmed"},
      {"write without its table: old or new", StepCommand::Write, Kind::Refused, {"new", "old"}, "table_not_saved"},
      {"unconfirmed delete: there or not", StepCommand::Delete, Kind::Refused, {"", "old"}, "not_confirmed"},
      // A format that failed after it began erasing.
      {"format without its table: there or not", StepCommand::Format, Kind::Refused, {"", "old"}, "table_not_saved"},
      {"format a chip refused: there or not", StepCommand::Format, Kind::Refused, {"", "old"}, "chip_refused"},
      {"declined format keeps", StepCommand::Format, Kind::Refused, {"old"}, "declined"},
  };
  for (const Case& c : cases) {
    DeviceModel model;
    model.Write(0, 2, "old", Outcome(Kind::Done));
    model.Write(1, 2, "other", Outcome(Kind::Done));
    if (c.command == StepCommand::Write) model.Write(0, 2, "new", Outcome(c.outcome, c.reason));
    if (c.command == StepCommand::Delete) model.Delete(0, 2, Outcome(c.outcome, c.reason));
    if (c.command == StepCommand::Format) model.Format(0, Outcome(c.outcome, c.reason));
    EXPECT_EQ(model.Options(0, 2), c.expected) << c.name;
    EXPECT_EQ(model.Options(1, 2), std::vector<std::string>{"other"}) << c.name << ": another medium changed";
  }
}

TEST(SoakDeviceModel, ChecksTheDeviceAndSettlesWhatWasUnknown) {
  // Clip 1 holds a at 1 and maybe b at 2 (a killed write); Clip 2 holds c at 1.
  const auto model = [] {
    DeviceModel m;
    m.Write(0, 1, "a", Outcome(Kind::Done));
    m.Write(0, 2, "b", Outcome(Kind::Killed));
    m.Write(1, 1, "c", Outcome(Kind::Done));
    return m;
  };
  // What each listed clip reads back as.
  using Reads = std::map<DeviceModel::Place, std::string>;
  struct Case {
    const char* name;
    std::set<DeviceModel::Place> listed;
    Reads reads;
    std::vector<std::string> kinds;  // findings
    std::vector<std::string> settledAt2;
  };
  const std::vector<Case> cases{
      {"as expected, the killed write stored", {{0, 1}, {0, 2}, {1, 1}}, {{{0, 1}, "a"}, {{0, 2}, "b"}, {{1, 1}, "c"}}, {}, {"b"}},
      {"as expected, the killed write not stored", {{0, 1}, {1, 1}}, {{{0, 1}, "a"}, {{1, 1}, "c"}}, {}, {""}},
      {"a clip lost", {{0, 2}, {1, 1}}, {{{0, 2}, "b"}, {{1, 1}, "c"}}, {"lost clip"}, {"", "b"}},
      {"a clip nobody wrote", {{0, 1}, {0, 3}, {1, 1}}, {{{0, 1}, "a"}, {{1, 1}, "c"}}, {"unexpected clip"}, {"", "b"}},
      {"a clip damaged", {{0, 1}, {1, 1}}, {{{0, 1}, ""}, {{1, 1}, "c"}}, {"damaged clip"}, {"", "b"}},
  };
  for (const Case& c : cases) {
    DeviceModel m = model();
    const auto findings = m.Check({0, 1}, c.listed, [&](int slot, int number, const std::vector<std::string>& keys) {
      const std::string read = c.reads.count({slot, number}) ? c.reads.at({slot, number}) : "";
      return std::find(keys.begin(), keys.end(), read) != keys.end() ? read : std::string();
    });
    std::vector<std::string> kinds;
    for (const Finding& f : findings) kinds.push_back(f.kind);
    EXPECT_EQ(kinds, c.kinds) << c.name;
    // A failed check settles nothing.
    EXPECT_EQ(m.Options(0, 2), c.settledAt2) << c.name;
    EXPECT_EQ(m.Known(), c.kinds.empty()) << c.name;
  }
}

// A place the writing host shows partly replaced (the device lists a clip mixed from the old
// and the new one) is accepted only while a replace of it ended unknown; it may then still
// be finished or taken off.
TEST(SoakDeviceModel, PartlyReplacedOnlyAfterAReplaceEndedUnknown) {
  struct Case {
    const char* name;
    Kind replace;
    std::vector<std::string> kinds;  // findings
    std::vector<std::string> after;
  };
  const std::vector<Case> cases{
      {"killed replace", Kind::Killed, {}, {"", "new", "old"}},
      {"replace done", Kind::Done, {"damaged clip"}, {"new"}},
  };
  for (const Case& c : cases) {
    DeviceModel m;
    m.Write(0, 2, "old", Outcome(Kind::Done));
    m.Write(0, 2, "new", Outcome(c.replace));
    std::vector<std::string> kinds;
    for (const Finding& f : m.Check({0}, {{0, 2}}, [](int, int, const std::vector<std::string>&) { return std::string(); },
                                    {{0, 2}}))
      kinds.push_back(f.kind);
    EXPECT_EQ(kinds, c.kinds) << c.name;
    EXPECT_EQ(m.Options(0, 2), c.after) << c.name;
  }
}

TEST(SoakDeviceModel, ChecksOnlyTheMediaListed) {
  DeviceModel m;
  m.Write(2, 1, "w", Outcome(Kind::Done));
  // The super wipe could not be listed: no finding about its clip from this check.
  EXPECT_TRUE(m.Check({0, 1}, {}, [](int, int, const std::vector<std::string>&) { return std::string(); }).empty());
  EXPECT_EQ(m.Check({2}, {}, [](int, int, const std::vector<std::string>&) { return std::string(); }).size(), 1u);
}

TEST(SoakShrink, FindsTheStepsAFailureNeeds) {
  std::vector<int> steps(24);
  for (int i = 0; i < 24; ++i) steps[static_cast<std::size_t>(i)] = i;
  struct Case {
    const char* name;
    std::set<int> needed;
  };
  for (const Case& c : std::vector<Case>{{"one step", {17}}, {"two apart", {3, 20}}, {"three", {0, 11, 23}}}) {
    int calls = 0;
    ShrinkStats stats;
    const std::function<bool(const std::vector<int>&)> fails = [&](const std::vector<int>& candidate) {
      ++calls;
      return std::all_of(c.needed.begin(), c.needed.end(), [&](int n) {
        return std::find(candidate.begin(), candidate.end(), n) != candidate.end();
      });
    };
    const auto shrunk = Shrink<int>(steps, fails, 200, &stats);
    EXPECT_EQ(std::set<int>(shrunk.begin(), shrunk.end()), c.needed) << c.name;
    EXPECT_TRUE(std::is_sorted(shrunk.begin(), shrunk.end())) << c.name << ": the order of steps is kept";
    EXPECT_EQ(stats.tries, calls) << c.name;
    EXPECT_FALSE(stats.exhausted) << c.name;
  }
}

TEST(SoakShrink, StopsAtItsBudgetWithAFailingSequence) {
  std::vector<int> steps(40);
  for (int i = 0; i < 40; ++i) steps[static_cast<std::size_t>(i)] = i;
  const std::function<bool(const std::vector<int>&)> fails = [](const std::vector<int>& candidate) {
    return std::find(candidate.begin(), candidate.end(), 5) != candidate.end() &&
           std::find(candidate.begin(), candidate.end(), 31) != candidate.end();
  };
  ShrinkStats stats;
  // Halves fail to go, quarters: the last keeps 31, the third goes (the fourth try).
  const auto shrunk = Shrink<int>(steps, fails, 4, &stats);
  EXPECT_EQ(stats.tries, 4);
  EXPECT_TRUE(stats.exhausted);
  EXPECT_TRUE(fails(shrunk));
  EXPECT_LT(shrunk.size(), steps.size());
  // Flaky failures (a replay that passes) never shrink away the failure itself.
  int call = 0;
  const std::function<bool(const std::vector<int>&)> flaky = [&](const std::vector<int>& candidate) {
    return fails(candidate) && ++call % 2 == 0;
  };
  EXPECT_TRUE(fails(Shrink<int>(steps, flaky, 50)));
}

}  // namespace
}  // namespace zantor::soak
