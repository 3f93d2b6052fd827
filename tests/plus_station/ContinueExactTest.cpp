// Continue is exact: a write stopped by a cancel or by the device losing its power after
// request N (during the frames and during the table save), then continued, leaves the
// channel's pages, table and thumbnails byte for byte as an uninterrupted write does. For
// an AVI "Clip 1" with sound and a TGA "SuperWipe" with its cut point and sound.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "StationRig.h"

namespace zantor::plus::stationtest {
namespace {

enum class Source { AviClip1, TgaSuperWipe };

constexpr std::string_view kMedia = "4";
constexpr int kMediaIndex = 3;
constexpr int kCutFrame = 2;

struct Sources {
  Sources() {
    avi = testing::MakeAvi(dir.Path(), "clip.avi", 9, true);
    otherAvi = testing::MakeAvi(dir.Path(), "other.avi", 6, true);
    folder = dir.Path() / "sequence";
    std::filesystem::create_directories(folder);
    const char* colours[] = {"rgba(200,40,90,1.0)", "rgba(30,160,220,0.4)", "rgba(90,90,10,0.8)", "rgba(0,250,120,0.1)"};
    for (int i = 0; i < 4; ++i)
      tgaMade = testing::MakeTga(folder / ("img00" + std::to_string(i) + ".tga"), colours[i], 96, 54) && (i == 0 || tgaMade);
    // No dither: the same sound in every run.
    wavMade = testing::RunTool("sox -D -n -r 48000 -b 16 -c 2 " + testing::Quoted(folder / "sound.wav") +
                               " synth 0.2 sine 440 sine 660");
  }
  testing::TempDir dir;
  std::filesystem::path avi;
  std::filesystem::path otherAvi;  // another host's clip
  std::filesystem::path folder;
  bool tgaMade = false;
  bool wavMade = false;
};

int ChannelOf(Source source) { return source == Source::AviClip1 ? 0 : 2; }

// A started station on the source's channel, formatted, with the source opened.
void Prepare(StationRig& rig, const Sources& sources, Source source) {
  PlusSettings settings;
  settings.SetChannel(ChannelOf(source));
  if (source == Source::AviClip1) {
    settings.SetSourcePath(SourceSlot::Fill, sources.avi);
  } else {
    settings.SetWorkDir(sources.folder / "");
    settings.SetTabIndex(1);
  }
  rig.Station().Start();
  rig.FormatChannel(ChannelOf(source));
  rig.Station().RefreshChannel();
  if (source == Source::TgaSuperWipe) {
    ASSERT_EQ(rig.Station().TrackBar().Maximum, 3);
    rig.Station().SetFramePosition(kCutFrame);
    rig.Station().SetCutPoint();
    ASSERT_EQ(rig.Station().TgaProc()->CutFrame(), kCutFrame);
  }
}

// What an uninterrupted write leaves, and the device's request count at each of its
// frames and when the window unlocked (after the table save).
struct Reference {
  FlashImage image;
  std::vector<std::uint64_t> requestsAtFrame;
  std::uint64_t writesAtLastFrame = 0;  // write requests carried out, from the write's start
  std::uint64_t writesAtUnlock = 0;
};

struct UnlockWatch final : StationObserver {
  std::function<void()> onUnlock;
  PlusStation* station = nullptr;
  void Changed(StationView view) override {
    if (view == StationView::Lock && !station->Busy() && onUnlock) onUnlock();
  }
};

class ContinueExact : public ::testing::Test {
 protected:
  // One set of sources for both suites: the references are made from them once.
  static void SetUpTestSuite() {
    if (!sources_) sources_ = std::make_unique<Sources>();
  }

  static const Reference& ReferenceOf(Source source) {
    auto it = references_.find(source);
    if (it != references_.end()) return it->second;
    Reference ref;
    StationRig rig;
    Prepare(rig, *sources_, source);
    const std::uint64_t start = rig.sim->GetCounters().received;
    const std::uint64_t writesAtStart = rig.sim->GetCounters().writes;
    rig.Script().SetPumpHook([&](std::int64_t) {
      ref.requestsAtFrame.push_back(rig.sim->GetCounters().received - start);
      ref.writesAtLastFrame = rig.sim->GetCounters().writes - writesAtStart;
    });
    UnlockWatch watch;
    watch.station = &rig.Station();
    watch.onUnlock = [&] { ref.writesAtUnlock = rig.sim->GetCounters().writes - writesAtStart; };
    rig.Station().SetObserver(&watch);
    rig.Script().QueueText(std::string(kMedia));
    rig.Station().Write(false);
    EXPECT_TRUE(rig.Flash().Fat().IsStored(kMediaIndex));
    ref.image = rig.Image(ChannelOf(source));
    return references_.emplace(source, std::move(ref)).first->second;
  }

