// Continuing a stopped write is exact: whatever stopped it (a cancel, a power cut of the
// device after any request, the end of the program), the continued write leaves every chip
// of the medium byte for byte as an uninterrupted write of the same sources does.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "hd_station/StationTexts.h"
#include "hd_station/HdWriter.h"
#include "hd_memory/VK_MEM.h"
#include "hd_station/StationRig.h"
#include "platform/IniFile.h"

namespace zantor::testing {
namespace {

using hd::WhatMedia;

struct Medium {
  const char* name;
  WhatMedia medium;
  bool loop;
  int sourceFrames;
  std::vector<int> chips;
};

// Where the write stood when the device had answered a number of requests.
struct Mark {
  int chip;
  int frame;
  std::uint64_t requests;
};

struct Reference {
  FlashPicture flash;
  std::vector<Mark> marks;  // one per pump of the uninterrupted write
};

const Medium kClipLoop{"clip loop 10", WhatMedia::Clip1, true, 10, {0, 1}};
const Medium kClipShort{"clip 2 + hold", WhatMedia::Clip1, false, 2, {0, 1}};

std::filesystem::path SourceOf(const Medium& m) {
  return Source("resume" + std::to_string(m.sourceFrames) + ".avi", m.sourceFrames);
}

void PrepareMedium(StationRig& rig, const Medium& m) {
  rig.Prepare(m.medium, SourceOf(m));
  rig.Station().SetLoop(m.loop);
}

std::uint64_t Requests(StationRig& rig) { return rig.Sim().GetCounters().received; }

// The uninterrupted write, once per medium.
const Reference& ReferenceOf(const Medium& m) {
  static std::map<std::string, Reference> references;
  auto found = references.find(m.name);
  if (found != references.end()) return found->second;
  StationRig rig;
  PrepareMedium(rig, m);
  Reference reference;
  const std::uint64_t start = Requests(rig);
  rig.Op().SetPumpHook([&](std::int64_t) {
    reference.marks.push_back({rig.Station().CurrentChip(), rig.Station().CurrentFrame(), Requests(rig) - start});
  });
  rig.WriteNew("1");
  EXPECT_TRUE(rig.Op().Messages().empty());
  reference.flash = rig.Flash(m.chips);
  return references.emplace(m.name, std::move(reference)).first->second;
}

// A fresh write of clip `number`, cancelled when it is at the frame of the chip.
void WriteStoppedAt(StationRig& rig, int chip, int frame, const std::string& number) {
  rig.Op().SetPumpHook([&rig, chip, frame](std::int64_t) {
    if (rig.Station().CurrentChip() == chip && rig.Station().CurrentFrame() == frame) rig.Op().RequestCancel();
  });
  rig.WriteNew(number);
  rig.Op().SetPumpHook({});
  EXPECT_EQ(rig.Op().Messages(), std::vector<std::string>{hd::kCanceled});
}

// A new run of the program continues the write.
void Continue(StationRig& rig) {
  rig.Reopen();
  rig.Op().QueueYes();
  rig.Station().WriteCommand();
}

void ExpectSameFlash(const FlashPicture& expected, const FlashPicture& actual) {
  for (const auto& [chip, pages] : expected) {
    SCOPED_TRACE("chip " + std::to_string(chip));
    const ChipPages& got = actual.at(chip);
    EXPECT_EQ(got.size(), pages.size());
    int differing = 0;
    for (const auto& [row, hash] : pages) {
      const auto it = got.find(row);
      if (it == got.end() || it->second != hash) ++differing;
    }
    EXPECT_EQ(differing, 0);
  }
}

// A cancel noticed after frame 57: [Safe write] Frame is 55 and the progress file says 57,
// so the continued write converts from frame 55 and writes from frame 58. Without its
// progress file it writes every frame again, and still ends with the same flash.
TEST(StationResume, CancelAfterFrame57ContinuesFromTheBreakPoint) {
  const Reference& reference = ReferenceOf(kClipLoop);
  for (const bool progressLost : {false, true}) {
    SCOPED_TRACE(progressLost ? "progress file lost" : "progress file kept");
    StationRig rig;
    PrepareMedium(rig, kClipLoop);
    rig.Op().SetPumpHook([&](std::int64_t) {
      if (rig.Station().CurrentChip() == 0 && rig.Station().CurrentFrame() == 57) rig.Op().RequestCancel();
    });
    rig.WriteNew("1");
    EXPECT_EQ(rig.Op().Messages(), std::vector<std::string>{hd::kCanceled});
    EXPECT_EQ(rig.SafeWriteValue("Frame"), 55);
    EXPECT_EQ(rig.SafeWriteValue("Active"), 1);
    const auto sav = rig.Home().DataDir() / "quillon.sav";
    std::string line;
    std::getline(std::ifstream(sav), line);
    EXPECT_EQ(line, "0 0 57");
    if (progressLost) std::filesystem::remove(sav);

    rig.Reopen();
    std::vector<int> recalculated;
    rig.Op().SetPumpHook([&](std::int64_t) {
      if (rig.Op().StatusText(0) == hd::kBreakPoint &&
          (recalculated.empty() || recalculated.back() != rig.Station().CurrentFrame())) {
        recalculated.push_back(rig.Station().CurrentFrame());
      }
    });
    rig.Op().QueueYes();
    rig.Station().WriteCommand();
    EXPECT_EQ(rig.Op().Questions(), std::vector<std::string>{hd::kContinueQuestion});
    EXPECT_TRUE(rig.Op().Messages().empty()) << rig.Op().Messages().front();
    if (progressLost) {
      EXPECT_TRUE(recalculated.empty()) << "every frame is written again";
    } else {
      ASSERT_FALSE(recalculated.empty());
      EXPECT_EQ(recalculated.front(), 0);
      EXPECT_EQ(recalculated.back(), 54);
    }
    EXPECT_TRUE(rig.Sim().ProgramFaults().empty()) << "a page written twice without an erase";
    EXPECT_EQ(rig.SafeWriteValue("Active"), 0);
    ExpectSameFlash(reference.flash, rig.Flash(kClipLoop.chips));
  }
}

// A clip deleted on the chip after the write stopped: the chip is not the one the write
// found, so its part is written anew instead of linking to pages never written.
TEST(StationResume, ChipChangedSinceTheStopIsWrittenAnew) {
  StationRig rig;
  rig.StoreClipRecord(0, 50, 0, 2, 8000, 4);
  rig.StoreClipRecord(1, 50, 0, 2, 8000, 4);
  PrepareMedium(rig, kClipShort);
  WriteStoppedAt(rig, 0, 9, "1");
  ASSERT_FALSE(::testing::Test::HasFailure());
  rig.Reopen();
  rig.Station().SelectMedium(WhatMedia::Clip1);
  rig.Station().SelectByKey(50);
  rig.Op().QueueYes();
  rig.Station().DeleteCommand();
  rig.Op().QueueYes();
  rig.Station().WriteCommand();
  EXPECT_EQ(rig.Op().Messages(), std::vector<std::string>{hd::kChipChanged});
  EXPECT_TRUE(rig.Sim().ProgramFaults().empty());
  for (int chip : {0, 1}) {
    const auto layout = rig.ReadLayout(chip);
    EXPECT_TRUE(layout->IsStored(0)) << chip;
    EXPECT_FALSE(layout->IsStored(50)) << chip;
    const auto rows = FrameRows(rig, chip, layout->Entry(0).FirstPage, 33);
    EXPECT_EQ(rows[32], rows[2]) << chip;
  }
}

// A replace of clip 1 over a stored clip 1, and how it stops.
struct ReplaceStop {
  const char* name;
  int chip;
  int frame;
  bool writeError;  // the device takes no more page data from there on; else a cancel
};

// Stores the old clip, then starts a replace of it with another source.
void StoreOldThenReplace(StationRig& rig, const std::function<void()>& duringReplace = {}) {
  PrepareMedium(rig, kClipShort);
  rig.WriteNew("1");
  ASSERT_TRUE(rig.Op().Messages().empty());
  PrepareMedium(rig, kClipLoop);
  if (duringReplace) duringReplace();
  rig.Op().QueueText("1");
  rig.Op().QueueText("new");
  rig.Station().WriteCommand(true);
}

// A replace stopped on any chip of the medium leaves the stored clip exactly as it was on
// every chip (tables and pages), however far the new frames got; continued, it ends with
// the flash of a replace that never stopped.
TEST(StationResume, ReplaceStoppedOnAnyChipKeepsTheStoredClipWhole) {
  FlashPicture replaced;
  {
    StationRig rig;
    StoreOldThenReplace(rig);
    ASSERT_TRUE(rig.Op().Messages().empty()) << rig.Op().Messages().front();
    replaced = rig.Flash(kClipLoop.chips);
  }
  const ReplaceStop stops[] = {
      {"cancel on the first chip", 0, 5, false},
      {"cancel on the second chip", 1, 3, false},
      {"write error on the second chip", 1, 3, true},
  };
  for (const ReplaceStop& stop : stops) {
    SCOPED_TRACE(stop.name);
    StationRig rig;
    FlashPicture before;
    StoreOldThenReplace(rig, [&] {
      before = rig.Flash(kClipShort.chips);
      rig.Op().SetPumpHook([&rig, &stop](std::int64_t) {
        if (rig.Station().CurrentChip() != stop.chip || rig.Station().CurrentFrame() != stop.frame) return;
        if (!stop.writeError) {
          rig.Op().RequestCancel();
          return;
        }
        rig.Sim().SetHook([](devsim::Direction direction, std::span<const std::uint8_t> datagram) {
          return !(direction == devsim::Direction::Incoming && datagram.size() > 512 &&
                   datagram[0] == wire::Command::NandData);
        });
      });
    });
    rig.Op().SetPumpHook({});
    rig.Sim().SetHook({});
    EXPECT_EQ(rig.SafeWriteValue("Active"), 1);
    const FlashPicture after = rig.Flash(kClipShort.chips);
    for (const auto& [chip, pages] : before) {
      int changed = 0;
      for (const auto& [row, hash] : pages) {
        const auto it = after.at(chip).find(row);
        if (it == after.at(chip).end() || it->second != hash) ++changed;
      }
      EXPECT_EQ(changed, 0) << "pages of the stored clip or its table changed on chip " << chip;
      EXPECT_EQ(rig.ReadLayout(chip)->Entry(0).Frames, kClipShort.sourceFrames) << chip;
    }

    Continue(rig);
    EXPECT_TRUE(rig.Op().Messages().empty()) << rig.Op().Messages().front();
    EXPECT_TRUE(rig.Sim().ProgramFaults().empty()) << "a page written twice without an erase";
    EXPECT_EQ(rig.SafeWriteValue("Active"), 0);
    ExpectSameFlash(replaced, rig.Flash(kClipLoop.chips));
  }
}

// A replace whose power fails between two chips' tables leaves the first chip listing the
// new clip and the second the old one: the number is neither clip, so it is not listed (nor
// cued or read back) but shown partly replaced. A continue finishes the replace; a new write
// instead takes the number off both chips rather than leave a clip mixed from two.
TEST(StationResume, ReplaceStoppedBetweenTwoChipsTablesIsNoClip) {
  FlashPicture replaced;
  {
    StationRig rig;
    StoreOldThenReplace(rig);
    replaced = rig.Flash(kClipLoop.chips);
  }
  for (const bool continued : {true, false}) {
    SCOPED_TRACE(continued ? "continued" : "given up for a new write");
    StationRig rig;
    StoreOldThenReplace(rig, [&] {
      rig.Op().SetPumpHook([&rig](std::int64_t) {
        // The second chip is read again only to store its table, after the first's is stored.
        const bool storingTables = !platform::IniFile("quillon.ini").ReadString("Safe write", "Tables", "").empty();
        if (storingTables && rig.Station().CurrentChip() == 1) rig.Sim().CutPower();
      });
    });
    rig.Op().SetPumpHook({});
    rig.Sim().RestorePower();
    ASSERT_FALSE(rig.Op().Messages().empty());
    EXPECT_EQ(rig.Op().Messages().back(), hd::PartlyReplacedText(0, hd::MediumName(WhatMedia::Clip1)));

    rig.Reopen();
    const auto listing = rig.Station().ListMedium(WhatMedia::Clip1);
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->partlyReplaced, 0);
    EXPECT_TRUE(listing->clips.empty());
    EXPECT_EQ(rig.Station().CueCommand(0).result, platform::Result::NoClip);

    if (continued) {
      Continue(rig);
      EXPECT_TRUE(rig.Op().Messages().empty()) << rig.Op().Messages().front();
      EXPECT_EQ(rig.SafeWriteValue("Active"), 0);
      ExpectSameFlash(replaced, rig.Flash(kClipLoop.chips));
      continue;
    }
    rig.Reopen();
    PrepareMedium(rig, kClipShort);
    rig.Op().QueueNo();
    rig.WriteNew("2");
    EXPECT_TRUE(rig.Op().Messages().empty()) << rig.Op().Messages().front();
    for (const int chip : kClipShort.chips) {
      const auto layout = rig.ReadLayout(chip);
      EXPECT_FALSE(layout->IsStored(0)) << chip;
      EXPECT_TRUE(layout->IsStored(1)) << chip;
    }
    EXPECT_EQ(rig.Station().ListMedium(WhatMedia::Clip1)->clips, std::vector<int>{1});
  }
}

// A continue joins frames to the stopped write's only from the files it began with: with
// another file in the fill's place, the same file changed since, or a record that names no
// source, it is refused and the stopped write stays as it was (a continue with the right
// files later still gives the flash of an uninterrupted write).
TEST(StationResume, ContinueWithOtherSourcesIsRefusedAndKeepsTheStoppedWrite) {
  const Reference& reference = ReferenceOf(kClipShort);
  struct Case {
    const char* name;
    std::function<void(StationRig&, const std::filesystem::path& file)> change;
    std::function<void(StationRig&, const std::filesystem::path& file)> undo;
  };
  const std::filesystem::path other = Source("resume40.avi", 40);
  const std::vector<Case> cases{
      {"another clip's file opened since",
       [&](StationRig& rig, const std::filesystem::path&) {
         rig.Station().SelectMedium(WhatMedia::Clip2);
         rig.Station().LoadFillSource(other);
       },
       [](StationRig& rig, const std::filesystem::path& file) {
         rig.Station().SelectMedium(WhatMedia::Clip1);
         rig.Station().LoadFillSource(file);
       }},
      {"the same file changed since",
       [](StationRig&, const std::filesystem::path& file) {
         std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::seconds(5));
       },
       {}},
      {"a record without its sources",
       [](StationRig&, const std::filesystem::path&) {
         platform::IniFile ini("quillon.ini");
         for (const char* key : {"FillFile", "FillSize", "FillTime", "FillFrames"}) ini.DeleteKey("Safe write", key);
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StationRig rig;
    const std::filesystem::path file = rig.Home().Root() / "fill.avi";
    std::filesystem::copy_file(SourceOf(kClipShort), file);
    rig.Prepare(WhatMedia::Clip1, file);
    rig.Station().SetLoop(kClipShort.loop);
    WriteStoppedAt(rig, 0, 9, "1");
    ASSERT_FALSE(::testing::Test::HasFailure());
    const FlashPicture stopped = rig.Flash(kClipShort.chips);
    const auto sav = rig.Home().DataDir() / "quillon.sav";

    rig.Reopen();
    c.change(rig, file);
    rig.Op().QueueYes();
    const platform::Outcome refused = rig.Station().WriteCommand();
    EXPECT_EQ(refused.result, platform::Result::SourceChanged);
    EXPECT_EQ(refused.clip, 0);
    EXPECT_EQ(rig.Op().Messages(), std::vector<std::string>{hd::SourcesChangedText(0, "Clip 1")});
    EXPECT_EQ(rig.SafeWriteValue("Active"), 1);
    EXPECT_EQ(rig.SafeWriteValue("Frame"), 7);
    EXPECT_TRUE(std::filesystem::exists(sav));
    EXPECT_EQ(rig.Flash(kClipShort.chips), stopped) << "nothing reached the flash";
    EXPECT_FALSE(rig.Station().Busy());

    if (!c.undo) continue;
    c.undo(rig, file);
    rig.Op().QueueYes();
    EXPECT_TRUE(rig.Station().WriteCommand().Done());
    ExpectSameFlash(reference.flash, rig.Flash(kClipShort.chips));
  }
}

// The stopped write is given up only when a new write begins: the continue dialog closed
// without Ok, a cancelled number or comment prompt and a new write refused before its
// first frame all leave it (its progress file too) to be continued as it was.
TEST(StationResume, DialogClosedOrNewWriteNotBegunKeepsTheStoppedWrite) {
  const Reference& reference = ReferenceOf(kClipShort);
  struct Case {
    const char* name;
    hd::WriteChoice choice;
    std::vector<std::optional<std::string>> texts;  // the number and comment typed
    platform::Result result;
  };
  const std::vector<Case> cases{
      {"dialog closed", hd::WriteChoice::Keep, {}, platform::Result::Declined},
      {"number prompt cancelled", hd::WriteChoice::WriteNew, {std::nullopt}, platform::Result::Declined},
      {"comment prompt cancelled", hd::WriteChoice::WriteNew, {"2", std::nullopt}, platform::Result::Declined},
      {"number refused", hd::WriteChoice::WriteNew, {"0", "x"}, platform::Result::InvalidNumber},
  };
  StationRig rig;
  PrepareMedium(rig, kClipShort);
  WriteStoppedAt(rig, 0, 9, "1");
  ASSERT_FALSE(::testing::Test::HasFailure());
  const auto sav = rig.Home().DataDir() / "quillon.sav";
  const FlashPicture stopped = rig.Flash(kClipShort.chips);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig.SetWriteChoice([&c] { return c.choice; });
    rig.Reopen();
    PrepareMedium(rig, kClipShort);
    for (const auto& text : c.texts) rig.Op().QueueText(text);
    EXPECT_EQ(rig.Station().WriteCommand().result, c.result);
    EXPECT_EQ(rig.SafeWriteValue("Active"), 1);
    EXPECT_EQ(rig.SafeWriteValue("ClipNum"), 0);
    EXPECT_EQ(rig.SafeWriteValue("Frame"), 7);
    EXPECT_TRUE(std::filesystem::exists(sav));
    EXPECT_EQ(rig.Flash(kClipShort.chips), stopped);
  }
  rig.SetWriteChoice({});
  std::vector<int> recalculated;
  rig.Reopen();
  rig.Op().SetPumpHook([&](std::int64_t) {
    if (rig.Op().StatusText(0) == hd::kBreakPoint) recalculated.push_back(rig.Station().CurrentFrame());
  });
  rig.Op().QueueYes();
  EXPECT_TRUE(rig.Station().WriteCommand().Done());
  EXPECT_FALSE(recalculated.empty()) << "the frames the progress file shows are not written again";
  ExpectSameFlash(reference.flash, rig.Flash(kClipShort.chips));
}

// A write stopped on the second chip of Clip 1 leaves the clip on the first chip only. The
// strip of that chip marks it pending and a click on it plays nothing; once the continue
// has written every chip, it is a clip like any other and a click cues it.
TEST(StationResume, ClipOfAStoppedWriteIsPendingInTheStripAndNotCued) {
  StationRig rig;
  PrepareMedium(rig, kClipShort);
  WriteStoppedAt(rig, 1, 9, "4");
  ASSERT_FALSE(::testing::Test::HasFailure());
  const std::size_t cue = static_cast<std::size_t>(*VK_MEM::CueRegisterOffset(0));

  rig.Reopen();
  rig.Station().SelectMedium(WhatMedia::Clip1);
  ASSERT_EQ(rig.Station().Strip().size(), 1u);
  EXPECT_TRUE(rig.Station().Strip()[0].pending);
  rig.Station().StripClick(0, true);
  EXPECT_EQ(rig.Station().SelectedEntry(), 0);
  EXPECT_EQ(rig.Sim().OnAir(cue), 0) << "a half-written clip is not played";

  rig.Op().QueueYes();
  ASSERT_TRUE(rig.Station().WriteCommand().Done());
  ASSERT_EQ(rig.Station().Strip().size(), 1u);
  EXPECT_FALSE(rig.Station().Strip()[0].pending);
  rig.Station().StripClick(0, true);
  EXPECT_EQ(rig.Sim().OnAir(cue), 3);
}

// The power fails when the device has taken the request that the uninterrupted write
// sent at the given point.
TEST(StationResume, PowerCutAnywhereContinuesToTheSameFlash) {
  const Reference& reference = ReferenceOf(kClipShort);
  const auto at = [&](int chip, int frame) {
    for (const Mark& mark : reference.marks) {
      if (mark.chip == chip && mark.frame == frame) return mark.requests;
    }
    ADD_FAILURE() << "no mark at chip " << chip << " frame " << frame;
    return std::uint64_t{1};
  };
  const std::uint64_t lastOfChip0 = at(0, 31);
  std::uint64_t firstOfChip1 = 0;
  for (const Mark& mark : reference.marks) {
    if (mark.chip == 1 && mark.frame >= 0) {
      firstOfChip1 = mark.requests;
      break;
    }
  }
  struct Cut {
    const char* name;
    std::uint64_t after;
  };
  const std::vector<Cut> cuts{
      {"first chip, frame 9", at(0, 9) + 37},
      {"system area of the first chip", lastOfChip0 + (firstOfChip1 - lastOfChip0) / 3},
      {"chip boundary", firstOfChip1 - 40},
      {"last frame", at(1, 31) - 20},
  };
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.name);
    StationRig rig;
    PrepareMedium(rig, kClipShort);
    rig.Sim().SetPowerCutAfter(cut.after);
    rig.WriteNew("1");
    EXPECT_FALSE(rig.Op().Messages().empty());
    rig.Sim().SetPowerCutAfter(0);
    rig.Sim().RestorePower();
    Continue(rig);
    EXPECT_TRUE(rig.Op().Messages().empty()) << rig.Op().Messages().front();
    EXPECT_EQ(rig.SafeWriteValue("Active"), 0);
    ExpectSameFlash(reference.flash, rig.Flash(kClipShort.chips));
  }
}

}  // namespace
}  // namespace zantor::testing

