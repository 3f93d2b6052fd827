// Delete and Format through the station on the simulated device.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hd_station/StationTexts.h"
#include "hd_station/HdMaintenance.h"
#include "hd_station/StationRig.h"

namespace zantor::testing {
namespace {

using hd::WhatMedia;

TEST(StationDelete, SuperWipeDeletedFromTheMaskViewLeavesEveryChipOfTheMedium) {
  StationRig rig;
  for (int chip : {4, 5, 6, 7}) {
    rig.StoreClipRecord(chip, 3, 1, 5, 12, 10);
    rig.StoreClipRecord(chip, 5, 1, 2, 24, 4);
  }
  rig.Station().SetSuperWipeMask(true);
  rig.Station().SelectMedium(WhatMedia::SuperWipe);
  ASSERT_EQ(rig.Station().CurrentChip(), 6);
  ASSERT_EQ(rig.Station().Strip().size(), 2u);
  rig.Station().StripClick(0, false);
  ASSERT_EQ(rig.Station().Strip()[0].key, 3);
  rig.Op().QueueYes();
  rig.Station().DeleteCommand();
  EXPECT_EQ(rig.Op().Questions(), std::vector<std::string>{hd::kDeleteQuestion});
  EXPECT_TRUE(rig.Op().Messages().empty());
  EXPECT_EQ(rig.Station().CurrentChip(), 4);
  EXPECT_FALSE(rig.Station().Busy());
  for (int chip : {4, 5, 6, 7}) {
    SCOPED_TRACE(chip);
    const auto layout = rig.ReadLayout(chip);
    EXPECT_FALSE(layout->IsStored(3));
    EXPECT_TRUE(layout->IsStored(5));
    for (int b = 12; b < 22; ++b) EXPECT_TRUE(layout->BlockMap().IsFree(b)) << b;
    for (int b = 24; b < 28; ++b) EXPECT_EQ(layout->BlockMap().At(b).ClipIndex(), 5) << b;
  }
}

TEST(StationDelete, NothingSelectedOrNoConfirmationDeletesNothing) {
  struct Case {
    const char* name;
    bool select;
    bool yes;
  };
  // The first case queues a Yes although nothing is selected, so a delete that went ahead without
  // a selection would show up as a missing record.
  for (const Case& c : {Case{"nothing selected", false, true}, Case{"answered No", true, false}}) {
    SCOPED_TRACE(c.name);
    StationRig rig;
    rig.StoreClipRecord(0, 2, 0, 5, 12, 10);
    rig.StoreClipRecord(1, 2, 0, 5, 12, 10);
    rig.Station().SelectMedium(WhatMedia::Clip1);
    if (c.select) rig.Station().StripClick(0, false);
    rig.Op().QueueYesNo(c.yes);
    rig.Station().DeleteCommand();
    EXPECT_TRUE(rig.ReadLayout(0)->IsStored(2));
    EXPECT_TRUE(rig.ReadLayout(1)->IsStored(2));
  }
}

TEST(StationFormat, FullFormatMarksAFailingEraseGroupBadAndTriesItAgainNextTime) {
  StationRig rig([](devsim::DeviceConfig& config) { config.faults.badBlocks = {{0, 100}}; });
  rig.StoreClipRecord(0, 1, 0, 5, 12, 10);
  rig.StoreClipRecord(1, 1, 0, 5, 12, 10);
  rig.Station().SelectMedium(WhatMedia::Clip1);
  rig.Op().QueueYes();
  rig.Station().FormatCommand(false);
  EXPECT_EQ(rig.Op().Questions(), std::vector<std::string>{hd::kFormatQuestion});
  EXPECT_TRUE(rig.Op().Messages().empty());
  EXPECT_EQ(rig.Station().CurrentChip(), 0);
  const auto formatted = rig.ReadLayout(0);
  EXPECT_FALSE(formatted->IsStored(1));
  for (int b = 400; b < 404; ++b) EXPECT_TRUE(formatted->BlockMap().At(b).Bad()) << b;
  EXPECT_EQ(formatted->CountFreeBlocks(), 16384 - 12 - 4);
  EXPECT_EQ(rig.Station().BlockMapImage().pixel(400 % 256 * 4 + 1, 400 / 256 * 2 + 1), qRgb(0, 0, 255));
  EXPECT_EQ(rig.ReadLayout(1)->CountFreeBlocks(), 16384 - 12);

  // A quick format keeps the bad group; a full one tries it again.
  rig.Op().QueueYes();
  rig.Station().FormatCommand(true);
  EXPECT_TRUE(rig.ReadLayout(0)->BlockMap().At(401).Bad());
  rig.Sim().SetFaults({});
  rig.Op().QueueYes();
  rig.Station().FormatCommand(false);
  EXPECT_EQ(rig.ReadLayout(0)->CountFreeBlocks(), 16384 - 12);
}

// A full format erases every block of both chips of Clip 1; the power failing anywhere
// in it must not leave a chip listing a clip whose frames are gone, nor the medium listing
// the clip, nor the tools disagreeing about the number: the next write of the same number
// is refused before it writes anything, or stores the new clip on every chip.
TEST(StationFormat, FullFormatCutOffHalfWayLeavesNoClipListed) {
  const auto writeFirst = [](StationRig& rig) {
    rig.Prepare(WhatMedia::Clip1, Source("format1.avi", 1));
    rig.WriteNew("4");
    ASSERT_TRUE(rig.ReadLayout(0)->IsStored(3));
    ASSERT_TRUE(rig.ReadLayout(1)->IsStored(3));
  };
  // The requests of an uncut quick and full format of the medium holding the clip.
  std::uint64_t quick = 0;
  std::uint64_t full = 0;
  {
    StationRig rig;
    for (const bool quickly : {true, false}) {
      writeFirst(rig);
      const std::uint64_t before = rig.Sim().GetCounters().received;
      rig.Op().QueueYes();
      ASSERT_TRUE(rig.Station().FormatCommand(quickly).Done());
      (quickly ? quick : full) = rig.Sim().GetCounters().received - before;
    }
  }
  struct Case {
    const char* name;
    std::uint64_t after;
  };
  const std::vector<Case> cases{
      {"in the first chip's table", quick / 8},
      {"about the second chip's table", quick / 2},
      {"after both tables", quick + quick / 4},
      {"inside the first chip's erases", full / 4},
      {"near the change of chip", full / 2 + quick / 2},
      {"inside the second chip's erases", full * 3 / 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StationRig rig;
    writeFirst(rig);
    rig.Sim().SetPowerCutAfter(c.after);
    rig.Op().QueueYes();
    EXPECT_FALSE(rig.Station().FormatCommand(false).Done());
    rig.Sim().SetPowerCutAfter(0);
    rig.Sim().RestorePower();
    for (const int chip : {0, 1}) {
      const auto layout = rig.ReadLayout(chip);
      if (!layout->IsStored(3)) continue;
      EXPECT_TRUE(rig.Sim().ReadPage(chip, layout->Entry(3).FirstPage).has_value())
          << "chip " << chip << " lists a clip whose frames were erased";
    }

    rig.Reopen();
    rig.Prepare(WhatMedia::Clip1, Source("format2.avi", 2));
    const auto listing = rig.Station().ListMedium(WhatMedia::Clip1);
    ASSERT_TRUE(listing.has_value());
    // Listed only while the format had changed nothing: then the number is taken.
    const bool listed = listing->clips == std::vector<int>{3};
    if (!listed) {
      EXPECT_TRUE(listing->clips.empty());
    }
    rig.Op().QueueText("4");
    rig.Op().QueueText("again");
    const platform::Outcome written = rig.Station().WriteCommand();
    const int frames = rig.Station().Frames();
    const auto after = rig.Station().MediumClips(WhatMedia::Clip1);
    ASSERT_TRUE(after.has_value());
    if (listed) {
      EXPECT_EQ(written.result, platform::Result::ClipExists);
      EXPECT_EQ(*after, std::vector<int>{3});
      for (const int chip : {0, 1}) EXPECT_NE(rig.ReadLayout(chip)->Entry(3).Frames, frames) << chip;
      continue;
    }
    if (!written.Done()) {
      // Refused (a chip the format left unreadable or without free blocks): said, and
      // nothing of the write is listed.
      EXPECT_FALSE(rig.Op().Messages().empty());
      EXPECT_TRUE(after->empty()) << "a refused write left the clip listed";
      continue;
    }
    EXPECT_EQ(*after, std::vector<int>{3});
    for (const int chip : {0, 1}) {
      EXPECT_EQ(rig.ReadLayout(chip)->Entry(3).Frames, frames) << "chip " << chip << " holds the old clip";
      EXPECT_EQ(rig.ReadLayout(chip)->Entry(3).CommentText(), "15.12.2026 - again") << chip;
    }
  }
}

// Here the fault is in group 0 of chip 9, and it ends the whole format and the connection instead
// of just being marked bad. Chips are handled in order, so 8 is already empty and 10 still has its
// record.
TEST(StationFormat, LogoFormatStopsAtAFailingChipAndLeavesTheNextOneAlone) {
  StationRig rig([](devsim::DeviceConfig& config) { config.faults.badBlocks = {{9, 0}}; });
  for (int chip : {8, 9, 10}) rig.StoreClipRecord(chip, 0, 2, 5, 12, 10);
  rig.Station().SelectMedium(WhatMedia::Logo);
  rig.Op().QueueYes();
  rig.Station().FormatCommand(true);
  EXPECT_FALSE(rig.Station().Connected());
  EXPECT_FALSE(rig.Station().Busy());
  EXPECT_FALSE(rig.ReadLayout(8)->IsStored(0));
  EXPECT_TRUE(rig.ReadLayout(10)->IsStored(0));
}

}  // namespace
}  // namespace zantor::testing

namespace zantor::testing {
namespace {

// A clip is stored when every chip of its medium lists it: one that only some chips list
// (a write stopped on a later chip, a delete cut off) is not among the medium's clips and
// is not cued.
TEST(StationCue, OnlyAClipOnEveryChipOfTheMediumIsCued) {
  struct Case {
    const char* name;
    hd::WhatMedia medium;
    std::vector<int> chipsWithClip;
    bool stored;
  };
  const std::vector<Case> cases{
      {"both chips of Clip 2", hd::WhatMedia::Clip2, {2, 3}, true},
      {"first chip of Clip 2 only", hd::WhatMedia::Clip2, {2}, false},
      {"super wipe without its wipe chip", hd::WhatMedia::SuperWipe, {4, 5, 6}, false},
      {"logo without its first chip", hd::WhatMedia::Logo, {9, 10}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StationRig rig;
    for (const int chip : c.chipsWithClip) rig.StoreClipRecord(chip, 6, 0, 5, 12, 10);
    rig.Station().SelectMedium(c.medium);
    const auto clips = rig.Station().MediumClips(c.medium);
    ASSERT_TRUE(clips.has_value());
    EXPECT_EQ(*clips, c.stored ? std::vector<int>{6} : std::vector<int>{});
    EXPECT_EQ(rig.Station().CurrentChip(), hd::ChipsOf(c.medium).chips[0]) << "the first chip is shown again";
    EXPECT_EQ(rig.Station().CueCommand(6).result, c.stored ? platform::Result::Done : platform::Result::NoClip);
  }
}

}  // namespace
}  // namespace zantor::testing

namespace zantor::testing {
namespace {

// An erased chip reads as all system blocks and no free space: it looks connected and
// ready. The station says, once per chip, that it must be formatted fully; formatting is
// the answer, and a formatted chip is not named again.
TEST(StationConnect, ErasedChipIsSaidOnceToNeedAFullFormat) {
  StationRig rig;
  const std::vector<std::uint8_t> erased(hd::kPageBytes, 0xFF);
  for (const int chip : {0, 1})
    for (std::uint32_t row = 0; row < hd::kSystemBlocks * hd::kPagesPerBlock; ++row) rig.Sim().PokePage(chip, row, erased);
  rig.Reopen();
  rig.Station().SelectMedium(WhatMedia::Clip1);
  EXPECT_TRUE(rig.Station().Connected());
  EXPECT_FALSE(rig.Station().Layout().MapFormatted());
  EXPECT_EQ(rig.Op().Messages(), std::vector<std::string>{hd::NotFormattedText(0)});
  rig.Station().Connect();
  rig.Station().ConnectChip(1);
  rig.Station().ConnectChip(1);
  EXPECT_EQ(rig.Op().Messages(), (std::vector<std::string>{hd::NotFormattedText(0), hd::NotFormattedText(1)}));

  rig.Op().QueueYes();
  rig.Station().FormatCommand(false);
  rig.Station().ConnectChip(1);
  EXPECT_EQ(rig.Op().Messages().size(), 2u) << rig.Op().Messages().back();
  EXPECT_TRUE(rig.Station().Layout().MapFormatted());
  EXPECT_TRUE(rig.ReadLayout(0)->MapFormatted());
  EXPECT_TRUE(rig.ReadLayout(2)->MapFormatted()) << "a chip as a format leaves it";
}

}  // namespace
}  // namespace zantor::testing
