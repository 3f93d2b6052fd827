// The channel's maintenance on the simulated device: the refresh and what it reports
// (unformatted, unreadable, silent, a missing chip), the block map and its caption, the
// strip, cueing, Delete and both formats.
#include <gtest/gtest.h>

#include "StationRig.h"
#include <cstdio>

#include "platform/LittleEndian.h"
#include "plus_pipeline/AviPipeline.h"
#include "plus_station/StationTexts.h"

namespace zantor::plus::stationtest {
namespace {

constexpr std::string_view kNeedFormat = "Need to format the channel.";
constexpr std::string_view kFormatFailed = "Some error occured while formating, try again.";
constexpr std::string_view kDeleteFailed = "The clip could not be deleted on the device; it is still stored.";

// The four counters of the status line, when it has exactly the window's form.
std::optional<std::array<long, 4>> StatusCounters(const std::string& line) {
  std::array<long, 4> n{};
  if (std::sscanf(line.c_str(), " C-%ld    S-%ld    R-%ld    B-%ld", &n[0], &n[1], &n[2], &n[3]) != 4) return std::nullopt;
  const std::string again = " C-" + std::to_string(n[0]) + "    S-" + std::to_string(n[1]) + "    R-" +
                            std::to_string(n[2]) + "    B-" + std::to_string(n[3]);
  if (again != line) return std::nullopt;
  return n;
}

// A colour of block b's square in a map drawn at the window's size (pitch 6).
QRgb SquareInside(const QImage& map, int b) { return map.pixel((b % 184) * 6 + 2, (b / 184) * 6 + 2); }
QRgb SquareCorner(const QImage& map, int b) { return map.pixel((b % 184) * 6, (b / 184) * 6); }

TEST(BlockMapPicture, PitchRowsAndColours) {
  EXPECT_EQ(BlockMapPitch(kBlockMapWidth, kBlockMapHeight, 4096), 6);
  EXPECT_EQ(BlockMapPitch(4, 4, 4096), 0);
  EXPECT_EQ(BlockMapPitch(100, 100, 0), 0);

  std::vector<BlockEntry> map(4096);
  const auto with = [](std::initializer_list<std::uint16_t> bits) {
    BlockEntry e;
    for (auto b : bits) e = BlockEntry(static_cast<std::uint16_t>(e.Value() | b));
    return e;
  };
  map[0] = with({BlockEntry::kAllocatedBit, BlockEntry::kSystemBit, BlockEntry::kBadBit});
  map[1] = with({BlockEntry::kAllocatedBit, BlockEntry::kSystemBit});
  map[2] = with({BlockEntry::kAllocatedBit});
  map[3] = with({BlockEntry::kBadBit});
  map[183] = with({BlockEntry::kAllocatedBit});  // last of the first row
  map[184] = with({BlockEntry::kSystemBit});     // first of the second row
  map[4095] = with({BlockEntry::kAllocatedBit});  // row 23, column 48
  const QImage picture = DrawBlockMap(map, kBlockMapWidth, kBlockMapHeight);
  ASSERT_EQ(picture.size(), QSize(kBlockMapWidth, kBlockMapHeight));
  EXPECT_EQ(SquareInside(picture, 0), BlockMapColour::kBad) << "bad beats directory and data";
  EXPECT_EQ(SquareInside(picture, 1), BlockMapColour::kSystem) << "directory beats data";
  EXPECT_EQ(SquareInside(picture, 2), BlockMapColour::kData);
  EXPECT_EQ(SquareInside(picture, 3), BlockMapColour::kBad);
  EXPECT_EQ(SquareInside(picture, 4), BlockMapColour::kFree);
  EXPECT_EQ(SquareInside(picture, 183), BlockMapColour::kData);
  EXPECT_EQ(SquareInside(picture, 184), BlockMapColour::kSystem);
  EXPECT_EQ(picture.pixel(183 * 6 + 2, 6 + 2), BlockMapColour::kBackground) << "184 squares a row";
  EXPECT_EQ(SquareInside(picture, 4095), BlockMapColour::kData);
  EXPECT_EQ(SquareCorner(picture, 2), BlockMapColour::kOutline);
  EXPECT_EQ(picture.pixel(2 * 6 + 5, 2), BlockMapColour::kBackground) << "a blank column between squares";
  EXPECT_EQ(picture.pixel(5, 23 * 6 + 2), BlockMapColour::kBackground) << "23 rows";
}

TEST(BlockMapPicture, CaptionNamesTheChannelsChipsInHex) {
  std::vector<std::array<std::uint8_t, 4>> ids(11, {0x2C, 0x88, 0x04, 0x4B});
  ids[1] = {0x0A, 0x00, 0x00, 0x00};
  EXPECT_EQ(BlockMapCaption(0, ids), "Clip 1  4B04882C, A");
  EXPECT_EQ(BlockMapCaption(1, ids), "Clip 2  4B04882C, 4B04882C");
  EXPECT_EQ(BlockMapCaption(2, ids), "SuperWipe  4B04882C, 4B04882C, 4B04882C, 4B04882C");
  EXPECT_EQ(BlockMapCaption(3, ids), "Logo  4B04882C, 4B04882C, 4B04882C");
  EXPECT_EQ(BlockMapCaption(4, ids), "");
}

class ChannelMaintenance : public ::testing::Test {
 protected:
  explicit ChannelMaintenance(const std::function<void(devsim::DeviceConfig&)>& tweak = {}) : rig_(tweak) {}