  // Writes with the interruption armed, then continues (Yes, or the same number when the
  // write stopped before its first block was reached) and compares.
  void InterruptAndContinue(Source source, const std::function<void(StationRig&)>& arm, bool powerCut) {
    ASSERT_TRUE(sources_->tgaMade && sources_->wavMade && !sources_->avi.empty());
    const Reference& ref = ReferenceOf(source);
    StationRig rig;
    Prepare(rig, *sources_, source);
    arm(rig);
    rig.Script().QueueText(std::string(kMedia));
    const platform::Outcome stopped = rig.Station().Write(false);
    ASSERT_FALSE(stopped.Done());
    // The window's message, then its cause on the second line.
    ASSERT_EQ(rig.Messages().back().rfind("Some error occured while writing, try again.\n", 0), 0u) << rig.Messages().back();
    if (powerCut) {
      rig.sim->SetPowerCutAfter(0);
      rig.sim->RestorePower();
    }
    rig.Script().ClearCancel();
    const ContinueState recorded = PlusSettings().Continue();
    EXPECT_EQ(recorded.Channel, ChannelOf(source));
    EXPECT_EQ(recorded.Clip, kMediaIndex);
    if (recorded.Frame >= 0) {
      EXPECT_EQ(recorded.Frame % 3, 0);
      rig.Script().QueueYes();
    } else {
      rig.Script().QueueText(std::string(kMedia));
    }
    const auto messages = rig.Messages().size();
    rig.Station().Write(false);
    EXPECT_EQ(rig.Messages().size(), messages) << rig.Messages().back();
    EXPECT_EQ(PlusSettings().Continue().Frame, -1);
    EXPECT_EQ(FirstDifference(ref.image, rig.Image(ChannelOf(source))), "");
    EXPECT_TRUE(rig.Flash().Fat().IsStored(kMediaIndex));
  }

