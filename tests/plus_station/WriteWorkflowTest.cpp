// The write workflow on the simulated device: the number prompt and its answers, replacing
// a stored media, cancel and the continue query, raw files, and the continue state kept in
// "Zantor_Plus.ini".
#include <gtest/gtest.h>

#include <fstream>
#include <numeric>

#include "StationRig.h"
#include "plus_station/PlusWriteWorkflow.h"

namespace zantor::plus::stationtest {
namespace {

constexpr std::string_view kWriteFailed = "Some error occured while writing, try again.";
constexpr std::string_view kContinueQuestion = "Continue writing or press 'No' to write new clip";
constexpr std::string_view kWrongChannel = "File format error. This file is not for this channel. Correct and try again.";

class WriteWorkflow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<testing::TempDir>();
    // One picture: a looping clip of 4 frames after the repeat, two blocks.
    shortAvi_ = testing::MakeAvi(dir_->Path(), "short.avi", 1, true);
    // Nine pictures with sound: three blocks, so a cancel at frame 7 lands in the third.
    longAvi_ = testing::MakeAvi(dir_->Path(), "long.avi", 9, true);
    ASSERT_FALSE(shortAvi_.empty());
    ASSERT_FALSE(longAvi_.empty());
  }
  static void TearDownTestSuite() { dir_.reset(); }

  // A started station on "Clip 1" (formatted) with `avi` as its fill.
  void StartWith(const std::filesystem::path& avi, int channel = 0) {
    PlusSettings settings;
    settings.SetSourcePath(SourceSlot::Fill, avi);
    settings.SetChannel(channel);
    rig_.Station().Start();
    rig_.FormatChannel(channel);
    rig_.Station().RefreshChannel();
    transcriptStart_ = rig_.Script().Transcript().size();
  }
  std::vector<std::string> NewMessages() const {
    std::vector<std::string> out;
    const auto& t = rig_.person.script.Transcript();
    for (std::size_t i = transcriptStart_; i < t.size(); ++i)
      if (t[i].kind == platform::ScriptedOperator::Kind::Message) out.push_back(t[i].text);
    return out;
  }
  ContinueState Recorded() const { return PlusSettings().Continue(); }
  // Media 4 from the long clip, cancelled at frame 7: frames 0 .. 7 pumped, 6 recorded.
  void WriteMedia4CancelledAtFrame7() {
    StartWith(longAvi_);
    rig_.Script().QueueText("4");
    rig_.Script().CancelAfterPumps(8);
    rig_.Station().Write(false);
  }

  static inline std::unique_ptr<testing::TempDir> dir_;
  static inline std::filesystem::path shortAvi_;
  static inline std::filesystem::path longAvi_;
  StationRig rig_;
  std::size_t transcriptStart_ = 0;
};

// Marks entries as stored in memory only (the prompt's proposal looks at memory).
void MarkStored(FAT& fat, std::span<const int> entries) {
  for (const int i : entries) {
    FatEntry e;
    e.SetFirstPage(3 * 256);
    e.SetWidth(1920);
    e.SetHeight(1080);
    e.SetFrames(4);
    fat.Directory()[static_cast<std::size_t>(i)] = e;
  }
}

TEST_F(WriteWorkflow, ProposesTheFirstFreeNumber) {
  StartWith(shortAvi_);
  MarkStored(rig_.Flash().Fat(), std::array{0, 1});
  rig_.Script().QueueText(std::nullopt);
  rig_.Station().Write(false);
  ASSERT_EQ(rig_.person.proposals, std::vector<std::string>{"3"});
  EXPECT_EQ(rig_.Script().TextPrompts(), std::vector<std::string>{"Enter media number (1.. 100)"});
  EXPECT_EQ(rig_.Station().LastWriteResult().Reason, WriteReason::NotStarted);

  // With every number taken nothing is asked, and the result says why.
  std::vector<int> all(100);
  std::iota(all.begin(), all.end(), 0);
  MarkStored(rig_.Flash().Fat(), all);
  rig_.Station().Write(false);
  EXPECT_EQ(rig_.Script().TextPrompts().size(), 1u);
  EXPECT_EQ(rig_.Station().LastWriteResult().Reason, WriteReason::NoFreeEntry);
}

