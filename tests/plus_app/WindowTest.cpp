// The Zantor_Plus window on the simulated device: first start and what it remembers, the
// channel choice and what it shows, sources on both pages, writing with the window locked,
// cancel and continue, the strip's clicks and popup, delete and format, the link indicator
// and the previews after a resize.
#include <gtest/gtest.h>

#include <fstream>

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QRegularExpression>
#include <QProgressBar>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>
#include <QToolButton>

#include "WindowRig.h"
#include "gui/BlockMapView.h"
#include "gui/ClipStripView.h"
#include "gui/Notice.h"
#include "plus_app/Pictures.h"
#include "plus_pipeline/PipelineFixtures.h"
#include "plus_station/ChannelPictures.h"
#include "plus_station/PlusSettings.h"

namespace zantor::plusapp::windowtest {
namespace {


// Opens the program's main form against a simulated device and acts as its operator: it clicks
// buttons, triggers menu actions and resizes the window, then reads the result back from widgets,
// stored settings and the device's cue log. A test stores the settings it needs before the rig
// opens the form, because the start reads them. Answers to dialogs are queued before the click
// that raises the dialog, since that click returns only after the dialog is answered. Pictures,
// link state and layout arrive later through the event loop, so checks on them wait for a
// condition instead of reading once.
constexpr std::string_view kNeedFormat = "Need to format the channel.";
constexpr std::string_view kWriteFailed = "Some error occured while writing, try again.";
constexpr std::string_view kContinueQuestion = "Continue writing or press 'No' to write new clip";
constexpr std::string_view kConfirmDelete = "Are you shure to delete clip?";
constexpr std::string_view kConfirmFormat = "Are you shure to format channel?";
// The colours carry a full alpha byte because QImage::pixel returns it too, and the map colours
// are compared as whole values.
constexpr QRgb kLime = 0xFF00FF00;
constexpr QRgb kRed = 0xFFFF0000;

using plus::PlusSettings;
using plus::SourceSlot;

// The source files belong to the suite and are shared by its tests, while googletest builds a new
// fixture, and so a new rig_, for each test. What a test does to the window or the device
// therefore stays within it.
class PlusWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { dir_ = std::make_unique<zantor::testing::TempDir>(); }
  static void TearDownTestSuite() {
    dir_.reset();
    // The paths are static and outlive dir_. Left filled, they would make Made() hand out files of
    // the directory just given up when the suite runs again in the same process, as with
    // --gtest_repeat.
    for (auto* path : {&shortAvi_, &longAvi_, &tgaFrame_, &wideFrame_}) path->clear();
  }

  // Sources, made on first use (CTest runs every case in a process of its own).
  // One picture with sound (a looping clip of four frames once written), and nine.
  static const std::filesystem::path& ShortAvi() {
    return Made(shortAvi_, [] { return zantor::testing::MakeAvi(dir_->Path(), "short.avi", 1, true); });
  }
  static const std::filesystem::path& LongAvi() {
    return Made(longAvi_, [] { return zantor::testing::MakeAvi(dir_->Path(), "long.avi", 9, true); });
  }
  // Three 32-bit frames; the path of the first.
  static const std::filesystem::path& TgaFrame() {
    return Made(tgaFrame_, [] {
      const auto tga = dir_->Path() / "sequence";
      std::filesystem::create_directories(tga);
      // The middle frame has its own colour, so a step from frame 0 to frame 1 can be seen in a
      // single pixel. A failed frame gives an empty path, which Made() reports.
      for (int i = 0; i < 3; ++i)
        if (!zantor::testing::MakeTga(tga / ("frame" + std::to_string(i) + ".tga"), i == 1 ? "#3080c0" : "#c08030"))
          return std::filesystem::path{};
      return tga / "frame0.tga";
    });
  }
  // One frame four times as wide as high, its left half red and its right half blue.
  static const std::filesystem::path& WideFrame() {
    return Made(wideFrame_, [] {
      const auto wide = dir_->Path() / "wide";
      std::filesystem::create_directories(wide);
      const auto frame = wide / "wide0.tga";
      // Two 64x32 halves joined side by side give 128x32, the 4:1 shape the resize test needs:
      // scaled to the height of an ordinary picture box it is wider than the box and has to be
      // cut.
      const bool made = zantor::testing::RunTool("convert -size 64x32 xc:red -size 64x32 xc:blue +append -alpha set "
                                                 "-type TrueColorAlpha -orient TopLeft " + zantor::testing::Quoted(frame));
      return made ? frame : std::filesystem::path{};
    });
  }
  // Caches by reference: an empty path means not made yet, so make runs once and later calls
  // return the stored path. After a failure the path stays empty and the next call tries again.
  // The check is EXPECT because ASSERT cannot leave a function that returns a value; the caller
  // goes on with an empty path.
  template <class Make>
  static const std::filesystem::path& Made(std::filesystem::path& path, Make make) {
    if (path.empty()) path = make();
    EXPECT_FALSE(path.empty()) << "a source could not be made";
    return path;
  }