namespace zantor::testing {
namespace {

TEST(StationResume, SuperWipeStoppedOnChip6SkipsChips4And5AndWritesChip7InFull) {
  StationRig rig;
  rig.Prepare(WhatMedia::SuperWipe, Source("swfill1.avi", 1), Source("swalpha1.avi", 1, 0), Source("swkey1.avi", 1, 0));
  rig.Op().SetPumpHook([&](std::int64_t) {
    if (rig.Station().CurrentChip() == 6 && rig.Station().CurrentFrame() == 12) rig.Op().RequestCancel();
  });
  rig.WriteNew("9");
  ASSERT_EQ(rig.Op().Messages(), std::vector<std::string>{hd::kCanceled});
  EXPECT_EQ(rig.SafeWriteValue("Chip"), 6);
  const FlashPicture before = rig.Flash({4, 5});

  rig.Reopen();
  std::set<std::pair<int, int>> framesSeen;  // (chip, frame) while a write ran
  rig.Op().SetPumpHook([&](std::int64_t) {
    if (rig.Station().CurrentFrame() >= 0) framesSeen.insert({rig.Station().CurrentChip(), rig.Station().CurrentFrame()});
  });
  rig.Op().QueueYes();
  rig.Station().WriteCommand();
  EXPECT_TRUE(rig.Op().Messages().empty()) << rig.Op().Messages().front();
  EXPECT_EQ(rig.Station().Medium(), WhatMedia::SuperWipe);
  EXPECT_EQ(rig.Station().CurrentChip(), 4);
  EXPECT_EQ(framesSeen.count({4, 0}) + framesSeen.count({5, 0}), 0u) << "chips 4 and 5 are passed over";
  EXPECT_EQ(framesSeen.count({6, 30}), 1u);
  EXPECT_EQ(framesSeen.count({7, 0}) + framesSeen.count({7, 30}), 2u);
  EXPECT_TRUE(rig.Sim().ProgramFaults().empty());
  EXPECT_EQ(rig.Flash({4, 5}), before);
  for (int chip : {4, 5, 6, 7}) EXPECT_TRUE(rig.ReadLayout(chip)->IsStored(8)) << chip;
  EXPECT_EQ(rig.SafeWriteValue("Active"), 0);
}

}  // namespace
}  // namespace zantor::testing

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace zantor::testing {
namespace {

// Starts the child program; its pid.
pid_t StartChild(const StationRig& rig, std::vector<std::string> args) {
  args.insert(args.begin(), {HD_STATION_WRITE_CHILD, rig.Endpoint().deviceAddress, std::to_string(rig.Endpoint().port)});
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  return pid;
}

// The child's exit code, or -1 when it had not ended within the time.
int WaitChild(pid_t pid, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

TEST(StationResume, ProgramKilledMidWriteIsContinuedByTheNextRun) {
  const Reference& reference = ReferenceOf(kClipShort);
  StationRig rig;
  PrepareMedium(rig, kClipShort);
  rig.CloseProgram();  // the reply port belongs to one program at a time
  const pid_t writer = StartChild(rig, {"new", "1", "0"});
  ASSERT_GT(writer, 0);
  // Killed once the progress file shows frame 21 of chip 0.
  const auto sav = rig.Home().DataDir() / "quillon.sav";
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  bool killed = false;
  while (!killed && std::chrono::steady_clock::now() < end) {
    std::ifstream in(sav);
    int medium = -1, chip = -1, frame = -1;
    if (in >> medium >> chip >> frame && chip == 0 && frame >= 21) killed = kill(writer, SIGKILL) == 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(killed);
  waitpid(writer, nullptr, 0);
  EXPECT_EQ(rig.SafeWriteValue("Active"), 1);

  const pid_t continuation = StartChild(rig, {"continue"});
  ASSERT_GT(continuation, 0);
  EXPECT_EQ(WaitChild(continuation, std::chrono::seconds(180)), 0);
  EXPECT_EQ(rig.SafeWriteValue("Active"), 0);
  EXPECT_TRUE(rig.Sim().ProgramFaults().empty());
  ExpectSameFlash(reference.flash, rig.Flash(kClipShort.chips));
}

}  // namespace
}  // namespace zantor::testing