  void StartOn(int channel) {
    PlusSettings().SetChannel(channel);
    rig_.Station().Start();
  }
  // Media 1, 5 and 17 (entries 0, 4, 16) with 10, 20 and 30 frames, sound on media 5, each
  // icon one flat colour, their blocks 3, 4 and 5; saved to the device and read back.
  void PlantThreeMedia(int channel) {
    rig_.FormatChannel(channel);
    FAT& fat = rig_.Flash().Fat();
    int block = 3;
    for (const auto& [entry, frames, audio] : {std::tuple{0, 10, 0}, {4, 20, 1}, {16, 30, 0}}) {
      FatEntry e;
      e.SetFirstPage(static_cast<std::uint32_t>(block * 256));
      e.SetWidth(1920);
      e.SetHeight(1080);
      e.SetFrames(static_cast<std::uint16_t>(frames));
      e.SetAudio(static_cast<std::uint8_t>(audio));
      fat.Directory()[static_cast<std::size_t>(entry)] = e;
      BlockEntry b;
      b.SetAllocated(true);
      b.SetClipIndex(entry);
      fat.BlockMap()[static_cast<std::size_t>(block++)] = b;
      const auto icon = rig_.Flash().Icons().Item(entry);
      for (std::size_t i = 0; i + 1 < icon.size(); i += 2) PutU16LE(icon, i, IconPixel(entry));
    }
    ASSERT_TRUE(rig_.Flash().WriteChannelTable(channel));
    rig_.Flash().Fat().Clear();
    rig_.Station().RefreshChannel();
  }
  static std::uint16_t IconPixel(int entry) { return static_cast<std::uint16_t>(0x1000 * (entry % 8) + 0x21 * entry + 0x0841); }
  std::vector<int> StripKeys() const {
    std::vector<int> keys;
    for (const auto& e : rig_.station->Strip()) keys.push_back(e.Key);
    return keys;
  }