  // Stored settings for the next start: channel and fill source.
  static void Prepare(int channel, const std::filesystem::path& fill = {}) {
    PlusSettings settings;
    settings.SetChannel(channel);
    if (!fill.empty()) settings.SetSourcePath(SourceSlot::Fill, fill);
  }
  QToolButton* Button(const char* name) { return rig_.Get<QToolButton>(name); }
  QAction* Action(const char* name) { return rig_.Get<QAction>(name); }
  int StripCount() { return rig_.form->StripView().Strip().Count(); }
  // Maps a position in the strip, counted from 0, to a point 40 pixels inside that entry. The
  // position is not the clip's key: with clips 0 and 4 stored, clip 4 stands at position 1.
  QPoint EntryPoint(int position) {
    return {strip::TScrollBase::kMargin + position * strip::TScrollBase::kStripEntryWidth + 40, 40};
  }
  void ClickStrip(Qt::MouseButton button, int position) {
    QTest::mouseClick(rig_.form->StripView().PaintBox(), button, Qt::NoModifier, EntryPoint(position));
  }
  // Samples the centre of the block's face, because the face is only part of its cell and a point
  // near the cell's border could hit the gap between squares.
  QRgb MapSquare(int block) {
    auto* map = rig_.Get<gui::BlockMapView>("FatImage");
    return map->Picture().pixel(map->Grid().Face(block).center());
  }

