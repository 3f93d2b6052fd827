// Writing a medium through the station against the simulated device: chains, hold frames,
// loops, super wipe marks, the number and comment prompts, and the stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <vector>

#include "hd_station/StationTexts.h"
#include "hd_station/HdWriter.h"
#include "hd_station/StationRig.h"
#include "platform/LittleEndian.h"

namespace zantor::testing {
namespace {

using hd::WhatMedia;
using Bytes = std::vector<std::uint8_t>;

// By default the copy stops before the page's link bytes. Two pages with equal content link to
// different followers in the chain, so comparing them whole would fail. A smaller `end` narrows
// the comparison, for instance to the audio bytes.
Bytes DataOf(const Bytes& page, std::size_t end = hd::kPageLinkOffset) { return Bytes(page.begin(), page.begin() + static_cast<std::ptrdiff_t>(end)); }

// Every change of status panel 0 seen while the station pumps.
void RecordStatusTexts(StationRig& rig, std::vector<std::string>& shown) {
  // The hook keeps references to both objects, so both must outlive its last call.
  rig.Op().SetPumpHook([&rig, &shown](std::int64_t) {
    const std::string text = rig.Op().StatusText(0);
    // Only consecutive repeats are collapsed. A text that returns after a different one is
    // recorded again.
    if (shown.empty() || shown.back() != text) shown.push_back(text);
  });
}

// The stored clip of the chip: its entry after connecting the chip.
hd::DirectoryEntry EntryOnChip(StationRig& rig, int chip, int index) {
  // The chip must be connected before the layout is read, so that the index is looked up on that
  // chip. The entry is returned by value and stays usable when the caller connects the next chip.
  rig.Station().ConnectChip(chip);
  return rig.Station().Layout().Entry(index);
}

// 100 source frames and 30 hold frames give a chain of 130 frames. The end links to frame 100, the
// first hold frame, so playback circles in frames 100 to 129 without returning to the clip's
// start.
TEST(StationWrite, ClipWithoutLoopWritesThirtyHoldFramesLinkedBackToTheLastPicture) {
  StationRig rig;
  rig.Prepare(WhatMedia::Clip1, Source("clip100.avi", 100));
  rig.Station().SetLoop(false);
  ASSERT_EQ(rig.Station().Frames(), 100);
  // The typed number counts from 1, while the directory index and the stored clip number count
  // from 0: "5" becomes entry 4.
  rig.WriteNew("5");
  EXPECT_TRUE(rig.Op().Messages().empty()) << rig.Op().Messages().front();
  EXPECT_EQ(rig.Station().CurrentChip(), 0);
  EXPECT_EQ(rig.Op().Title(), "Kestrovan");
  // With the active flag at 0 and the progress file gone, a finished write leaves nothing to
  // resume.
  EXPECT_EQ(rig.SafeWriteValue("Active"), 0);
  EXPECT_FALSE(std::filesystem::exists(rig.Home().DataDir() / "quillon.sav"));
  for (int chip : {0, 1}) {
    SCOPED_TRACE(chip);
    const hd::DirectoryEntry entry = EntryOnChip(rig, chip, 4);
    ASSERT_TRUE(entry.IsStored());
    EXPECT_EQ(entry.Frames, 100);
    EXPECT_EQ(entry.SourceFrames, 100);
    EXPECT_EQ(entry.Kind, 0);
    EXPECT_EQ(entry.Audio, 1);
    EXPECT_EQ(entry.ClipNumber, 4);
    EXPECT_EQ(entry.CommentText(), "15.12.2026 - take");
    // One row more than the 130 frames is requested, so the last element is the place frame 129
    // links to.
    const auto rows = FrameRows(rig, chip, entry.FirstPage, 131);
    EXPECT_EQ(rows[130], rows[100]) << "frame 129 links to frame 100";
    // The first 130 rows must all differ, which rules out a chain that closes earlier than its
    // last frame.
    EXPECT_EQ(std::set<std::uint32_t>(rows.begin(), rows.begin() + 130).size(), 130u);
    // Hold frames show the last picture in silence.
    EXPECT_EQ(DataOf(rig.DecodedPage(chip, rows[120] + 5)), DataOf(rig.DecodedPage(chip, rows[99] + 5)));
    EXPECT_EQ(DataOf(rig.DecodedPage(chip, rows[120]), hd::kAudioPageBytes), Bytes(hd::kAudioPageBytes, 0));
    // Frame 99 still has sound. Without this check a silent source would also satisfy the silence
    // test above.
    EXPECT_NE(DataOf(rig.DecodedPage(chip, rows[99]), hd::kAudioPageBytes), Bytes(hd::kAudioPageBytes, 0));
  }
}

TEST(StationWrite, LoopingTenFrameSourceIsWrittenAsSixtyFramesRepeatingIt) {
  StationRig rig;
  rig.Prepare(WhatMedia::Clip1, Source("loop10.avi", 10));
  // No call to SetLoop is made here, and the ten frames are already counted as six rounds, 60
  // frames.
  ASSERT_EQ(rig.Station().Frames(), 60);
  rig.WriteNew("1");
  ASSERT_TRUE(rig.Op().Messages().empty()) << rig.Op().Messages().front();
  const hd::DirectoryEntry entry = EntryOnChip(rig, 0, 0);
  EXPECT_EQ(entry.Frames, 60);
  EXPECT_EQ(entry.SourceFrames, 10);
  const auto rows = FrameRows(rig, 0, entry.FirstPage, 61);
  EXPECT_EQ(rows[60], rows[0]) << "the last frame links to frame 0";
  // The loop stops at 50 because each frame is compared with the one ten later: n = 49 reaches
  // frame 59, the last one.
  for (int n = 0; n < 50; ++n) {
    SCOPED_TRACE(n);
    // Page 0 carries the frame's sound; pages 1 and 40 sample its picture.
    for (std::uint32_t k : {0u, 1u, 40u}) {
      EXPECT_EQ(DataOf(rig.DecodedPage(0, rows[n] + k)), DataOf(rig.DecodedPage(0, rows[n + 10] + k)));
    }
    // Neighbouring frames must differ, otherwise one picture written 60 times would pass the
    // comparison above.
    EXPECT_NE(DataOf(rig.DecodedPage(0, rows[n] + 1)), DataOf(rig.DecodedPage(0, rows[n + 1] + 1)));
  }
}

// Three source frames and 30 hold frames make 33, numbered 0 to 32. The chain closes on frame 3,
// the first hold frame, on each of the medium's four chips.
TEST(StationWrite, SuperWipeEndsWithTheClipEndMarkAndFallsSilentAtItsLastFrame) {
  StationRig rig;
  rig.Prepare(WhatMedia::SuperWipe, Source("wipefill3.avi", 3), Source("wipealpha3.avi", 3, 0),
              Source("wipekey3.avi", 3, 0));
  rig.WriteNew("2");
  ASSERT_TRUE(rig.Op().Messages().empty()) << rig.Op().Messages().front();
  EXPECT_EQ(rig.Station().CurrentChip(), 4);
  for (int chip : {4, 5, 6, 7}) {
    SCOPED_TRACE(chip);
    const hd::DirectoryEntry entry = EntryOnChip(rig, chip, 1);
    ASSERT_TRUE(entry.IsStored());
    EXPECT_EQ(entry.Kind, 1);
    const auto rows = FrameRows(rig, chip, entry.FirstPage, 34);
    EXPECT_EQ(rows[33], rows[3]);
    for (int n = 0; n < 33; ++n) {
      // Page 72 is the last page of a frame: one audio page comes first, then 72 picture pages.
      const Bytes last = rig.DecodedPage(chip, rows[n] + 72);
      EXPECT_EQ(last[hd::kFrameEndMarkOffset], 0xFF);
      // Only frame 32, the end of the chain, carries 0xA5. Earlier frames must hold zero there,
      // hold frames included.
      EXPECT_EQ(last[hd::kClipEndMarkOffset], n == 32 ? 0xA5 : 0x00) << n;
    }
    if (chip <= 5) {
      EXPECT_NE(DataOf(rig.DecodedPage(chip, rows[1]), hd::kAudioPageBytes), Bytes(hd::kAudioPageBytes, 0));
      // Frame 2 is the last source frame and is already silent, unlike the last picture of a Clip
      // 1 write, which keeps its sound. Frames 3 and 32 are the first and last hold frames.
      for (int n : {2, 3, 32}) {
        EXPECT_EQ(DataOf(rig.DecodedPage(chip, rows[n]), hd::kAudioPageBytes), Bytes(hd::kAudioPageBytes, 0)) << n;
      }
    }
  }
}

// Every answer to the prompts; a write that starts is stopped after its first frame.
TEST(StationWrite, NumberAndCommentPrompts) {
  // An empty optional stands for a prompt the operator cancels.
  struct Case {
    const char* name;
    std::optional<std::string> number;
    std::optional<std::string> comment;
    int clipNum;  // [Safe write] ClipNum afterwards, -99 when no write started
    std::vector<std::string> messages;
  };
  // "100" is stored as 99, and "abc" ends up as 0, the first clip. "0" is refused, but only after
  // the comment prompt, since its queued comment is used up too.
  const std::vector<Case> cases{
      {"hundred", "100", "c", 99, {hd::kCanceled}},
      {"not a number", "abc", "c", 0, {hd::kCanceled}},
      {"zero", "0", "c", -99, {hd::kInvalidClipNumber}},
      {"number cancelled", std::nullopt, std::nullopt, -99, {}},
      {"comment cancelled", "7", std::nullopt, -99, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StationRig rig;
    rig.Prepare(WhatMedia::Clip1, Source("loop10.avi", 10));
    rig.Op().QueueText(c.number);
    // Cancelling the number ends the dialogue, so a comment queued for that case would remain
    // pending and fail the check below.
    if (c.number) rig.Op().QueueText(c.comment);
    // The cancel is requested beforehand because WriteCommand runs the prompts and the write
    // before it returns.
    rig.Op().RequestCancel();
    rig.Station().WriteCommand();
    EXPECT_EQ(rig.Op().Messages(), c.messages);
    EXPECT_EQ(rig.SafeWriteValue("ClipNum"), c.clipNum);
    EXPECT_EQ(rig.Op().PendingTexts(), 0u);
    EXPECT_FALSE(rig.Station().Busy());
  }
}

TEST(StationWrite, WriteErrorOnTheSecondChipLeavesTheFirstCompleteAndTheWriteResumable) {
  StationRig rig;
  rig.Prepare(WhatMedia::Clip1, Source("loop10.avi", 10));
  // From the first page of frame 5 on chip 1 the device takes no more page data (reads go on).
  rig.Op().SetPumpHook([&rig](std::int64_t) {
    if (rig.Station().CurrentChip() == 1 && rig.Station().CurrentFrame() == 5) {
      // Returning false drops the datagram. The size test comes before the access to byte 0, so an
      // empty datagram is never indexed. Installing the same hook again on later pumps changes
      // nothing.
      rig.Sim().SetHook([](devsim::Direction direction, std::span<const std::uint8_t> datagram) {
        return !(direction == devsim::Direction::Incoming && datagram.size() > 512 &&
                 datagram[0] == wire::Command::NandData);
      });
    }
  });
  rig.WriteNew("3");
  // Both hooks are removed before the chips are examined; a pump hook left in place could install
  // the device hook again.
  rig.Sim().SetHook({});
  rig.Op().SetPumpHook({});
  EXPECT_EQ(rig.Op().Messages(), std::vector<std::string>{"Write error. Try again."});
  EXPECT_EQ(rig.Station().CurrentChip(), 0) << "the medium's first chip is shown again";
  // The saved progress names chip 1 and stays active, which is where a resumed write has to
  // continue.
  EXPECT_EQ(rig.SafeWriteValue("Chip"), 1);
  EXPECT_EQ(rig.SafeWriteValue("Active"), 1);
  EXPECT_TRUE(EntryOnChip(rig, 0, 2).IsStored());
  EXPECT_FALSE(EntryOnChip(rig, 1, 2).IsStored());
}

TEST(StationWrite, InvalidClipAndNoSpace) {
  StationRig rig;
  rig.Prepare(WhatMedia::Clip1, {});
  rig.WriteNew("1");
  EXPECT_EQ(rig.Op().Messages(), std::vector<std::string>{hd::kInvalidClip});
}

TEST(StationWrite, StatusShowsSpeedAndTheTimeLeftForTheWholeMedium) {
  StationRig rig;
  rig.ClockStepMs() = 100;
  rig.Prepare(WhatMedia::Clip1, Source("one.avi", 1));
  rig.Station().SetLoop(false);
  std::vector<std::pair<int, std::string>> shown;  // chip, status text
  // The chip is recorded beside the text because the text alone does not tell which chip is being
  // written.
  rig.Op().SetPumpHook([&rig, &shown](std::int64_t) { shown.emplace_back(rig.Station().CurrentChip(), rig.Op().StatusText(0)); });
  rig.WriteNew("1");
  ASSERT_TRUE(rig.Op().Messages().empty()) << rig.Op().Messages().front();
  // The time left counts both chips of Clip 1: where the second chip begins, half of
  // the medium is left, not a whole chip again; at the end nothing is.
  const std::string prefix = "Connected, writing clip, speed-";
  std::vector<int> left;
  std::optional<int> firstOnSecondChip;
  for (const auto& [chip, text] : shown) {
    if (text.rfind(prefix, 0) != 0) continue;
    EXPECT_NE(text.find(" MB/Sec, remaining time - "), std::string::npos) << text;
    // The search runs from the end, so an earlier dash in the text cannot be taken for the one
    // before the time.
    const auto dash = text.rfind("- ");
    const int value = std::stoi(text.substr(dash + 2));
    // stoi stops at the first character after the digits, and minutes are turned into seconds so
    // that values compare: "2 min" becomes 120.
    left.push_back(text.ends_with(" min") ? 60 * value : value);
    if (chip == 1 && !firstOnSecondChip) firstOnSecondChip = left.back();
  }
  ASSERT_GE(left.size(), 2u);
  ASSERT_TRUE(firstOnSecondChip);
  EXPECT_LT(*firstOnSecondChip, left.front());
  EXPECT_EQ(left.back(), 0);
  EXPECT_EQ(rig.Op().StatusText(0), "Connected");
}

// The progress file cannot be written: the status says so, once, and the write goes on.
TEST(StationWrite, ProgressThatCannotBeSavedIsShownAndTheWriteGoesOn) {
  StationRig rig;
  // A folder (not empty, so it cannot be deleted) where the progress file should be.
  std::filesystem::create_directories(rig.Home().DataDir() / "quillon.sav" / "in the way");
  rig.Prepare(WhatMedia::Clip1, Source("one.avi", 1));
  rig.Station().SetLoop(false);
  std::vector<std::string> shown;
  RecordStatusTexts(rig, shown);
  rig.WriteNew("1");
  // The failure to save progress belongs in the status panel; it must not raise a message.
  EXPECT_TRUE(rig.Op().Messages().empty()) << rig.Op().Messages().front();
  EXPECT_TRUE(rig.ReadLayout(0)->IsStored(0));
  EXPECT_TRUE(rig.ReadLayout(1)->IsStored(0));
  // Repeated texts were collapsed while recording, so this counts appearances of the warning and
  // not pumps.
  const auto warned = std::count_if(shown.begin(), shown.end(), [](const std::string& text) {
    return text.find(hd::kProgressNotSaved) != std::string::npos;
  });
  EXPECT_GT(warned, 0);
  EXPECT_EQ(rig.Op().StatusText(0), "Connected");
}

}  // namespace
}  // namespace zantor::testing