struct NumberCase {
  const char* name;
  std::optional<std::string> typed;
  int stored;  // 0-based media written, -1 for none
};

class NumberAnswer : public WriteWorkflow, public ::testing::WithParamInterface<NumberCase> {};

// Out of range and cancelled answers end without writing and without a word; text that is
// no number writes media 1.
TEST_P(NumberAnswer, WritesOnlyAValidNumber) {
  StartWith(shortAvi_);
  const auto before = rig_.sim->GetCounters().writes;
  rig_.Script().QueueText(GetParam().typed);
  rig_.Station().Write(false);
  EXPECT_TRUE(NewMessages().empty());
  const int stored = GetParam().stored;
  for (int i = 0; i < 100; ++i) EXPECT_EQ(rig_.Flash().Fat().IsStored(i), i == stored) << "entry " << i;
  if (stored < 0) {
    EXPECT_EQ(rig_.sim->GetCounters().writes, before) << "nothing written";
    EXPECT_EQ(Recorded(), ContinueState{}) << "no continue state recorded";
  } else {
    EXPECT_EQ(Recorded(), (ContinueState{0, stored, -1, WriteSource::Avi}));
    EXPECT_EQ(rig_.Flash().Fat().Directory()[static_cast<std::size_t>(stored)].Frames(), 4);
  }
}

INSTANTIATE_TEST_SUITE_P(Prompt, NumberAnswer,
                         ::testing::Values(NumberCase{"Zero", "0", -1}, NumberCase{"HundredAndOne", "101", -1},
                                           NumberCase{"Cancelled", std::nullopt, -1},
                                           NumberCase{"NotANumber", "abc", 0}, NumberCase{"Seven", "7", 6},
                                           NumberCase{"Hundred", "100", 99}),
                         [](const auto& info) { return std::string(info.param.name); });

// Typing a stored media's number asks first; No writes nothing, Yes frees the old media's
// blocks before the new one takes its place.
TEST_F(WriteWorkflow, StoredNumberAsksBeforeReplacing) {
  StartWith(longAvi_);
  rig_.Script().QueueText("2");
  rig_.Station().Write(false);
  ASSERT_TRUE(rig_.Flash().Fat().IsStored(1));
  const auto countBlocks = [&] {
    return std::count_if(rig_.Flash().Fat().BlockMap().begin(), rig_.Flash().Fat().BlockMap().end(),
                         [](BlockEntry b) { return b.Allocated(); });
  };
  EXPECT_EQ(countBlocks(), 3);

  rig_.Script().QueuePath(shortAvi_);
  ASSERT_TRUE(rig_.Station().ChooseAviFile(SourceSlot::Fill));
  EXPECT_EQ(PlusSettings().SourcePath(SourceSlot::Fill), shortAvi_);
  const auto imageBefore = rig_.Image(0);
  rig_.Script().QueueText("2");
  rig_.Script().QueueNo();
  rig_.Station().Write(false);
  EXPECT_EQ(rig_.Questions().back(), "Media 2 is stored. Replace it?");
  EXPECT_EQ(FirstDifference(imageBefore, rig_.Image(0)), "") << "No leaves the device untouched";
  EXPECT_EQ(rig_.Flash().Fat().Directory()[1].Frames(), 9);

  rig_.Script().QueueText("2");
  rig_.Script().QueueYes();
  rig_.Station().Write(false);
  EXPECT_TRUE(NewMessages().empty());
  EXPECT_EQ(rig_.Flash().Fat().Directory()[1].Frames(), 4);
  EXPECT_EQ(countBlocks(), 2) << "the old media's three blocks were freed";
  for (const BlockEntry b : rig_.Flash().Fat().BlockMap())
    if (b.Allocated()) {
      EXPECT_EQ(b.ClipIndex(), 1);
    }
}

