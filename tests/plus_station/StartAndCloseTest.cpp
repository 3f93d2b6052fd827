// Start-up, close, channel and page of the station with its settings file.
#include <gtest/gtest.h>

#include "StationRig.h"

namespace zantor::plus::stationtest {
namespace {

// The rig writes only "itf_ip.ini", so the station's own settings file is still absent and the
// bounds, page and channel expected below are defaults, not stored values.
TEST(StationStart, FirstStartWithoutSettings) {
  StationRig rig;
  ASSERT_FALSE(std::filesystem::exists(rig.home.SettingsDir() / "Zantor_Plus.ini"));
  rig.Station().Start();
  EXPECT_EQ(rig.Station().InitialBounds(), (FormBounds{20, 20, 1024, 768}));
  EXPECT_EQ(rig.Station().Page(), StationPage::Avi);
  EXPECT_EQ(rig.Station().Channel(), 0);
  EXPECT_EQ(rig.Station().LayerMode(), 0);
  EXPECT_EQ(rig.Station().ContinueFrame(), -1);
  EXPECT_EQ(rig.Station().Title(), "Zantor_Plus v1.0 - " + rig.endpoint.deviceAddress);
  EXPECT_EQ(rig.Script().Title(), rig.Station().Title());
  EXPECT_TRUE(rig.Station().WorkDir().empty());
  // Nothing has called FormatChannel here, so Start finds no table on channel 0 and says so.
  // Comparing the whole list also fails the test on a second or different message.
  EXPECT_EQ(rig.Messages(), std::vector<std::string>{"Need to format the channel."}) << "a new device's channel";
  EXPECT_EQ(PlusSettings().Channel(), 0);
  EXPECT_TRUE(rig.Station().Controls().LoopVisible);
  EXPECT_FALSE(rig.Station().Controls().CutPointVisible);
}

// One start-up case: `stored` goes into the settings, while `channel` and `layerMode` are what the
// station must report after Start. For example, a stored 9 must come back as channel 3 with layer
// mode 1.
struct StoredChannel {
  const char* name;
  int stored;
  int channel;  // -1: none selected
  int layerMode;
};

class StartOnStoredChannel : public ::testing::TestWithParam<StoredChannel> {};

TEST_P(StartOnStoredChannel, SelectsItsLayerMode) {
  StationRig rig;
  // Must come after the rig, whose settings home holds the file, and before Start, which reads it.
  PlusSettings().SetChannel(GetParam().stored);
  rig.Station().Start();
  EXPECT_EQ(rig.Station().Channel(), GetParam().channel);
  EXPECT_EQ(rig.Station().LayerMode(), GetParam().layerMode);
  const ControlStates c = rig.Station().Controls();
  // The controls build up with the layer mode: 0 shows the loop choice, 1 shows alpha instead, and
  // 2 shows alpha plus the wipe and the third AVI panel.
  EXPECT_EQ(c.OpenWipeVisible, GetParam().layerMode == 2);
  EXPECT_EQ(c.OpenAlphaVisible, GetParam().layerMode >= 1);
  EXPECT_EQ(c.AviPanelVisible[2], GetParam().layerMode == 2);
  EXPECT_EQ(c.LoopVisible, GetParam().layerMode == 0);
  // A channel below 0 reads nothing from the device.
  EXPECT_EQ(rig.sim->GetCounters().received == 0, GetParam().channel < 0);
}

// The two ends behave differently: 9 is pulled down to channel 3, but -1 is not raised to 0 and
// leaves no channel selected.
INSTANTIATE_TEST_SUITE_P(Settings, StartOnStoredChannel,
                         ::testing::Values(StoredChannel{"Clip2", 1, 1, 0}, StoredChannel{"SuperWipe", 2, 2, 2},
                                           StoredChannel{"Logo", 3, 3, 1}, StoredChannel{"AboveThree", 9, 3, 1},
                                           StoredChannel{"BelowZero", -1, -1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Sections and keys of the settings file match without case; what is missing has its default.
TEST(StationStart, ReadsItsSettingsWithoutCase) {
  StationRig rig;
  platform::IniFile ini("Zantor_Plus.ini");
  ini.WriteInteger("FORM", "left", 300);
  ini.WriteInteger("form", "WIDTH", 1300);
  ini.WriteInteger("Form", "tabindex", 1);
  ini.WriteString("file", "workdir", (rig.home.Root() / "media").string());
  rig.Station().Start();
  // Only left and width were written, so top 20 and height 768 are the defaults; the stored tab
  // index 1 selects the TGA page.
  EXPECT_EQ(rig.Station().InitialBounds(), (FormBounds{300, 20, 1300, 768}));
  EXPECT_EQ(rig.Station().Page(), StationPage::Tga);
  EXPECT_EQ(rig.Station().WorkDir(), rig.home.Root() / "media");
}

// Closing is refused while a write runs; afterwards the close stores bounds and WorkDir.
TEST(StationClose, StoresBoundsAndWorkDir) {
  StationRig rig;
  rig.Station().Start();
  EXPECT_TRUE(rig.Station().CanClose());
  // The answer has to be queued before the chooser opens. The file is never created, yet its path
  // and folder are still stored.
  rig.Script().QueuePath(rig.home.Root() / "clips" / "missing.avi");
  rig.Station().ChooseAviFile(SourceSlot::Fill);
  rig.Station().Close({40, 50, 1280, 900});
  PlusSettings settings;
  EXPECT_EQ(settings.Bounds(), (FormBounds{40, 50, 1280, 900}));
  EXPECT_EQ(settings.WorkDir(), rig.home.Root() / "clips");
  EXPECT_EQ(settings.SourcePath(SourceSlot::Fill), rig.home.Root() / "clips" / "missing.avi");
  // Close drops the flash object, so the rig's Flash(), which dereferences this pointer, must not
  // be used from here on.
  EXPECT_EQ(rig.Station().Flash(), nullptr);
}

TEST(StationChannel, ChangeAndPageAreStored) {
  StationRig rig;
  rig.Station().Start();
  rig.Station().SelectChannel(2);
  EXPECT_EQ(PlusSettings().Channel(), 2);
  EXPECT_EQ(rig.Station().LayerMode(), 2);
  EXPECT_FALSE(rig.Station().Controls().LoopVisible);
  EXPECT_EQ(rig.Station().BlockMapTitle(), "SuperWipe  4B04882C, 4B04882C, 4B04882C, 4B04882C");
  // A lower bound, because the rig attaches its observer before Start and notifications from
  // start-up are counted too.
  EXPECT_GE(rig.views.Count(StationView::Channel), 2);

  // Channel 2 stays selected across the page change, so layer mode 2 still shows the third image,
  // now on the TGA page.
  rig.Station().SelectPage(StationPage::Tga);
  EXPECT_EQ(PlusSettings().TabIndex(), 1);
  EXPECT_TRUE(rig.Station().Controls().CutPointVisible);
  EXPECT_TRUE(rig.Station().Controls().TgaImageVisible[2]);
  EXPECT_FALSE(rig.Station().Controls().AviPanelVisible[0]);
  EXPECT_FALSE(rig.Station().Controls().OpenWipeVisible) << "the wipe is opened on the AVI page only";
  rig.Station().SelectPage(StationPage::Avi);
  EXPECT_EQ(PlusSettings().TabIndex(), 0);
  EXPECT_EQ(rig.Station().TrackBar().Position, 0);
}

TEST(PanelGeometry, SixteenByNinePanels) {
  // The numbers fit three panels with four gaps of 5: (1000 - 20) / 3 gives 326 rounded down, and
  // 326 * 9 / 16 gives 183. The left edges are then 5, 336 and 667, and the last panel ends at
  // 993, inside the tab.
  const PanelGeometry g = PanelGeometry::ForTabWidth(1000);
  EXPECT_EQ(g.PanelWidth, 326);
  EXPECT_EQ(g.PanelHeight, 183);
  EXPECT_EQ(g.InfoHeight, 61);
  EXPECT_EQ(g.PageControlHeight, 183 + 61 + 40);
  EXPECT_EQ(g.PanelLeft(SourceSlot::Fill), 5);
  EXPECT_EQ(g.PanelLeft(SourceSlot::Alpha), 326 + 10);
  EXPECT_EQ(g.PanelLeft(SourceSlot::Wipe), 2 * 326 + 15);
}

}  // namespace
}  // namespace zantor::plus::stationtest