  static inline std::unique_ptr<Sources> sources_;
  static inline std::map<Source, Reference> references_;
};

struct CutCase {
  const char* name;
  Source source;
  // Where the power fails: within frame `frame` (its callback's request count plus
  // `extra`), or at `tableShare` of the table save when frame is -1.
  int frame;
  double tableShare;
};

class PowerCut : public ContinueExact, public ::testing::WithParamInterface<CutCase> {};

TEST_P(PowerCut, ContinuedWriteMatchesAnUninterruptedOne) {
  const CutCase c = GetParam();
  const Reference& ref = ReferenceOf(c.source);
  ASSERT_GT(ref.requestsAtFrame.size(), 4u);
  // Armed at the frame's callback, and in the table save counted in writes the device
  // carried out: resends on a busy machine must not move the cut out of the part it is
  // meant for (past the table save, into the check that reads the table back).
  const bool inTable = c.frame < 0;
  const std::size_t pump = inTable ? ref.requestsAtFrame.size() - 1 : static_cast<std::size_t>(c.frame);
  const std::uint64_t after =
      inTable ? std::max<std::uint64_t>(
                    1, static_cast<std::uint64_t>(c.tableShare *
                                                  static_cast<double>(ref.writesAtUnlock - ref.writesAtLastFrame)))
              : (ref.requestsAtFrame[pump + 1] - ref.requestsAtFrame[pump]) / 2;
  InterruptAndContinue(
      c.source,
      [pump, after, inTable](StationRig& rig) {
        auto pumps = std::make_shared<std::size_t>(0);
        rig.Script().SetPumpHook([&rig, pumps, pump, after, inTable](std::int64_t) {
          if ((*pumps)++ != pump) return;
          if (inTable) rig.sim->SetPowerCutAfterWrites(after);
          else rig.sim->SetPowerCutAfter(after);
        });
      },
      true);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, PowerCut,
    ::testing::Values(CutCase{"AviInFirstFrame", Source::AviClip1, 0, 0},
                      CutCase{"AviInTableSaveDirectory", Source::AviClip1, -1, 0.03}, CutCase{"AviInFrame4", Source::AviClip1, 4, 0},
                      CutCase{"AviInFrame7", Source::AviClip1, 7, 0},
                      CutCase{"AviEarlyInTableSave", Source::AviClip1, -1, 0.2},
                      CutCase{"AviLateInTableSave", Source::AviClip1, -1, 0.8},
                      CutCase{"TgaInFrame1", Source::TgaSuperWipe, 1, 0},
                      CutCase{"TgaInFrame5", Source::TgaSuperWipe, 5, 0},
                      CutCase{"TgaInTableSave", Source::TgaSuperWipe, -1, 0.6}),
    [](const auto& info) { return std::string(info.param.name); });

struct CancelCase {
  const char* name;
  Source source;
  int pumps;  // the cancel comes with frame pumps - 1
};

class CancelAt : public ContinueExact, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelAt, ContinuedWriteMatchesAnUninterruptedOne) {
  const int pumps = GetParam().pumps;
  InterruptAndContinue(GetParam().source, [pumps](StationRig& rig) { rig.Script().CancelAfterPumps(pumps); }, false);
}

INSTANTIATE_TEST_SUITE_P(Writes, CancelAt,
                         ::testing::Values(CancelCase{"AviFrame7", Source::AviClip1, 8},
                                           CancelCase{"AviFrame3", Source::AviClip1, 4},
                                           CancelCase{"TgaFrame4", Source::TgaSuperWipe, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

// A write killed after its table save, before its continue record was cleared: the
// channel lists the clip whole, and the record still names it. The continue (stopped by
// the person while it runs, should it run) must leave the listed clip as it is, say the
// write is done and clear the record.
struct LeftBehindCase {
  const char* name;
  Source source;
  bool raw;           // the AVI written through a raw file made from it
  int recordedFrame;  // the last block boundary the killed write recorded
  int cancelPumps;    // the cancel comes with frame cancelPumps - 1 of the continue
};

class RecordLeftBehind : public ContinueExact, public ::testing::WithParamInterface<LeftBehindCase> {};

TEST_P(RecordLeftBehind, ContinueLeavesTheListedClipAndIsDone) {
  const LeftBehindCase c = GetParam();
  ASSERT_TRUE(sources_->tgaMade && sources_->wavMade && !sources_->avi.empty());
  StationRig rig;
  Prepare(rig, *sources_, c.source);
  const auto raw = sources_->dir.Path() / "clip.raw";
  if (c.raw) {
    rig.Script().QueuePath(raw);
    ASSERT_TRUE(rig.Station().MakeRawFile().Done());
    rig.Script().QueuePath(raw);
  }
  rig.Script().QueueText(std::string(kMedia));
  ASSERT_TRUE(rig.Station().Write(c.raw).Done());
  const FlashImage written = rig.Image(ChannelOf(c.source));
  // Channel, media, source, first page and sources stay on file after a write; only the
  // frame is cleared, and the kill came before that.
  PlusSettings().SetContinueFrame(c.recordedFrame);

  rig.Script().CancelAfterPumps(c.cancelPumps);
  rig.Script().QueueYes();
  if (c.raw) rig.Script().QueuePath(raw);
  const auto messages = rig.Messages().size();
  const platform::Outcome outcome = rig.Station().Write(c.raw);
  EXPECT_TRUE(outcome.Done()) << platform::ResultName(outcome.result);
  EXPECT_EQ(rig.Messages().size(), messages) << rig.Messages().back();
  EXPECT_EQ(PlusSettings().Continue().Frame, -1);
  EXPECT_EQ(FirstDifference(written, rig.Image(ChannelOf(c.source))), "");
  ASSERT_TRUE(rig.Flash().Fat().IsStored(kMediaIndex));
  EXPECT_EQ(outcome.frames, rig.Flash().Fat().Directory()[kMediaIndex].Frames());
}

INSTANTIATE_TEST_SUITE_P(Writes, RecordLeftBehind,
                         ::testing::Values(LeftBehindCase{"AviFromFrame0", Source::AviClip1, false, 0, 2},
                                           LeftBehindCase{"AviFromFrame6", Source::AviClip1, false, 6, 8},
                                           LeftBehindCase{"RawFromFrame0", Source::AviClip1, true, 0, 2},
                                           LeftBehindCase{"TgaFromFrame3", Source::TgaSuperWipe, false, 3, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

// The channel changed behind the station's back between the stop and the continue: the
// station closed, another host wrote on the channel or formatted it, the station started
// again and was told to continue. The replayed allocation no longer lands on the stopped
// write's frames, so the clip is written anew under its number, and the channel ends as
// if nothing had been interrupted: the other host's work, then the clip written whole.
// OtherClipUnderItsNumber: the other host's clip takes the stopped write's number, and
// with it the first page the stopped write began at; the continue must replace that clip
// (it is listed), never write the rest of its frames into it.
enum class Meanwhile { OtherClipWritten, OtherClipUnderItsNumber, ChannelFormatted, Nothing };

struct ChangeCase {
  const char* name;
  bool clipBefore;     // "9" is on the channel before the write of "4"
  Meanwhile meanwhile;
  bool olderSettings;  // the continue state carries no first page
  bool stationOpen = false;  // the station stays open meanwhile: the device's pages change under it
};

class ChangedBehindTheStation : public ContinueExact, public ::testing::WithParamInterface<ChangeCase> {
 protected:
  static constexpr std::string_view kOtherMedia = "9";

  // A station of another host on the same device: its own settings file.
  static void OtherHost(StationRig& rig, Meanwhile what) {
    if (what == Meanwhile::Nothing) return;
    StationOptions options = rig.options;
    options.SettingsFile = "other_host.ini";
    PlusSettings settings(options.SettingsFile);
    const bool sameNumber = what == Meanwhile::OtherClipUnderItsNumber;
    settings.SetSourcePath(SourceSlot::Fill, sameNumber ? sources_->otherAvi : sources_->avi);
    PromptRecorder person;
    PlusStation other(person, options);
    other.Start();
    if (what == Meanwhile::OtherClipWritten || sameNumber) {
      person.script.QueueText(std::string(sameNumber ? kMedia : kOtherMedia));
      other.Write(false);
    } else {
      person.script.QueueYes();
      other.Format(false);
    }
    EXPECT_TRUE(person.script.Messages().empty()) << person.script.Messages().back();
    other.Close({});
  }

  // The station closes (its socket with it: one host port), the other host works, the
  // station starts again.
  static void Meantime(StationRig& rig, Meanwhile what) {
    rig.station->Close({});
    rig.station.reset();
    OtherHost(rig, what);
    rig.station = std::make_unique<PlusStation>(rig.person, rig.options);
    rig.station->Start();
  }

  static void WriteNew(StationRig& rig, std::string_view media) {
    rig.Script().QueueText(std::string(media));
    rig.Station().Write(false);
  }
};

TEST_P(ChangedBehindTheStation, ContinueWritesAnewAndMatchesAnUninterruptedWrite) {
  const ChangeCase c = GetParam();
  ASSERT_FALSE(sources_->avi.empty());
  // The same steps without the interruption.
  StationRig reference;
  Prepare(reference, *sources_, Source::AviClip1);  // says the channel needs a format, then formats it
  const auto said = reference.Messages().size();
  if (c.clipBefore) WriteNew(reference, kOtherMedia);
  Meantime(reference, c.meanwhile);
  const FlashImage otherHostLeft = reference.Image(0);
  if (c.meanwhile == Meanwhile::OtherClipUnderItsNumber) reference.Script().QueueYes();  // replace it
  WriteNew(reference, kMedia);
  ASSERT_EQ(reference.Messages().size(), said) << reference.Messages().back();
  const FlashImage expected = reference.Image(0);

  StationRig rig;
  Prepare(rig, *sources_, Source::AviClip1);
  if (c.clipBefore) WriteNew(rig, kOtherMedia);
  rig.Script().CancelAfterPumps(8);  // the cancel comes with frame 7
  WriteNew(rig, kMedia);
  rig.Script().ClearCancel();
  ASSERT_EQ(PlusSettings().Continue().Frame, 6);
  // Where the stopped clip begins: behind "9" when that was there.
  ASSERT_EQ(PlusSettings().ContinueFirstPage(), std::optional<std::uint32_t>(c.clipBefore ? 256u * 6 : 256u * 3));
  if (c.olderSettings) {
    ASSERT_TRUE(platform::IniFile(PlusSettings::kFileName).DeleteKey("Continue", "FirstPage"));
  }
  if (c.stationOpen) {
    // The pages the other host leaves, put on the device under the station's feet (its
    // own link would take the other host's replies).
    for (const auto& [at, bytes] : otherHostLeft) rig.sim->PokePage(at.first, at.second, bytes);
    ASSERT_EQ(FirstDifference(otherHostLeft, rig.Image(0)), "");
  } else {
    Meantime(rig, c.meanwhile);
  }
  rig.Script().QueueYes();
  const auto messages = rig.Messages().size();
  rig.Station().Write(false);
  EXPECT_EQ(rig.Messages().size(), messages) << rig.Messages().back();
  EXPECT_EQ(PlusSettings().Continue().Frame, -1);
  EXPECT_TRUE(rig.Flash().Fat().IsStored(kMediaIndex));
  EXPECT_EQ(FirstDifference(expected, rig.Image(0)), "");
}

INSTANTIATE_TEST_SUITE_P(
    Continues, ChangedBehindTheStation,
    ::testing::Values(ChangeCase{"OtherClipWritten", false, Meanwhile::OtherClipWritten, false},
                      ChangeCase{"OtherClipWrittenWhileOpen", false, Meanwhile::OtherClipWritten, false, true},
                      ChangeCase{"OtherClipUnderItsNumber", false, Meanwhile::OtherClipUnderItsNumber, false},
                      ChangeCase{"ChannelFormatted", true, Meanwhile::ChannelFormatted, false},
                      ChangeCase{"NothingChanged", true, Meanwhile::Nothing, false},
                      ChangeCase{"NothingChangedOlderSettings", true, Meanwhile::Nothing, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zantor::plus::stationtest