  static inline std::unique_ptr<zantor::testing::TempDir> dir_;
  static inline std::filesystem::path shortAvi_, longAvi_, tgaFrame_, wideFrame_;
  WindowRig rig_;
};

TEST_F(PlusWindow, FirstStartWithoutSettingsThenRemembersPlacePageAndChannel) {
  TMainForm& form = rig_.Open();
  EXPECT_EQ(form.pos(), QPoint(20, 20));
  EXPECT_EQ(form.size(), QSize(1024, 768));
  EXPECT_EQ(rig_.Get<QTabWidget>("PageControl")->currentIndex(), 0);
  EXPECT_TRUE(rig_.Get<QRadioButton>("ChnlRadio0")->isChecked());
  EXPECT_TRUE(Action("MenuItem_Clip1")->isChecked());
  EXPECT_EQ(form.windowTitle().toStdString(), "Zantor_Plus v1.0 - " + rig_.endpoint.deviceAddress);
  // Comparing the whole list also proves that nothing else was said: the new device holds no table
  // on the chosen channel, so the start gives this one message.
  EXPECT_EQ(rig_.dialogs.messages, std::vector<std::string>{std::string(kNeedFormat)});
  EXPECT_TRUE(rig_.Get<QCheckBox>("LoopCheckBox")->isChecked());
  EXPECT_FALSE(rig_.Get<QProgressBar>("ProgressBar1")->isTextVisible());

  // Page, then channel from the Channels menu; both are stored at once, place and size on close.
  rig_.Get<QTabWidget>("PageControl")->setCurrentIndex(1);
  Action("MenuItem_Logo")->trigger();
  EXPECT_TRUE(rig_.Get<QRadioButton>("ChnlRadio3")->isChecked());
  EXPECT_TRUE(Action("MenuItem_Logo")->isChecked());
  EXPECT_FALSE(Action("MenuItem_Clip1")->isChecked());
  // A new PlusSettings object reads what is stored, so this shows that the values were saved
  // before the window closes.
  EXPECT_EQ(PlusSettings().TabIndex(), 1);
  EXPECT_EQ(PlusSettings().Channel(), 3);
  form.move(60, 70);
  form.resize(1100, 820);
  rig_.Close();
  EXPECT_EQ(PlusSettings().Bounds(), (plus::FormBounds{60, 70, 1100, 820}));

  TMainForm& again = rig_.Open();
  EXPECT_EQ(again.pos(), QPoint(60, 70));
  EXPECT_EQ(again.size(), QSize(1100, 820));
  EXPECT_EQ(rig_.Get<QTabWidget>("PageControl")->currentIndex(), 1);
  EXPECT_TRUE(rig_.Get<QRadioButton>("ChnlRadio3")->isChecked());
  // The restored channel must reach the station as well as the radio button.
  EXPECT_EQ(rig_.Station().LayerMode(), 1);
}

// "IP address..." shows the address dialog without its port field; closing it changes
// nothing and keeps the program running.
TEST_F(PlusWindow, AddressDialogHidesThePort) {
  rig_.Open();
  bool seen = false;
  // The timer has to be set before the trigger below, which blocks in the dialog's own event loop
  // until the dialog closes. The callback then runs inside that loop. An ASSERT in it leaves only
  // the callback, so seen is checked again afterwards.
  QTimer::singleShot(0, [&] {
    QWidget* dialog = QApplication::activeModalWidget();
    ASSERT_NE(dialog, nullptr);
    seen = dialog->objectName() == "IPAddressForm";
    EXPECT_FALSE(Child(*dialog, "Edit5")->isVisible());
    EXPECT_FALSE(Child(*dialog, "Label2")->isVisible());
    EXPECT_EQ(static_cast<QLineEdit*>(Child(*dialog, "Edit1"))->text(), "127");
    dialog->close();
  });
  Action("MenuItem_IPAddress")->trigger();
  EXPECT_TRUE(seen);
  EXPECT_FALSE(gui::TerminationRequested());
  // "none" is the default passed to the read, so getting it back means that closing the dialog
  // wrote no port.
  EXPECT_EQ(platform::IniFile("itf_ip.ini").ReadString("IP Address", "Port", "none"), "none");
}

// What each channel shows on each page, and that the choice reads the channel: its chips
// in the map's caption, its table in the map, its cue register.
TEST_F(PlusWindow, ChannelChoiceShowsItsControlsAndReadsTheChannel) {
  rig_.Open();
  // Only channel 2 gets a table, with block 7 bad. The other three stay unformatted, so the loop
  // meets both outcomes of reading a channel.
  rig_.FormatChannel(2, {7});
  const std::array<std::string, 4> names{"Clip 1", "Clip 2", "SuperWipe", "Logo"};
  const std::array<std::size_t, 4> cueRegister{0, 4, 8, 16};
  for (const int page : {0, 1}) {
    rig_.Get<QTabWidget>("PageControl")->setCurrentIndex(page);
    // The window starts on channel 0, so beginning with 2 makes each click a real change. The
    // second page starts from channel 1 and again goes to 2 first.
    for (int channel : {2, 0, 3, 1}) {
      SCOPED_TRACE("page " + std::to_string(page) + " channel " + names[channel]);
      const std::size_t before = rig_.dialogs.messages.size();
      rig_.Get<QRadioButton>(("ChnlRadio" + std::to_string(channel)).c_str())->click();
      const bool avi = page == 0;
      EXPECT_EQ(rig_.Get("LoopCheckBox")->isVisible(), channel < 2);
      EXPECT_EQ(Button("CutPointButton")->isVisible(), !avi && channel == 2);
      EXPECT_EQ(Button("OpenAlphaSpeedButton")->isVisible(), avi && channel >= 2);
      EXPECT_EQ(Button("OpenWipeSpeedButton")->isVisible(), avi && channel == 2);
      // The first layers entries of the panel lists must show, on the current page only. For the
      // Logo on page 0, layers is 2: the fill and alpha panels are visible, the wipe panel and all
      // three TGA images are hidden.
      const int layers = channel == 2 ? 3 : channel == 3 ? 2 : 1;
      const std::array<const char*, 3> panels{"FillPanelAvi", "AlphaPanelAvi", "WipePanelAvi"};
      const std::array<const char*, 3> images{"FillImage", "AlphaImage", "WipeImage"};
      for (int s = 0; s < 3; ++s) {
        EXPECT_EQ(rig_.Get(panels[s])->isVisible(), avi && s < layers) << panels[s];
        EXPECT_EQ(rig_.Get(images[s])->isVisible(), !avi && s < layers) << images[s];
      }
      const std::string caption = rig_.Get<QGroupBox>("FatGroupBox")->title().toStdString();
      // rfind with start 0 can match only at the beginning, so this is a starts-with test.
      EXPECT_EQ(caption.rfind(names[channel] + "  ", 0), 0u) << caption;
      // The caption lists the channel's chips separated by commas, one comma fewer than chips:
      // four chips for SuperWipe, three for the Logo, two for a clip channel.
      EXPECT_EQ(std::count(caption.begin(), caption.end(), ','), channel == 2 ? 3 : channel == 3 ? 2 : 1);
      // The last cue must be a 0 in the chosen channel's own register, so a cue left over from the
      // previous channel does not pass.
      EXPECT_EQ(rig_.sim->CueLog().back(), (devsim::CueEvent{cueRegister[channel], 0}));
      if (channel == 2) {
        // Block 0 holds the channel's table and is drawn lime once formatted; block 8 next to the
        // bad one is free and white. On an unformatted channel block 0 is white as well.
        EXPECT_EQ(MapSquare(0), kLime);
        EXPECT_EQ(MapSquare(7), 0xFF0000FFu) << "the bad block is blue";
        EXPECT_EQ(MapSquare(8), 0xFFFFFFFFu);
        EXPECT_EQ(rig_.dialogs.messages.size(), before);
      } else {
        EXPECT_EQ(MapSquare(0), 0xFFFFFFFFu) << "nothing formatted";
        EXPECT_EQ(rig_.dialogs.messages.back(), kNeedFormat);
      }
    }
  }
}

// A file that does not open leaves no picture of the file before it: what the panels show
// is what a write would take (nothing), for the fill and for the alpha slot.
TEST_F(PlusWindow, FailedOpenClearsThePreview) {
  // The Logo channel shows both the fill and the alpha panel on the AVI page, so one window serves
  // both cases.
  Prepare(3);
  rig_.Open();
  const auto notVideo = dir_->Path() / "notes.avi";
  { std::ofstream(notVideo) << "not a video\n"; }
  const std::array<std::pair<const char*, const char*>, 2> cases{
      {{"OpenFillSpeedButton", "FillPanelAvi"}, {"OpenAlphaSpeedButton", "AlphaPanelAvi"}}};
  for (const auto& [button, panelName] : cases) {
    SCOPED_TRACE(panelName);
    auto* panel = rig_.Get<PreviewPanel>(panelName);
    rig_.dialogs.QueueFile(LongAvi());
    QTest::mouseClick(Button(button), Qt::LeftButton);
    // A picture must be there first, or the check that it disappears would pass without proving
    // anything.
    ASSERT_TRUE(WaitUntil([&] { return !panel->Frame().isNull(); }));
    rig_.dialogs.QueueFile(notVideo);
    QTest::mouseClick(Button(button), Qt::LeftButton);
    // Delivers what the old reader has already queued. The wait that follows is expected to run
    // out: it gives late pictures 300 ms to appear.
    QCoreApplication::processEvents();
    // Pictures still on their way from the old reader must not bring the old file back.
    EXPECT_FALSE(WaitUntil([&] { return !panel->Frame().isNull(); }, 300));
    EXPECT_TRUE(panel->Frame().isNull());
  }
  // With no fill open there are no frames to move through, so the range is back to 0.
  EXPECT_EQ(rig_.Get<QSlider>("TrackBar1")->maximum(), 0);
}

TEST_F(PlusWindow, OpensAviSourcesAndATgaFolderThroughTheOperator) {
  Prepare(3);
  rig_.Open();
  rig_.dialogs.QueueFile(LongAvi());
  QTest::mouseClick(Button("OpenFillSpeedButton"), Qt::LeftButton);
  auto* facts = rig_.Get<QListWidget>("FillListBox");
  ASSERT_EQ(facts->count(), 3);
  EXPECT_EQ(facts->item(0)->text().toStdString(), LongAvi().string());
  EXPECT_EQ(facts->item(1)->text(), "320x240, 9 frames, 0 sec");
  EXPECT_EQ(facts->item(2)->text(), "Audio: 48000 hz, 16 bits, 2 channels");
  EXPECT_EQ(PlusSettings().SourcePath(SourceSlot::Fill), LongAvi());
  auto* track = rig_.Get<QSlider>("TrackBar1");
  // Positions count from 0, so nine frames give a maximum of 8.
  EXPECT_EQ(track->maximum(), 8);
  auto* fillPanel = rig_.Get<PreviewPanel>("FillPanelAvi");
  EXPECT_TRUE(WaitUntil([&] { return !fillPanel->Frame().isNull(); }));

  rig_.dialogs.QueueFile(ShortAvi());
  Action("MenuItem_OpenAlpha")->trigger();
  EXPECT_EQ(rig_.Get<QListWidget>("AlphaListBox")->count(), 3);
  EXPECT_EQ(track->maximum(), 8) << "the fill sets the range";
  track->setValue(5);
  EXPECT_EQ(rig_.Station().TrackBar().Position, 5);

  rig_.Get<QTabWidget>("PageControl")->setCurrentIndex(1);
  // The pages keep their own sources, and changing the page takes the position back from 5 to 0.
  EXPECT_EQ(track->value(), 0);
  // Picking one frame opens the whole numbered sequence in its folder, which is why the list below
  // reports three frames.
  rig_.dialogs.QueueFile(TgaFrame());
  QTest::mouseClick(Button("OpenFillSpeedButton"), Qt::LeftButton);
  auto* tga = rig_.Get<QListWidget>("TgaListBox");
  ASSERT_EQ(tga->count(), 3);
  EXPECT_EQ(tga->item(1)->text(), "64x36, 3 frames, 32 bpp, 0 sec");
  EXPECT_EQ(tga->item(2)->text(), "Bad or no audio");
  EXPECT_EQ(track->maximum(), 2);
  // Appending an empty path adds a trailing separator. Path comparison tells "a/" from "a", so the
  // stored folder must end with one.
  EXPECT_EQ(PlusSettings().WorkDir(), TgaFrame().parent_path() / "");
  for (const char* name : {"FillImage", "AlphaImage"}) {
    // The picture is already scaled and cut to the box when it is set, so its size equals the
    // box's and pixel coordinates can be taken from the box.
    auto* image = rig_.Get<PictureBox>(name);
    EXPECT_EQ(image->Picture().size(), image->size()) << name;
  }
  const QRgb first = rig_.Get<PictureBox>("FillImage")->Picture().pixel(rig_.Get("FillImage")->width() / 2, 10);
  track->setValue(1);
  EXPECT_NE(rig_.Get<PictureBox>("FillImage")->Picture().pixel(rig_.Get("FillImage")->width() / 2, 10), first)
      << "the track bar shows the second frame";

  // SuperWipe: the marked frames are those with a white wipe, from the cut point on (no cut
  // point yet: every frame); the cut point sets where the wipe turns from black to white.
  rig_.Get<QRadioButton>("ChnlRadio2")->click();
  // The same widget as track, taken by its derived type to reach the selection, which marks the
  // frames with a white wipe.
  auto* bar = rig_.Get<FrameTrackBar>("TrackBar1");
  EXPECT_EQ(bar->SelectionStart(), 0);
  EXPECT_EQ(bar->SelectionEnd(), 2);
  track->setValue(1);
  QTest::mouseClick(Button("CutPointButton"), Qt::LeftButton);
  EXPECT_EQ(bar->SelectionStart(), 1);
  auto* wipe = rig_.Get<PictureBox>("WipeImage");
  // With the cut point at 1, frame 0 has a black wipe and frames 1 and 2 a white one. The mask
  // drops the alpha byte.
  for (const int frame : {0, 1, 2}) {
    track->setValue(frame);
    EXPECT_EQ(wipe->Picture().pixel(3, 3) & 0xFFFFFF, frame < 1 ? 0u : 0xFFFFFFu) << frame;
  }
  // The marker is redrawn from the cut point itself, not from half the range, when the
  // channel comes back.
  track->setValue(2);
  // The cut point goes to 2 because half of the range 0 to 2 is 1: a marker rebuilt from the
  // middle would give 1 and fail below.
  QTest::mouseClick(Button("CutPointButton"), Qt::LeftButton);
  rig_.Get<QRadioButton>("ChnlRadio0")->click();
  rig_.Get<QRadioButton>("ChnlRadio2")->click();
  EXPECT_EQ(bar->SelectionStart(), 2);
  EXPECT_EQ(rig_.Get<QLabel>("FrameLabel")->text(), QString::number(track->value())) << "the frame shown is named";
  // No queued answer may be left over; one would mean that an expected dialog never opened.
  EXPECT_TRUE(rig_.dialogs.Drained());
}

// The lock as seen while the write runs (taken at its first progress step).
struct LockSeen {
  // The defaults are the opposite of what the test expects, so a field that was never filled in
  // fails its check.
  bool taken = false;
  bool openEnabled = true, writeEnabled = true, menusEnabled = true;
  bool cancelVisible = false, clipsVisible = true, channelsVisible = true, trackVisible = true;
  bool closed = true;
};

TEST_F(PlusWindow, WritesAClipWithTheWindowLockedThenUnlocked) {
  Prepare(0, ShortAvi());
  TMainForm& form = rig_.Open();
  rig_.FormatChannel(0);
  LockSeen seen;
  // The click on Write returns only when the write is over, so the locked window can be seen only
  // from inside it. The progress bar's signal is the way in.
  QObject::connect(rig_.Get<QProgressBar>("ProgressBar1"), &QProgressBar::valueChanged, &form, [&] {
    // Value changes outside a write are passed over, and only the first one during it is recorded.
    if (seen.taken || !rig_.Station().Busy()) return;
    // Braced initialisers are evaluated from left to right, so form.close() comes last and the
    // message it raises cannot change the states read before it.
    seen = {true,
            Button("OpenFillSpeedButton")->isEnabled(),
            Button("WriteButton")->isEnabled(),
            Action("MenuItem_Write")->isEnabled() && form.findChild<QMenu*>("FileMenu")->menuAction()->isEnabled(),
            Button("CancelButton")->isVisible(),
            rig_.Get("ClipsGroupBox")->isVisible(),
            rig_.Get("ChnlRadioGroup")->isVisible(),
            rig_.Get("TrackBar1")->isVisible(),
            form.close()};
  });
  rig_.dialogs.QueueText("1");
  QTest::mouseClick(Button("WriteButton"), Qt::LeftButton);

  EXPECT_EQ(rig_.dialogs.proposals, std::vector<std::string>{"1"});
  ASSERT_TRUE(seen.taken);
  EXPECT_FALSE(seen.openEnabled);
  EXPECT_FALSE(seen.writeEnabled);
  EXPECT_FALSE(seen.menusEnabled);
  EXPECT_TRUE(seen.cancelVisible);
  EXPECT_FALSE(seen.clipsVisible);
  EXPECT_FALSE(seen.channelsVisible);
  EXPECT_FALSE(seen.trackVisible);
  EXPECT_FALSE(seen.closed) << "closing is refused while writing";
  EXPECT_TRUE(form.isVisible());
  auto* refused = form.findChild<QMessageBox*>("CloseRefusedBox");
  ASSERT_NE(refused, nullptr) << "the refusal is said";
  EXPECT_EQ(refused->text(), QString::fromLatin1(gui::kCloseRefused));
  // The refusal box does not stop the write and is still open afterwards, so the test closes it.
  refused->close();

  EXPECT_TRUE(Button("OpenFillSpeedButton")->isEnabled());
  EXPECT_TRUE(Button("WriteButton")->isEnabled());
  EXPECT_FALSE(Button("CancelButton")->isVisible());
  EXPECT_TRUE(rig_.Get("ClipsGroupBox")->isVisible());
  EXPECT_TRUE(rig_.Get("ChnlRadioGroup")->isVisible());
  EXPECT_TRUE(rig_.Get("LoopCheckBox")->isVisible());
  EXPECT_TRUE(form.findChild<QMenu*>("FlashMenu")->menuAction()->isEnabled());
  // The one message is the request to format, given when the window opened and before
  // FormatChannel ran. A successful write adds none.
  EXPECT_EQ(rig_.dialogs.messages.size(), 1u) << "only the start's";
  EXPECT_EQ(PlusSettings().Continue().Frame, -1);
  auto* progress = rig_.Get<QProgressBar>("ProgressBar1");
  EXPECT_EQ(progress->value(), progress->maximum());
  ASSERT_EQ(StripCount(), 1);
  // The operator's clip numbers start at 1 and the table's entries at 0, so the clip written as
  // "1" has key 0.
  EXPECT_EQ(rig_.form->StripView().Strip().Entry(0).Key, 0);
  // Blocks 0 to 2 hold the channel's table, so the first clip in an empty channel starts at block
  // 3.
  EXPECT_EQ(MapSquare(3), kRed) << "the clip's first block";

  // Another channel shows its own strip; coming back shows the clip again.
  rig_.Get<QRadioButton>("ChnlRadio1")->click();
  EXPECT_EQ(StripCount(), 0);
  rig_.Get<QRadioButton>("ChnlRadio0")->click();
  EXPECT_EQ(StripCount(), 1);
}

// After a write the fill preview shows the frame the track bar and its label name, not the
// last frame the write took.
TEST_F(PlusWindow, AfterAWriteThePreviewShowsTheTrackBarsFrame) {
  Prepare(0);
  TMainForm& form = rig_.Open();
  rig_.FormatChannel(0);
  rig_.dialogs.QueueFile(LongAvi());
  QTest::mouseClick(Button("OpenFillSpeedButton"), Qt::LeftButton);
  auto* track = rig_.Get<QSlider>("TrackBar1");
  ASSERT_EQ(track->maximum(), 8);
  auto* panel = rig_.Get<PreviewPanel>("FillPanelAvi");
  std::vector<QImage> frames;
  for (int position = 0; position <= 8; ++position) {
    track->setValue(position);
    // The preview follows the track bar with a delay, so a picture counts only once it differs
    // from the one stored before. This relies on neighbouring frames of the clip looking
    // different.
    ASSERT_TRUE(WaitUntil([&] { return !panel->Frame().isNull() && (frames.empty() || panel->Frame() != frames.back()); }));
    frames.push_back(panel->Frame());
  }
  // Leaves the last frame before writing, so that the preview and the track bar start in agreement
  // on a frame in the middle.
  track->setValue(3);
  ASSERT_TRUE(WaitUntil([&] { return panel->Frame() == frames[3]; }));
  rig_.dialogs.QueueText("1");
  QTest::mouseClick(Button("WriteButton"), Qt::LeftButton);
  ASSERT_EQ(StripCount(), 1);
  // The position is read after the write and not assumed: the test asks only that picture and
  // label agree with wherever the track bar then stands.
  const int shown = track->value();
  EXPECT_TRUE(WaitUntil([&] { return panel->Frame() == frames[static_cast<std::size_t>(shown)]; }))
      << "the preview shows frame " << shown;
  EXPECT_EQ(rig_.Get<QLabel>("FrameLabel")->text(), QString::number(shown));
  (void)form;
}

TEST_F(PlusWindow, CancelledWriteContinuesWhereItStopped) {
  Prepare(0, LongAvi());
  TMainForm& form = rig_.Open();
  rig_.FormatChannel(0);
  QObject::connect(rig_.Get<QProgressBar>("ProgressBar1"), &QProgressBar::valueChanged, &form, [&](int frame) {
    // Cancels from inside the write at progress value 4. The test on ContinueFrame() limits this
    // to a write with no point to continue from, so the second write can pass the same value
    // undisturbed.
    if (frame == 4 && rig_.Station().Busy() && rig_.Station().ContinueFrame() < 0)
      QTest::mouseClick(Button("CancelButton"), Qt::LeftButton);
  });
  rig_.dialogs.QueueText("2");
  QTest::mouseClick(Button("WriteButton"), Qt::LeftButton);
  // The message names its cause on a second line.
  const std::string cancelled = std::string(kWriteFailed) + "\nThe write was cancelled; Write continues it.";
  ASSERT_EQ(rig_.dialogs.messages.back(), cancelled);
  // Clip number 2 is entry 1, and the cancel at value 4 leaves frame 3 as the place to continue.
  // The state is read from the stored settings, so it would survive a restart.
  EXPECT_EQ(PlusSettings().Continue(), (plus::ContinueState{0, 1, 3, plus::WriteSource::Avi}));
  // An unfinished clip has no entry in the strip; it appears only after the continued write
  // completes.
  EXPECT_EQ(StripCount(), 0);

  rig_.dialogs.QueueYesNo(true);
  Action("MenuItem_Write")->trigger();
  EXPECT_EQ(rig_.dialogs.questions, std::vector<std::string>{std::string(kContinueQuestion)});
  EXPECT_EQ(rig_.dialogs.proposals.size(), 1u) << "a continued write asks no number";
  EXPECT_EQ(rig_.dialogs.messages.back(), cancelled) << "nothing new said";
  ASSERT_EQ(StripCount(), 1);
  EXPECT_EQ(rig_.form->StripView().Strip().Entry(0).Key, 1);
  // A Frame of -1 means there is nothing to continue, so the next write starts a new clip without
  // asking.
  EXPECT_EQ(PlusSettings().Continue().Frame, -1);
}

TEST_F(PlusWindow, StripClicksCueAndOpenThePopup) {
  rig_.Open();
  rig_.PlantMedia(0, {{0, 4}, {4, 7, true}});
  ASSERT_EQ(StripCount(), 2);

  ClickStrip(Qt::LeftButton, 1);
  // The cue carries the clip's key, not its position: the second entry is clip 4.
  EXPECT_EQ(rig_.sim->CueLog().back(), (devsim::CueEvent{0, 4}));
  EXPECT_EQ(rig_.sim->Register(801), 0) << "strobe cleared";
  // The count of requests the device has received is the measure for "nothing was sent" in the
  // steps below.
  const auto requests = rig_.sim->GetCounters().received;
  ClickStrip(Qt::LeftButton, 1);  // deselects: nothing cued
  EXPECT_EQ(rig_.sim->GetCounters().received, requests);
  EXPECT_EQ(rig_.form->StripView().Strip().SelectedIndex(), -1);

  auto* popup = rig_.Get<QMenu>("PopupMenu1");
  ClickStrip(Qt::RightButton, 1);
  ASSERT_TRUE(popup->isVisible());
  QStringList texts;
  for (QAction* a : popup->actions()) texts << a->text();
  EXPECT_EQ(texts, (QStringList{"Delete", "View"}));
  // The right click has selected the entry as well as opening the menu, and the menu's actions
  // work on that selection.
  EXPECT_EQ(rig_.form->StripView().Strip().SelectedIndex(), 1);
  Action("PopupView")->trigger();  // nothing is attached
  EXPECT_EQ(rig_.sim->GetCounters().received, requests);
  popup->hide();

  // No comes first, because the clip must still be there for the pass that answers Yes.
  for (const bool yes : {false, true}) {
    // Selects the clip again for this pass. The popup is then hidden and its action triggered
    // directly, which needs the selection but not an open menu.
    ClickStrip(Qt::RightButton, 1);
    popup->hide();
    rig_.dialogs.QueueYesNo(yes);
    Action("PopupDelete")->trigger();
    EXPECT_EQ(rig_.dialogs.questions.back(), kConfirmDelete);
    EXPECT_EQ(rig_.dialogs.questionTitles.back(), "Delete clip 5 (7 frames)") << "the caption names the clip";
    EXPECT_EQ(StripCount(), yes ? 1 : 2);
  }
  EXPECT_EQ(rig_.form->StripView().Strip().Entry(0).Key, 0);
  // The entry must be gone from the table in memory too, not only from the strip.
  EXPECT_EQ(rig_.Station().Flash()->Fat().IsStored(4), false);
}

TEST_F(PlusWindow, FormatsAskFirst) {
  rig_.Open();
  for (const char* item : {"MenuItem_QuickFormat", "MenuItem_Format"}) {
    SCOPED_TRACE(item);
    // Planted again in each pass, since the format before it emptied the channel.
    rig_.PlantMedia(0, {{2, 4}});
    const std::size_t messages = rig_.dialogs.messages.size();
    rig_.dialogs.QueueYesNo(false);
    Action(item)->trigger();
    EXPECT_EQ(rig_.dialogs.questions.back(), kConfirmFormat);
    EXPECT_EQ(StripCount(), 1) << "No leaves the channel";
    rig_.dialogs.QueueYesNo(true);
    Action(item)->trigger();
    EXPECT_EQ(StripCount(), 0);
    EXPECT_EQ(rig_.dialogs.messages.size(), messages) << "formatted without a word";
    EXPECT_EQ(MapSquare(0), kLime);
    EXPECT_EQ(MapSquare(3), 0xFFFFFFFFu);
  }
}

TEST_F(PlusWindow, LinkIndicatorLimeWithTheDeviceRedWithout) {
  rig_.Open();
  auto* shape = rig_.Get<LinkShape>("Shape1");
  EXPECT_TRUE(WaitUntil([&] { return shape->Brush() == QColor::fromRgb(kLime); }));
  ASSERT_TRUE(rig_.sim->Stop());
  rig_.Get<QRadioButton>("ChnlRadio1")->click();  // the refresh finds no device
  EXPECT_TRUE(WaitUntil([&] { return shape->Brush() == QColor::fromRgb(kRed); }));
  const QString status = rig_.Get<QLabel>("StatusPanel1")->text();
  EXPECT_TRUE(status.startsWith(" C-")) << status.toStdString();
  // This text would mean that both counters still stand at zero, although the device no longer
  // answers.
  EXPECT_FALSE(status.contains("    S-0    R-0")) << "the failures are counted: " << status.toStdString();
}

// Between commands the indicator follows the device by itself: red once it is silent,
// lime again once it answers, without any click.
TEST_F(PlusWindow, LinkIndicatorFollowsTheDeviceWhileIdle) {
  rig_.Open();
  auto* shape = rig_.Get<LinkShape>("Shape1");
  ASSERT_TRUE(WaitUntil([&] { return shape->Brush() == QColor::fromRgb(kLime); }));
  ASSERT_TRUE(rig_.sim->Stop());
  // No command is sent here, so the change depends on the window's own checks of the link, which
  // need longer than a click; hence the limit of ten seconds.
  EXPECT_TRUE(WaitUntil([&] { return shape->Brush() == QColor::fromRgb(kRed); }, 10000)) << "red without a click";
  ASSERT_TRUE(rig_.sim->Start());
  EXPECT_TRUE(WaitUntil([&] { return shape->Brush() == QColor::fromRgb(kLime); }, 10000)) << "lime again";
}

// The block map fills its group at every size, each block a cell whose colour shows; a bad
// block stays blue; the free space is the map's tooltip.
TEST_F(PlusWindow, BlockMapFillsItsGroupAtEverySize) {
  TMainForm& form = rig_.Open();
  rig_.FormatChannel(0, {100, 4095});
  auto* map = rig_.Get<gui::BlockMapView>("FatImage");
  // The sizes below only grow, so a block's face may stay equal or grow from one size to the next
  // but never shrink.
  int lastFace = 0;
  for (const QSize size : {QSize(1024, 700), QSize(1280, 900), QSize(1920, 1080)}) {
    SCOPED_TRACE(size.width());
    form.resize(size);
    // The resize is carried out through the event loop. The grid's area equals the widget's size
    // only once the grid has been computed for the new layout.
    ASSERT_TRUE(WaitUntil([&] { return map->Grid().area == map->size() && form.size() == size; }));
    const gui::MapGrid& grid = map->Grid();
    ASSERT_EQ(grid.cells, 4096);
    EXPECT_GE(grid.columns * grid.rows, 4096);
    // Together with the line above, this fixes the row count at the smallest that fits. With 100
    // columns, 41 rows hold 4100 cells and 40 rows only 4000, so 41 is the one value that passes.
    EXPECT_LT((grid.rows - 1) * grid.columns, 4096) << "no empty row at the bottom";
    // The cells reach the right edge and the last row reaches the bottom.
    EXPECT_EQ(grid.Cell(grid.columns - 1).right(), map->width() - 1);
    // QRect's right and bottom name the last pixel inside the rectangle, hence the 1 taken from
    // width and height.
    EXPECT_EQ(grid.Cell(4095).bottom(), map->height() - 1);
    const QRect face = grid.Face(0);
    EXPECT_GE(std::min(face.width(), face.height()), 2) << "a block is a visible square, not a dot";
    EXPECT_LE(std::max(grid.Cell(0).width(), grid.Cell(0).height()), 2 * std::min(grid.Cell(0).width(), grid.Cell(0).height()))
        << "cells stay near square";
    EXPECT_GE(face.width() * face.height(), lastFace);
    lastFace = face.width() * face.height();
    for (const QWidget* w : {static_cast<QWidget*>(map), rig_.Get("ClipsGroupBox"), rig_.Get("StatusBar1")}) {
      // A widget's own rectangle starts at 0,0, so its position is converted to the form's
      // coordinates before testing whether it lies inside the window.
      const QRect place(w->mapTo(&form, QPoint(0, 0)), w->size());
      EXPECT_TRUE(form.rect().contains(place)) << w->objectName().toStdString();
    }
    EXPECT_EQ(MapSquare(0), kLime);
    EXPECT_EQ(MapSquare(100), 0xFF0000FFu);
    EXPECT_EQ(MapSquare(4095), 0xFF0000FFu);
    EXPECT_EQ(MapSquare(200), 0xFFFFFFFFu);
  }
  const QString hint = map->toolTip();
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+% \\(\\d+ frames free\\)$")).match(hint).hasMatch())
      << hint.toStdString();
  EXPECT_EQ(hint.toStdString(), rig_.Station().FreeSpaceHint());
}

// While a write hides the strip, the map takes its room: no blank hole in the window.
TEST_F(PlusWindow, HiddenStripGivesItsRoomToTheMap) {
  Prepare(0, ShortAvi());
  TMainForm& form = rig_.Open();
  rig_.FormatChannel(0);
  auto* map = rig_.Get<gui::BlockMapView>("FatImage");
  const int idleHeight = map->height();
  int writingHeight = -1;
  QObject::connect(rig_.Get<QProgressBar>("ProgressBar1"), &QProgressBar::valueChanged, &form, [&] {
    if (writingHeight >= 0 || !rig_.Station().Busy()) return;
    // Hiding the strip only posts a layout request. Without this call the map would still have its
    // idle height when it is measured.
    QCoreApplication::processEvents();
    writingHeight = map->height();
  });
  rig_.dialogs.QueueText("1");
  QTest::mouseClick(Button("WriteButton"), Qt::LeftButton);
  ASSERT_GE(writingHeight, 0);
  // The strip is visible again here, so its height is its normal one. Half of it is the least the
  // map must gain, which leaves room for spacing and for the controls that change during a write.
  EXPECT_GT(writingHeight, idleHeight + rig_.Get("ClipsGroupBox")->height() / 2);
  EXPECT_TRUE(WaitUntil([&] { return map->height() == idleHeight; }));
}

// The TGA pictures take the panels' new size, scaled by height and cut at both sides; the
// AVI preview is placed again, centred on its panel.
TEST_F(PlusWindow, ResizeKeepsThePreviewsCut) {
  // The working folder and the page are stored before the start, so the window opens on the TGA
  // page with the wide frame already in its box.
  PlusSettings().SetWorkDir(WideFrame().parent_path());
  Prepare(0, ShortAvi());
  PlusSettings().SetTabIndex(1);
  TMainForm& form = rig_.Open();
  auto* fill = rig_.Get<PictureBox>("FillImage");
  for (const QSize size : {QSize(1024, 768), QSize(1280, 900), QSize(900, 700)}) {
    SCOPED_TRACE(size.width());
    form.resize(size);
    ASSERT_TRUE(WaitUntil([&] { return fill->Picture().size() == fill->size(); }));
    const QImage& p = fill->Picture();
    const int mid = p.height() / 2;
    // A box narrower than 4:1 shows only the middle of the picture. Empty bars at the sides, or a
    // cut shifted past the middle, would give one edge a different colour.
    EXPECT_EQ(p.pixel(0, mid) & 0xFFFFFF, 0xFF0000u) << "left edge cut into the red half";
    EXPECT_EQ(p.pixel(p.width() - 1, mid) & 0xFFFFFF, 0x0000FFu) << "right edge cut into the blue half";
  }
  rig_.Get<QTabWidget>("PageControl")->setCurrentIndex(0);
  auto* panel = rig_.Get<PreviewPanel>("FillPanelAvi");
  for (const QSize size : {QSize(1280, 900), QSize(1024, 768)}) {
    form.resize(size);
    ASSERT_TRUE(WaitUntil([&] { 
      // The centre of a QRect is rounded to whole pixels, for panel and picture separately, so the
      // two may lie up to two pixels apart.
      return !panel->Frame().isNull() && (panel->Place().center() - panel->rect().center()).manhattanLength() <= 2;
    }));
  }
}

}  // namespace
}  // namespace zantor::plusapp::windowtest