  StationRig rig_;
};

TEST_F(ChannelMaintenance, StripShowsTheStoredMediaInOrderWithFramesAndAudioMark) {
  StartOn(0);
  PlantThreeMedia(0);
  const auto& strip = rig_.Station().Strip();
  ASSERT_EQ(StripKeys(), (std::vector<int>{0, 4, 16}));
  EXPECT_EQ(strip[0].Frames, 10);
  EXPECT_EQ(strip[1].Frames, 20);
  EXPECT_EQ(strip[2].Frames, 30);
  const QImage mark = DefaultAudioMark();
  for (const auto& e : strip) {
    ASSERT_EQ(e.Icon.size(), QSize(90, 72));
    ASSERT_EQ(e.Icon.format(), QImage::Format_RGB16);
    const auto at = [&](int x, int y) { return reinterpret_cast<const std::uint16_t*>(e.Icon.constScanLine(y))[x]; };
    EXPECT_EQ(at(50, 50), IconPixel(e.Key)) << "the stored 5-6-5 pixels";
    EXPECT_EQ(e.Audio, e.Key == 4);
    // The mark's black loudspeaker at (1, 1) shows only on media with sound.
    EXPECT_EQ(at(1 + 3, 1 + 7) == 0, e.Key == 4) << "key " << e.Key;
  }
  const QImage& map = rig_.Station().BlockMap();
  EXPECT_EQ(SquareInside(map, 0), BlockMapColour::kSystem);
  EXPECT_EQ(SquareInside(map, 4), BlockMapColour::kData);
  EXPECT_EQ(SquareInside(map, 6), BlockMapColour::kFree);
  EXPECT_EQ(rig_.Station().BlockMapTitle(), "Clip 1  4B04882C, 4B04882C");
  EXPECT_GE(rig_.views.Count(StationView::Strip), 1);
  EXPECT_GE(rig_.views.Count(StationView::BlockMap), 1);
}

// Every refresh ends by cueing media 0; a left click cues the entry the strip now has
// selected with the strobe set then cleared; a click that deselected sends nothing.
TEST_F(ChannelMaintenance, CueRegisterOfEachChannel) {
  StartOn(0);
  const std::array<std::size_t, 4> k{0, 4, 8, 16};
  for (int channel = 0; channel < 4; ++channel) {
    rig_.Station().SelectChannel(channel);
    ASSERT_FALSE(rig_.sim->CueLog().empty());
    EXPECT_EQ(rig_.sim->CueLog().back(), (devsim::CueEvent{k[static_cast<std::size_t>(channel)], 0}));
    rig_.Station().StripLeftClick(4);
    EXPECT_EQ(rig_.sim->CueLog().back(), (devsim::CueEvent{k[static_cast<std::size_t>(channel)], 4}));
    EXPECT_EQ(rig_.sim->Register(800 + k[static_cast<std::size_t>(channel)]), 4);
    EXPECT_EQ(rig_.sim->Register(801 + k[static_cast<std::size_t>(channel)]), 0) << "strobe cleared";
    const auto requests = rig_.sim->GetCounters().received;
    const auto cues = rig_.sim->CueLog().size();
    rig_.Station().StripLeftClick(std::nullopt);
    rig_.Station().StripLeftClick(100);
    EXPECT_EQ(rig_.sim->GetCounters().received, requests);
    EXPECT_EQ(rig_.sim->CueLog().size(), cues);
  }
}

TEST_F(ChannelMaintenance, UnformattedChannelAsksForAFormat) {
  StartOn(1);
  EXPECT_EQ(rig_.Messages(), std::vector<std::string>{std::string(kNeedFormat)});
  EXPECT_TRUE(rig_.Station().Strip().empty());
  EXPECT_EQ(SquareInside(rig_.Station().BlockMap(), 0), BlockMapColour::kFree);
  // A quick format needs a formatted table.
  rig_.Script().QueueYes();
  rig_.Station().Format(true);
  EXPECT_EQ(rig_.Messages().at(1), kFormatFailed);
}

// A read that fails while the device still answers says so and keeps what was shown; it
// does not ask for a format of a channel full of clips.
// A read that fails keeps the clips read before only when they are the same channel's.
struct FailedReadCase {
  const char* name;
  int channel;  // read after media 1, 5 and 17 were read on "Clip 1"
  bool silent;  // the device stops answering, else its read replies come short
  std::vector<int> keysShown;
  std::string_view message;  // empty: none (a silent device is shown by the indicator)
};

class FailedRead : public ChannelMaintenance, public ::testing::WithParamInterface<FailedReadCase> {};

TEST_P(FailedRead, KeepsOnlyTheSameChannelsClips) {
  const FailedReadCase& c = GetParam();
  StartOn(0);
  PlantThreeMedia(0);
  const auto shown = rig_.Messages().size();
  devsim::FaultSettings faults;
  faults.shortenReadReplies = true;
  if (c.silent)
    rig_.sim->CutPower();
  else
    rig_.sim->SetFaults(faults);
  if (c.channel == 0)
    rig_.Station().RefreshChannel();
  else
    rig_.Station().SelectChannel(c.channel);
  rig_.sim->SetFaults({});
  rig_.sim->RestorePower();
  const auto messages = rig_.Messages();
  ASSERT_EQ(messages.size(), shown + (c.message.empty() ? 0 : 1));
  if (!c.message.empty()) EXPECT_EQ(messages.back(), c.message);
  EXPECT_EQ(StripKeys(), c.keysShown);
  EXPECT_EQ(rig_.Flash().Fat().IsStored(4), c.channel == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Channels, FailedRead,
    ::testing::Values(
        FailedReadCase{"SameChannel", 0, false, {0, 4, 16},
                       "The channel could not be read from the device; the clips shown are those read before."},
        FailedReadCase{"OtherChannel", 1, false, {}, "The channel could not be read from the device; its clips cannot be shown."},
        FailedReadCase{"OtherChannelSilent", 1, true, {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A silent device: no message, red indicator, the table in memory cleared. Once it
// answers again, a write reads the table first and lands behind the stored media instead of
// allocating from the cleared table (which would reach the table's own blocks).
TEST_F(ChannelMaintenance, SilentDeviceThenWriteReadsTheTableFirst) {
  const auto avi = testing::MakeAvi(rig_.home.Root(), "one.avi", 1);
  ASSERT_FALSE(avi.empty());
  PlusSettings().SetSourcePath(SourceSlot::Fill, avi);
  StartOn(0);
  PlantThreeMedia(0);
  EXPECT_TRUE(rig_.Station().IdleUpdate());
  EXPECT_EQ(rig_.Station().Indicator(), LinkIndicator::Lime);
  EXPECT_EQ(rig_.Script().StatusText(1), rig_.Station().StatusLine());
  const auto clean = StatusCounters(rig_.Station().StatusLine());
  ASSERT_TRUE(clean) << rig_.Station().StatusLine();
  EXPECT_EQ((*clean)[1] + (*clean)[2] + (*clean)[3], 0) << rig_.Station().StatusLine();
  EXPECT_FALSE(rig_.Station().IdleUpdate()) << "nothing changed";
  const auto shown = rig_.Messages().size();

  rig_.sim->CutPower();
  rig_.Station().RefreshChannel();
  EXPECT_EQ(rig_.Messages().size(), shown) << "no message for a silent device";
  EXPECT_TRUE(rig_.Station().IdleUpdate());
  EXPECT_EQ(rig_.Station().Indicator(), LinkIndicator::Red);
  const auto silent = StatusCounters(rig_.Station().StatusLine());
  ASSERT_TRUE(silent) << rig_.Station().StatusLine();
  EXPECT_GT((*silent)[1], 0) << "send failures counted: " << rig_.Station().StatusLine();
  for (int i = 0; i < 100; ++i) EXPECT_FALSE(rig_.Flash().Fat().IsStored(i));
  for (const BlockEntry b : rig_.Flash().Fat().BlockMap()) ASSERT_EQ(b.Value(), 0);

  rig_.sim->RestorePower();
  rig_.Script().QueueText("2");
  rig_.Station().Write(false);
  EXPECT_EQ(rig_.Messages().size(), shown);
  EXPECT_EQ(StripKeys(), (std::vector<int>{0, 1, 4, 16}));
  EXPECT_EQ(rig_.Flash().Fat().Directory()[1].FirstPage(), 6u * 256u) << "behind the stored media's blocks";
  EXPECT_TRUE(rig_.Flash().Fat().BlockMap()[0].System());
  EXPECT_TRUE(rig_.Station().IdleUpdate());
  EXPECT_EQ(rig_.Station().Indicator(), LinkIndicator::Lime);
}

// A request that failed once before a command's question (Ok = 0) and an idle event while
// the question is open: the command still works on the device's table, and the channel
// keeps its other media and its System blocks.
struct LinkBlipCase {
  const char* name;
  bool write;                  // else Delete of media 5
  std::vector<int> keysAfter;  // the strip read back afterwards
};

class LinkBlipWhileAsked : public ChannelMaintenance, public ::testing::WithParamInterface<LinkBlipCase> {};

TEST_P(LinkBlipWhileAsked, CommandKeepsTheChannelsMedia) {
  const auto avi = testing::MakeAvi(rig_.home.Root(), "one.avi", 1);
  ASSERT_FALSE(avi.empty());
  PlusSettings().SetSourcePath(SourceSlot::Fill, avi);
  StartOn(0);
  PlantThreeMedia(0);
  rig_.Station().IdleUpdate();
  bool blipped = false;
  rig_.person.whileAsked = [&](platform::Ask) {
    if (blipped) return;
    blipped = true;
    rig_.sim->CutPower();
    rig_.Station().CueClip(0, 0);  // as the refresh's cue that failed once
    rig_.sim->RestorePower();
    ASSERT_NE(rig_.Station().Session()->Ok(), 1);
    rig_.Station().IdleUpdate();
  };
  platform::Outcome outcome;
  if (GetParam().write) {
    rig_.Script().QueueText("2");
    outcome = rig_.Station().Write(false);
  } else {
    rig_.Script().QueueYes();
    outcome = rig_.Station().DeleteSelected(1, 4);
  }
  EXPECT_TRUE(blipped);
  EXPECT_TRUE(outcome.Done()) << platform::ResultName(outcome.result);
  rig_.person.whileAsked = {};
  rig_.Flash().Fat().Clear();
  ASSERT_TRUE(rig_.Station().RefreshChannel().Done());
  EXPECT_EQ(StripKeys(), GetParam().keysAfter);
  for (int b = 0; b < TableArea::kSystemBlocks; ++b)
    EXPECT_TRUE(rig_.Flash().Fat().BlockMap()[static_cast<std::size_t>(b)].System()) << b;
  if (GetParam().write) EXPECT_EQ(rig_.Flash().Fat().Directory()[1].FirstPage(), 6u * 256u);
}

INSTANTIATE_TEST_SUITE_P(Commands, LinkBlipWhileAsked,
                         ::testing::Values(LinkBlipCase{"Write", true, {0, 1, 4, 16}},
                                           LinkBlipCase{"Delete", false, {0, 16}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A table in memory whose System blocks are gone (cleared, never read) is neither
// allocated from nor saved: the channel's table on the device stays as it was.
TEST_F(ChannelMaintenance, ClearedMapIsNeitherAllocatedFromNorSaved) {
  StartOn(0);
  PlantThreeMedia(0);
  const auto before = rig_.Image(0);
  FAT& fat = rig_.Flash().Fat();
  fat.Clear();  // the signature stays
  ASSERT_TRUE(fat.Formatted());
  EXPECT_FALSE(rig_.Flash().WriteChannelTable(0));
  std::vector<std::uint8_t> plane(1920 * 1080, 0);
  ClipHeader header = AviClipHeader(LayerMode::Fill, true, static_cast<const MediaController*>(nullptr));
  header.Frames = 4;
  const FramePlanes planes{plane, plane, plane, {}, {}, {}};
  EXPECT_FALSE(rig_.Flash().WriteFrame(0, 1, 0, -1, &header, planes));
  EXPECT_EQ(rig_.Flash().LastWriteFailure(), TFlash::WriteFailure::TableNotLoaded);
  EXPECT_EQ(FirstDifference(before, rig_.Image(0)), "");
}

TEST_F(ChannelMaintenance, DeleteAsksAndSavesTheTable) {
  StartOn(0);
  PlantThreeMedia(0);
  const auto requests = rig_.sim->GetCounters().received;
  rig_.Script().QueueNo();
  rig_.Station().DeleteSelected(1, 4);
  EXPECT_EQ(rig_.Questions().back(), "Are you shure to delete clip?");
  EXPECT_EQ(rig_.sim->GetCounters().received, requests) << "No leaves the device untouched";
  rig_.Script().QueueYes();
  rig_.Station().DeleteSelected(-1, -1);
  EXPECT_EQ(StripKeys(), (std::vector<int>{0, 4, 16})) << "no selection, nothing deleted";

  rig_.Script().QueueYes();
  rig_.Station().DeleteSelected(1, 4);
  EXPECT_EQ(StripKeys(), (std::vector<int>{0, 16}));
  EXPECT_FALSE(rig_.Flash().Fat().BlockMap()[4].Allocated()) << "its block freed";
  // Read back from the device by the refresh that followed.
  rig_.Flash().Fat().Clear();
  rig_.Station().RefreshChannel();
  EXPECT_EQ(StripKeys(), (std::vector<int>{0, 16}));
}

// A delete whose table save fails says so; the device keeps the media.
TEST_F(ChannelMaintenance, DeleteThatCannotBeSavedSaysSo) {
  StartOn(0);
  PlantThreeMedia(0);
  rig_.Script().QueueYes();
  rig_.Script().SetDefaultYesNo(false);
  // Every request from the confirmation on is lost, until the refresh after it.
  rig_.sim->DropNextIncoming(1000000);
  rig_.Station().DeleteSelected(0, 0);
  rig_.sim->DropNextIncoming(0);
  EXPECT_EQ(rig_.Messages().back(), kDeleteFailed);
  rig_.Station().RefreshChannel();
  EXPECT_EQ(StripKeys(), (std::vector<int>{0, 4, 16}));
}

// Quick: forgets the media and keeps the Bad marks. Either format locks the window without
// a Cancel and lets it repaint between blocks.
TEST_F(ChannelMaintenance, QuickFormatForgetsTheMedia) {
  StartOn(0);
  PlantThreeMedia(0);
  std::vector<ControlStates> during;
  rig_.Script().SetPumpHook([&](std::int64_t) {
    if (during.empty()) during.push_back(rig_.Station().Controls());
  });
  rig_.Script().QueueNo();
  rig_.Station().Format(true);
  EXPECT_EQ(StripKeys(), (std::vector<int>{0, 4, 16})) << "No formats nothing";
  rig_.Script().QueueYes();
  rig_.Station().Format(true);
  EXPECT_EQ(rig_.Questions().back(), "Are you shure to format channel?");
  EXPECT_TRUE(StripKeys().empty());
  EXPECT_EQ(rig_.Script().PumpCount(), 4096);
  ASSERT_EQ(during.size(), 1u);
  EXPECT_FALSE(during[0].CancelVisible);
  EXPECT_FALSE(during[0].WriteEnabled);
  EXPECT_FALSE(during[0].ChannelChoiceVisible);
  EXPECT_TRUE(rig_.Station().CanClose());
}

class ChannelWithBadBlock : public ChannelMaintenance {
 protected:
  ChannelWithBadBlock()
      : ChannelMaintenance([](devsim::DeviceConfig& c) { c.faults.badBlocks.push_back({3, 100}); }) {}
};

// "Clip 2": chips 2 and 3; a block that refuses to erase on chip 3 shows blue.
TEST_F(ChannelWithBadBlock, FullFormatMarksTheBadBlock) {
  StartOn(1);
  rig_.Script().QueueYes();
  rig_.Station().Format(false);
  EXPECT_EQ(rig_.Messages(), std::vector<std::string>{std::string(kNeedFormat)}) << "only the start's";
  EXPECT_TRUE(rig_.Flash().Fat().Formatted());
  EXPECT_TRUE(rig_.Flash().Fat().BlockMap()[100].Bad());
  EXPECT_EQ(SquareInside(rig_.Station().BlockMap(), 100), BlockMapColour::kBad);
  EXPECT_EQ(SquareInside(rig_.Station().BlockMap(), 2), BlockMapColour::kSystem);
  EXPECT_EQ(SquareInside(rig_.Station().BlockMap(), 101), BlockMapColour::kFree);
}

class ChannelWithDeadChip : public ChannelMaintenance {
 protected:
  ChannelWithDeadChip()
      : ChannelMaintenance([](devsim::DeviceConfig& c) {
          c.nandIds.assign(11, devsim::kDefaultNandId);
          c.nandIds[1] = {0xFF, 0xFF, 0xFF, 0xFF};
        }) {}
};

// A chip that does not identify itself is reported at the refresh, and nothing is written
// to its channel.
TEST_F(ChannelWithDeadChip, IsReportedAndNotWrittenTo) {
  StartOn(0);
  const std::string report =
      "Flash chip 1 of Clip 1 is missing or does not answer. Nothing will be written to this channel.";
  ASSERT_FALSE(rig_.Messages().empty());
  EXPECT_EQ(rig_.Messages().back(), report);
  EXPECT_EQ(rig_.Station().AbsentChips(), std::vector<int>{1});
  EXPECT_EQ(rig_.Station().BlockMapTitle(), "Clip 1  4B04882C, FFFFFFFF");
  const auto messages = rig_.Messages().size();
  const auto writes = rig_.sim->GetCounters().writes;
  rig_.Station().Write(false);
  rig_.Script().QueueYes();
  rig_.Station().Format(false);
  EXPECT_TRUE(rig_.Script().TextPrompts().empty());
  EXPECT_EQ(rig_.Messages().size(), messages + 2);
  EXPECT_LT(rig_.sim->GetCounters().writes - writes, 20u) << "only the chips' identification was read again";
  EXPECT_TRUE(rig_.sim->ProgrammedRows(0).empty());
}


class OlderGenerationDevice : public ChannelMaintenance {
 protected:
  OlderGenerationDevice() : ChannelMaintenance([](devsim::DeviceConfig& c) { c.generation = wire::Generation::HD; }) {}
};

// A device with twelve chips is the older generation's: the refresh names it once and
// shows no table; Write, Delete and Format each refuse it with that name, sending nothing.
TEST_F(OlderGenerationDevice, IsNamedAndNeverWrittenOrFormatted) {
  const std::string named(plus::StationText::kOtherGeneration);
  StartOn(0);
  EXPECT_TRUE(rig_.Station().OtherGeneration());
  EXPECT_EQ(rig_.Messages(), std::vector<std::string>{named});
  EXPECT_TRUE(rig_.Station().Strip().empty());
  const FlashImage before = rig_.Image(0);
  EXPECT_EQ(rig_.Station().Write(false).result, platform::Result::OtherGeneration);
  rig_.Script().QueueYes();
  EXPECT_EQ(rig_.Station().Format(false).result, platform::Result::OtherGeneration);
  rig_.Script().QueueYes();
  EXPECT_EQ(rig_.Station().Format(true).result, platform::Result::OtherGeneration);
  EXPECT_TRUE(rig_.Script().TextPrompts().empty());
  EXPECT_EQ(rig_.Messages(), (std::vector<std::string>{named, named, named, named}));
  EXPECT_TRUE(rig_.Image(0) == before);
}

}  // namespace
}  // namespace zantor::plus::stationtest