// A replace that does not end in a saved table leaves the old media listed with its
// blocks: nothing of the table is touched before the new media's table is saved.
struct ReplaceCase {
  const char* name;
  bool raw;
  enum class Source { None, ForLogo } rawFile;
  int cancelAfterPumps;  // 0: none
  platform::Result result;
};

class StoppedReplace : public WriteWorkflow, public ::testing::WithParamInterface<ReplaceCase> {};

TEST_P(StoppedReplace, KeepsTheOldMedia) {
  const ReplaceCase& c = GetParam();
  StartWith(longAvi_);
  rig_.Script().QueueText("2");
  ASSERT_TRUE(rig_.Station().Write(false).Done());
  const std::vector<int> oldBlocks = rig_.Flash().Fat().BlocksOf(1);
  ASSERT_EQ(oldBlocks.size(), 3u);

  // A raw file made here, then marked as made for "Logo".
  const auto raw = dir_->Path() / (std::string(c.name) + ".raw");
  if (c.rawFile == ReplaceCase::Source::ForLogo) {
    rig_.Script().QueuePath(raw);
    ASSERT_TRUE(rig_.Station().MakeRawFile().Done());
    std::fstream file(raw, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(ClipHeader::kLayerModeAt);
    const char logo[4] = {1, 0, 0, 0};
    file.write(logo, sizeof logo);
  }
  rig_.Script().QueueText("2");
  rig_.Script().QueueYes();
  if (c.raw) rig_.Script().QueuePath(c.rawFile == ReplaceCase::Source::None ? std::nullopt : std::optional(raw));
  if (c.cancelAfterPumps > 0) rig_.Script().CancelAfterPumps(c.cancelAfterPumps);
  EXPECT_EQ(rig_.Station().Write(c.raw).result, c.result);
  EXPECT_EQ(rig_.Questions().back(), "Media 2 is stored. Replace it?");

  rig_.Script().ClearCancel();
  ASSERT_TRUE(rig_.Station().RefreshChannel().Done());
  ASSERT_TRUE(rig_.Flash().Fat().IsStored(1)) << "the device still lists the old media";
  EXPECT_EQ(rig_.Flash().Fat().Directory()[1].Frames(), 9);
  EXPECT_EQ(rig_.Flash().Fat().BlocksOf(1), oldBlocks);
}

INSTANTIATE_TEST_SUITE_P(
    Replace, StoppedReplace,
    ::testing::Values(
        ReplaceCase{"RawFileForAnotherChannel", true, ReplaceCase::Source::ForLogo, 0, platform::Result::WrongChannel},
        ReplaceCase{"RawDialogCancelled", true, ReplaceCase::Source::None, 0, platform::Result::Declined},
        ReplaceCase{"CancelledAtFrame1", false, ReplaceCase::Source::None, 2, platform::Result::Cancelled}),
    [](const auto& info) { return std::string(info.param.name); });

// An interrupted replace is continued: the old media stays listed and its blocks are not
// taken until the continue saves the table, which lists the new media and frees them.
TEST_F(WriteWorkflow, ReplaceInterruptedThenContinued) {
  StartWith(shortAvi_);
  rig_.Script().QueueText("2");
  ASSERT_TRUE(rig_.Station().Write(false).Done());
  const std::vector<int> oldBlocks = rig_.Flash().Fat().BlocksOf(1);
  ASSERT_EQ(oldBlocks.size(), 2u);

  rig_.Script().QueuePath(longAvi_);
  ASSERT_TRUE(rig_.Station().ChooseAviFile(SourceSlot::Fill));
  rig_.Script().QueueText("2");
  rig_.Script().QueueYes();
  rig_.Script().CancelAfterPumps(8);
  EXPECT_EQ(rig_.Station().Write(false).result, platform::Result::Cancelled);
  ASSERT_EQ(Recorded().Frame, 6);
  EXPECT_EQ(rig_.Flash().Fat().BlocksOf(1), oldBlocks) << "the old media is still listed";

  rig_.Script().ClearCancel();
  rig_.Script().QueueYes();
  const auto prompts = rig_.Script().TextPrompts().size();
  EXPECT_TRUE(rig_.Station().Write(false).Done());
  EXPECT_EQ(rig_.Questions().back(), kContinueQuestion);
  EXPECT_EQ(rig_.Script().TextPrompts().size(), prompts) << "continued, not started anew";
  EXPECT_EQ(rig_.Flash().Fat().Directory()[1].Frames(), 9);
  const std::vector<int> newBlocks = rig_.Flash().Fat().BlocksOf(1);
  EXPECT_EQ(newBlocks.size(), 3u);
  for (const int b : oldBlocks) EXPECT_TRUE(rig_.Flash().Fat().BlockMap()[static_cast<std::size_t>(b)].IsFree()) << b;
}

// A clip larger than the channel's free blocks is refused before its first frame: said as
// such, nothing written, and nothing left to continue.
TEST_F(WriteWorkflow, FullChannelIsRefusedBeforeTheFirstFrame) {
  StartWith(longAvi_);  // nine frames: three blocks
  const auto map = rig_.Flash().Fat().BlockMap();
  for (std::size_t b = 3; b + 2 < map.size(); ++b) map[b].SetBad(true);
  ASSERT_TRUE(rig_.Flash().WriteChannelTable(0));
  ASSERT_TRUE(rig_.Station().RefreshChannel().Done());
  ASSERT_EQ(rig_.Flash().Fat().FreeBlockCount(), 2);
  const auto before = rig_.Image(0);

  rig_.Script().QueueText("1");
  const platform::Outcome outcome = rig_.Station().Write(false);
  EXPECT_EQ(outcome.result, platform::Result::NoSpace);
  EXPECT_EQ(NewMessages(), std::vector<std::string>{std::string(WriteText::kWriteFailed) + "\nNot enough free space on the channel."});
  EXPECT_EQ(FirstDifference(before, rig_.Image(0)), "") << "no frame was written";
  EXPECT_EQ(Recorded().Frame, -1);

  rig_.Script().QueueText(std::nullopt);
  rig_.Station().Write(false);
  EXPECT_TRUE(rig_.Questions().empty()) << "no continue offered";
}

// Cancel at frame 7 keeps frame 6; the next write on the channel asks to continue and, with
// Yes, ends under the recorded number without a prompt, with the same flash as a write
// that was never interrupted.
TEST_F(WriteWorkflow, CancelThenContinueEndsLikeAnUninterruptedWrite) {
  FlashImage reference;
  {
    StationRig other;
    PlusSettings settings;
    settings.SetSourcePath(SourceSlot::Fill, longAvi_);
    other.Station().Start();
    other.FormatChannel(0);
    other.Script().QueueText("4");
    other.Station().Write(false);
    ASSERT_TRUE(other.Messages().size() >= 1);  // the start's "Need to format the channel."
    ASSERT_TRUE(other.Flash().Fat().IsStored(3));
    reference = other.Image(0);
  }
  WriteMedia4CancelledAtFrame7();
  EXPECT_EQ(NewMessages(), std::vector<std::string>{std::string(kWriteFailed) + "\nThe write was cancelled; Write continues it."});
  EXPECT_EQ(rig_.Station().LastWriteResult().Reason, WriteReason::Cancelled);
  EXPECT_EQ(Recorded(), (ContinueState{0, 3, 6, WriteSource::Avi}));
  EXPECT_FALSE(rig_.Flash().Fat().IsStored(3));
  EXPECT_FALSE(rig_.Station().Busy());

  rig_.Script().ClearCancel();
  rig_.Script().QueueYes();
  const auto prompts = rig_.Script().TextPrompts().size();
  rig_.Station().Write(false);
  EXPECT_EQ(rig_.Questions().back(), kContinueQuestion);
  EXPECT_EQ(rig_.Script().QuestionTitles().back(), "Continue writing?");
  EXPECT_EQ(rig_.Script().TextPrompts().size(), prompts) << "no number prompt when continuing";
  EXPECT_EQ(NewMessages().size(), 1u);
  EXPECT_EQ(Recorded(), (ContinueState{0, 3, -1, WriteSource::Avi}));
  EXPECT_TRUE(rig_.Station().LastWriteResult().Ok());
  EXPECT_EQ(rig_.Station().ContinueFrame(), -1);
  EXPECT_EQ(FirstDifference(reference, rig_.Image(0)), "");
}

// A continue reads the kind of source the interrupted write read, whichever page is shown:
// an AVI write cancelled and continued from the (empty) TGA page still ends as the AVI clip.
TEST_F(WriteWorkflow, ContinueReadsTheInterruptedWritesSource) {
  WriteMedia4CancelledAtFrame7();
  ASSERT_EQ(Recorded(), (ContinueState{0, 3, 6, WriteSource::Avi}));

  rig_.Station().SelectPage(StationPage::Tga);
  rig_.Script().ClearCancel();
  rig_.Script().QueueYes();
  rig_.Station().Write(false);
  EXPECT_EQ(rig_.Station().LastWriteResult().Reason, WriteReason::Done);
  EXPECT_TRUE(rig_.Flash().Fat().IsStored(3));
  EXPECT_EQ(Recorded(), (ContinueState{0, 3, -1, WriteSource::Avi}));
}

// A continue joins the frames of the files the interrupted write read: with another file
// open it is refused and the interrupted write is kept; with the file again it continues.
TEST_F(WriteWorkflow, ContinueWithAnotherFileIsRefusedAndTheWriteKept) {
  WriteMedia4CancelledAtFrame7();
  ASSERT_EQ(Recorded(), (ContinueState{0, 3, 6, WriteSource::Avi}));
  rig_.Script().ClearCancel();
  rig_.Script().QueuePath(shortAvi_);
  ASSERT_TRUE(rig_.Station().ChooseAviFile(SourceSlot::Fill));
  const auto before = rig_.Image(0);
  rig_.Script().QueueYes();
  const platform::Outcome refused = rig_.Station().Write(false);
  EXPECT_EQ(refused.result, platform::Result::SourceChanged);
  EXPECT_EQ(rig_.Messages().back(), std::string(WriteText::kSourcesChanged));
  EXPECT_EQ(FirstDifference(before, rig_.Image(0)), "") << "nothing was written";
  EXPECT_EQ(Recorded(), (ContinueState{0, 3, 6, WriteSource::Avi})) << "the interrupted write is kept";

  rig_.Script().QueuePath(longAvi_);
  ASSERT_TRUE(rig_.Station().ChooseAviFile(SourceSlot::Fill));
  rig_.Script().QueueYes();
  EXPECT_TRUE(rig_.Station().Write(false).Done());
  EXPECT_EQ(Recorded(), (ContinueState{0, 3, -1, WriteSource::Avi}));
}

// A continue with sources of another kind open (a TGA folder for an interrupted AVI write)
// is refused: continuing the recorded files instead would write what the person did not
// give. The interrupted write is kept.
TEST_F(WriteWorkflow, ContinueWithASourceOfAnotherKindIsRefusedAndTheWriteKept) {
  WriteMedia4CancelledAtFrame7();
  ASSERT_EQ(Recorded(), (ContinueState{0, 3, 6, WriteSource::Avi}));
  rig_.Script().ClearCancel();
  const auto folder = rig_.home.Root() / "other-kind";
  std::filesystem::create_directories(folder);
  for (const char* name : {"a.tga", "b.tga"})
    ASSERT_TRUE(testing::MakeTga(folder / name, "rgba(10,20,30,1.0)", 32, 18));
  rig_.Station().SelectPage(StationPage::Tga);
  rig_.Script().QueuePath(folder / "a.tga");
  ASSERT_TRUE(rig_.Station().ChooseTgaFolder());
  const auto before = rig_.Image(0);
  rig_.Script().QueueYes();
  const platform::Outcome refused = rig_.Station().Write(false);
  EXPECT_EQ(refused.result, platform::Result::SourceChanged);
  EXPECT_EQ(FirstDifference(before, rig_.Image(0)), "") << "nothing was written";
  EXPECT_EQ(Recorded(), (ContinueState{0, 3, 6, WriteSource::Avi})) << "the interrupted write is kept";
}

// No to the continue query leads to the prompt, and the new write records its own state.
TEST_F(WriteWorkflow, NoToContinueStartsANewMedia) {
  WriteMedia4CancelledAtFrame7();
  ASSERT_EQ(Recorded(), (ContinueState{0, 3, 6, WriteSource::Avi}));

  rig_.Script().ClearCancel();
  rig_.Script().QueueNo();
  rig_.Script().QueueText("9");
  rig_.Script().CancelAfterPumps(4);  // frames 0 .. 3
  rig_.Station().Write(false);
  EXPECT_EQ(rig_.Questions().back(), kContinueQuestion);
  EXPECT_EQ(Recorded(), (ContinueState{0, 8, 3, WriteSource::Avi}));
}

// A continue state of "Clip 2" is not offered on "Clip 1".
TEST_F(WriteWorkflow, ContinueOfAnotherChannelIsNotOffered) {
  StartWith(shortAvi_);
  PlusSettings().SetContinue({1, 3, 6});
  rig_.Script().QueueText(std::nullopt);
  rig_.Station().Write(false);
  EXPECT_TRUE(rig_.Questions().empty());
  EXPECT_EQ(rig_.Script().TextPrompts().size(), 1u);
}

// A write kept on "Clip 1" survives writes on other channels: back on "Clip 1" it is
// offered and continued, and a second kept write on "Clip 2" waits in the same way.
TEST_F(WriteWorkflow, EveryChannelKeepsItsInterruptedWrite) {
  WriteMedia4CancelledAtFrame7();
  ASSERT_EQ(Recorded(), (ContinueState{0, 3, 6, WriteSource::Avi}));
  rig_.Script().ClearCancel();

  rig_.Station().SelectChannel(1);
  rig_.FormatChannel(1);
  rig_.Station().RefreshChannel();
  rig_.Script().QueueText("2");
  rig_.Script().CancelAfterPumps(5);  // Clip 2 kept at frame 3
  EXPECT_EQ(rig_.Station().Write(false).result, platform::Result::Cancelled);
  EXPECT_TRUE(rig_.Questions().empty()) << "Clip 1's write is not offered on Clip 2";
  rig_.Script().ClearCancel();

  for (const auto& [channel, media, frames] : {std::tuple{0, 3, 9}, std::tuple{1, 1, 9}}) {
    rig_.Station().SelectChannel(channel);
    const auto prompts = rig_.Script().TextPrompts().size();
    rig_.Script().QueueYes();
    EXPECT_TRUE(rig_.Station().Write(false).Done()) << "channel " << channel;
    EXPECT_EQ(rig_.Questions().back(), kContinueQuestion);
    EXPECT_EQ(rig_.Script().TextPrompts().size(), prompts) << "continued on channel " << channel;
    ASSERT_TRUE(rig_.Flash().Fat().IsStored(media));
    EXPECT_EQ(rig_.Flash().Fat().Directory()[static_cast<std::size_t>(media)].Frames(), frames);
  }
}

// Locked while the pipeline runs: Cancel shown, strip and channel choice hidden, the close
// refused; unlocked afterwards.
TEST_F(WriteWorkflow, WindowIsLockedWhileWriting) {
  StartWith(shortAvi_);
  std::vector<ControlStates> during;
  std::vector<bool> closable;
  rig_.Script().SetPumpHook([&](std::int64_t) {
    during.push_back(rig_.Station().Controls());
    closable.push_back(rig_.Station().CanClose());
    // A resize repaints the previews; the sources belong to the write meanwhile.
    rig_.Station().SetTabWidth(900 + static_cast<int>(during.size()));
  });
  rig_.Script().QueueText("1");
  rig_.Station().Write(false);
  ASSERT_EQ(during.size(), 4u);
  EXPECT_TRUE(during[0].CancelVisible);
  EXPECT_FALSE(during[0].WriteEnabled);
  EXPECT_FALSE(during[0].ClipsVisible);
  EXPECT_FALSE(during[0].ChannelChoiceVisible);
  EXPECT_FALSE(during[0].MenusEnabled);
  EXPECT_FALSE(closable[0]);
  const ControlStates after = rig_.Station().Controls();
  EXPECT_FALSE(after.CancelVisible);
  EXPECT_TRUE(after.WriteEnabled && after.ClipsVisible && after.LoopVisible);
  EXPECT_TRUE(rig_.Station().CanClose());
  EXPECT_EQ(rig_.views.Count(StationView::Lock), 2);
  EXPECT_EQ(rig_.Script().Progress().position, rig_.Script().Progress().maximum);
}

// Raw files: a cancelled chooser fails the write; a file made on "Clip 1" is refused by
// "Logo"; on "Clip 2" it is written like its source.
TEST_F(WriteWorkflow, RawFiles) {
  StartWith(shortAvi_);
  const auto raw = dir_->Path() / "clip1.raw";
  rig_.Script().QueuePath(raw);
  rig_.Station().MakeRawFile();
  ASSERT_TRUE(std::filesystem::exists(raw));
  EXPECT_TRUE(NewMessages().empty());
  EXPECT_EQ(rig_.Station().WorkDir(), dir_->Path());

  rig_.Script().QueueText("1");
  rig_.Script().QueuePath(std::nullopt);
  rig_.Station().Write(true);
  EXPECT_EQ(NewMessages(), std::vector<std::string>{std::string(kWriteFailed)});
  EXPECT_EQ(rig_.Station().LastWriteResult().Reason, WriteReason::NotStarted);

  rig_.Station().SelectChannel(3);
  rig_.FormatChannel(3);
  rig_.Station().RefreshChannel();
  rig_.Script().QueueText("1");
  rig_.Script().QueuePath(raw);
  rig_.Station().Write(true);
  EXPECT_EQ(NewMessages().back(), kWrongChannel);
  EXPECT_EQ(rig_.Station().LastWriteResult(), (PipelineResult{WriteReason::WrongChannel, -3}));
  EXPECT_FALSE(rig_.Flash().Fat().IsStored(0));

  rig_.Station().SelectChannel(1);
  rig_.FormatChannel(1);
  rig_.Station().RefreshChannel();
  const auto messages = NewMessages().size();
  rig_.Script().QueueText("1");
  rig_.Script().QueuePath(raw);
  rig_.Station().Write(true);
  EXPECT_EQ(NewMessages().size(), messages);
  EXPECT_TRUE(rig_.Flash().Fat().IsStored(0));
  EXPECT_EQ(rig_.Flash().Fat().Directory()[0].Frames(), 4);
}

// Making a raw file without a fill source, or into a folder that does not exist, says so.
TEST_F(WriteWorkflow, MakeRawFileThatFailsSaysSo) {
  StartWith(shortAvi_);
  rig_.Script().QueuePath(dir_->Path() / "no such folder" / "x.raw");
  rig_.Station().MakeRawFile();
  EXPECT_EQ(NewMessages(), std::vector<std::string>{"Some error occured while converting, may be disk space is low."});
  rig_.Script().QueuePath(std::nullopt);
  rig_.Station().MakeRawFile();
  EXPECT_EQ(NewMessages().size(), 1u) << "a cancelled chooser says nothing";
}

TEST(MediaNumberText, ReadLikeTheClassLibrary) {
  struct Case {
    const char* text;
    std::optional<int> media;
  };
  for (const Case c : {Case{"1", 0}, Case{"100", 99}, Case{" 42", 41}, Case{"+7", 6}, Case{"$A", 9}, Case{"0x10", 15},
                       Case{"", 0}, Case{"abc", 0}, Case{"12abc", 0}, Case{"1e2", 0}, Case{"0", std::nullopt},
                       Case{"-3", std::nullopt}, Case{"101", std::nullopt}, Case{"99999999999", 0},
                       Case{"$FFFFFFFF", std::nullopt}})
    EXPECT_EQ(ParseMediaNumber(c.text, 100), c.media) << '"' << c.text << '"';
  EXPECT_EQ(ReplaceQuestion(17), "Media 17 is stored. Replace it?");
}

}  // namespace
}  // namespace zantor::plus::stationtest