namespace zantor::plusapp::windowtest {
namespace {

// A white wipe on the white page still shows its edges: the TGA pictures are framed.
TEST_F(PlusWindow, TgaPicturesAreFramed) {
  rig_.Open();
  for (const char* name : {"FillImage", "AlphaImage", "WipeImage"}) {
    SCOPED_TRACE(name);
    auto* box = rig_.Get<PictureBox>(name);
    // A fixed size makes columns 0 and 159 the edges and row 45 the middle, whatever size the
    // layout gave the box.
    box->resize(160, 90);
    QImage white(160, 90, QImage::Format_RGB32);
    white.fill(Qt::white);
    box->SetPicture(white);
    // Renders the widget through its paint code, so the shot includes the frame; Picture() would
    // return only the white image.
    const QImage shot = box->grab().toImage();
    EXPECT_NE(shot.pixel(0, 45) & 0xFFFFFF, 0xFFFFFFu) << "left edge";
    EXPECT_NE(shot.pixel(159, 45) & 0xFFFFFF, 0xFFFFFFu) << "right edge";
    EXPECT_EQ(shot.pixel(80, 45) & 0xFFFFFF, 0xFFFFFFu) << "the picture itself";
  }
}

}  // namespace
}  // namespace zantor::plusapp::windowtest
