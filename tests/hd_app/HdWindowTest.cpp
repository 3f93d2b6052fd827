// Zantor_HD's windows driven like a person drives them, against the simulated device:
// every dialog is answered through the operator's dialog hook.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScrollBar>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>

#include "gui/DialogScript.h"
#include "gui/Notice.h"
#include "gui/Style.h"
#include "gui/WidgetTesting.h"
#include "hd_app/TCWForm.h"
#include "gui/BlockMapView.h"
#include "hd_app/TClipTCPForm.h"
#include "hd_app/TViewForm.h"
#include "hd_station/StationRig.h"
#include "hd_station/StationTexts.h"
#include "platform/IniFile.h"

namespace zantor::hdapp {
namespace {

namespace fs = std::filesystem;
using hd::WhatMedia;


constexpr QRgb kRed = qRgb(255, 0, 0);
constexpr QRgb kGreen = qRgb(0, 128, 0);
constexpr QRgb kWhite = qRgb(255, 255, 255);
constexpr QRgb kGold = qRgb(255, 204, 0);

// A pixel of the grid between cells 0 and 1, or of the cell when the map is drawn without
// lines.
QPoint GridLineProbe(const gui::MapGrid& grid) {
  const QRect cell = grid.Cell(0);
  return grid.ColumnLines() ? QPoint(cell.right(), cell.center().y()) : cell.center();
}

class HdWindowFixture : public ::testing::Test {
 protected:
  HdWindowFixture() { rig_.CloseProgram(); }  // the window makes its own session

  TClipTCPForm& Open() {
    HdWindowOptions options;
    options.defaultAddress = rig_.Endpoint().deviceAddress;
    options.port = rig_.Endpoint().port;
    options.station.settlePause = std::chrono::milliseconds(0);
    options.station.today = [] { return std::string("15.12.2026"); };
    options.dialogHook = dialogs_.Hook();
    window_ = std::make_unique<TClipTCPForm>(options);
    window_->show();
    return *window_;
  }

  template <typename T>
  T* Find(const char* name) {
    T* child = window_->findChild<T*>(QLatin1String(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
  }
  QAction* Action(const char* name) { return Find<QAction>(name); }
  bool Shown(const char* name) { return Find<QWidget>(name)->isVisibleTo(window_.get()); }
  // The middle of block b's cell of the allocation map as the window shows it.
  QPoint BlockPoint(int block) { return Find<gui::BlockMapView>("Image3")->Grid().Face(block).center(); }
  QRgb MapPixel(int block) { return Find<QWidget>("Image3")->grab().toImage().pixel(BlockPoint(block)); }
  std::vector<std::string> Lines(const char* list) {
    std::vector<std::string> lines;
    auto* widget = Find<QListWidget>(list);
    for (int i = 0; i < widget->count(); ++i) lines.push_back(widget->item(i)->text().toStdString());
    return lines;
  }
  void ClickStrip(Qt::MouseButton button, int entry) {
    QTest::mouseClick(Find<QWidget>("PaintBox1"), button, {}, QPoint(entry * 110 + 50, 50));
  }

  // Opens the fill source through the open button and its file dialog, Loop as given.
  void OpenFill(const fs::path& file, bool loop) {
    dialogs_.File(file);
    Find<QToolButton>("OpenClipButton")->click();
    if (Find<QCheckBox>("LoopCheckBox")->isChecked() != loop) Find<QCheckBox>("LoopCheckBox")->click();
  }
  // Write clip... with the number and comment answered.
  void Write(const QString& number, const QString& comment) {
    dialogs_.Text(number).Text(comment);
    Find<QToolButton>("WriteButton")->click();
  }

  void TearDown() override {
    EXPECT_TRUE(dialogs_.Surprises().isEmpty()) << dialogs_.Surprises().join(" / ").toStdString();
    EXPECT_TRUE(dialogs_.Done()) << "answers left unused";
  }

  testing::StationRig rig_;
  testing::DialogWatchdog watchdog_{30};
  gui::DialogScript dialogs_;
  std::unique_ptr<TClipTCPForm> window_;
};

TEST_F(HdWindowFixture, StartsWithoutSettingsOnClipOneConnectedToChipZero) {
  TClipTCPForm& w = Open();
  EXPECT_EQ(w.windowTitle().toStdString(), "Zantor_HD - " + rig_.Endpoint().deviceAddress);
  EXPECT_TRUE(Find<QRadioButton>("Clip1Radio")->isChecked());
  EXPECT_TRUE(Action("Menu_Clip1")->isChecked());
  EXPECT_TRUE(Find<QCheckBox>("LoopCheckBox")->isChecked());
  EXPECT_TRUE(Shown("LoopCheckBox"));
  EXPECT_TRUE(Shown("PanelClipContainer"));
  EXPECT_FALSE(Shown("PanelAlphaContainer"));
  EXPECT_FALSE(Shown("PanelWipeContainer"));
  EXPECT_FALSE(Shown("CancelButton"));
  EXPECT_FALSE(Action("Defragment0")->isVisible());
  EXPECT_EQ(Find<QLabel>("StatusPanel0")->text(), hd::kStatusConnected);
  EXPECT_EQ(Find<QGroupBox>("GroupBox1")->title(), " Chip 0 ");
  EXPECT_TRUE(Find<QToolButton>("WriteButton")->isEnabled());
  EXPECT_TRUE(Action("QuickFormat0")->isEnabled());
  EXPECT_TRUE(w.PopupsAttached());
  EXPECT_EQ(Lines("ListBoxAudio"), std::vector<std::string>{"No audio"});
  // The sizes the operator knows.
  EXPECT_EQ(Find<QWidget>("PanelClip")->size(), QSize(320, 180));
  EXPECT_EQ(Find<QLabel>("StatusPanel0")->width(), 800);
  // The diagnostic controls lie beyond the window's right edge.
  EXPECT_GE(Find<QWidget>("ComboBox1")->mapTo(&w, QPoint(0, 0)).x(), w.width());
}

TEST_F(HdWindowFixture, DeviceOffAtStartLeavesTheWindowDisconnected) {
  rig_.Sim().CutPower();
  TClipTCPForm& w = Open();
  EXPECT_FALSE(w.Station().Connected());
  EXPECT_EQ(Find<QLabel>("StatusPanel0")->text(), hd::kStatusDisconnected);
  EXPECT_FALSE(Find<QToolButton>("WriteButton")->isEnabled());
  EXPECT_FALSE(Action("Format0")->isEnabled());
  EXPECT_FALSE(w.PopupsAttached());
  // Clicks on the map and the strip do nothing without a working link.
  QTest::mouseClick(Find<QWidget>("Image3"), Qt::LeftButton, {}, BlockPoint(12));
  EXPECT_EQ(w.Station().SelectedEntry(), -1);
}

TEST_F(HdWindowFixture, DeclinedControlClaimEndsTheProgramWithoutACue) {
  const std::uint8_t held = 1;  // another program holds the device
  rig_.Sim().PokeRegisters(0, std::span(&held, 1));
  const auto cues = rig_.Sim().CueLog().size();
  dialogs_.Answer(false);
  Open();
  EXPECT_TRUE(gui::TerminationRequested());
  window_.reset();
  EXPECT_EQ(rig_.Sim().CueLog().size(), cues);
  EXPECT_EQ(rig_.Sim().Register(0), 1) << "the other program keeps its claim";
  testing::TakeBackTermination();
}

TEST_F(HdWindowFixture, SourcesMediumAndLoopLayTheWindowOut) {
  const fs::path logo = testing::Source("logo10.avi", 10);
  const fs::path logoAlpha = testing::Source("logo10a.avi", 10);
  platform::IniFile settings("quillon.ini");
  settings.WriteString("CurrDir", "LogoFile", logo.string());
  settings.WriteString("CurrDir", "LogoAlphaFile", logoAlpha.string());
  TClipTCPForm& w = Open();

  OpenFill(testing::Source("clip20.avi", 20), true);
  EXPECT_EQ(Find<QLabel>("Label7")->toolTip().toStdString(), testing::Source("clip20.avi", 20).string());
  EXPECT_EQ(Lines("ListBoxClip"), (std::vector<std::string>{"Res: 320x240, 25 fps", "Length: 20 frames, 0 sec",
                                                            "Occupied: 40 blocks"}));
  EXPECT_EQ(Lines("ListBoxAudio"), (std::vector<std::string>{"Rate: 48000 hz", "Bits: 16", "Channels: 2 (stereo)"}));
  EXPECT_EQ(Find<QSlider>("TrackBar1")->maximum(), 19);
  EXPECT_EQ(Find<QSlider>("TrackBar1")->value(), 9);
  EXPECT_EQ(Find<QLabel>("Label1")->text(), "9");
  EXPECT_EQ(w.Station().Frames(), 60);
  Find<QCheckBox>("LoopCheckBox")->click();
  EXPECT_EQ(w.Station().Frames(), 20);
  Find<QCheckBox>("LoopCheckBox")->click();
  EXPECT_EQ(w.Station().Frames(), 60);
  // The track bar moves the previews.
  Find<QSlider>("TrackBar1")->setValue(3);
  EXPECT_EQ(w.Station().TrackPosition(), 3);
  EXPECT_EQ(Find<QLabel>("Label1")->text(), "3");

  // Clip 1 -> Logo: no wipe, no Loop, the remembered logo files, 10 frames round to 60, chip 8.
  Find<QRadioButton>("LogoRadio")->click();
  EXPECT_TRUE(Action("Menu_Logo")->isChecked());
  EXPECT_FALSE(Action("Menu_Clip1")->isChecked());
  EXPECT_FALSE(Shown("PanelWipeContainer"));
  EXPECT_FALSE(Shown("OpenWipeButton"));
  EXPECT_FALSE(Action("OpenWipe1")->isVisible());
  EXPECT_TRUE(Shown("PanelAlphaContainer"));
  EXPECT_FALSE(Shown("LoopCheckBox"));
  EXPECT_EQ(Find<QWidget>("PanelClip")->size(), QSize(80, 80));
  EXPECT_EQ(w.Station().SourceFile(hd::SourceSlot::Alpha), logoAlpha);
  EXPECT_EQ(w.Station().Frames(), 60);
  EXPECT_EQ(w.Station().CurrentChip(), 8);
  EXPECT_EQ(Find<QGroupBox>("GroupBox1")->title(), " Chip 8 ");

  // Super wipe shows all three sources; with "Super wipe mask" Connect shows the key chip.
  Action("Menu_Superwipe")->trigger();
  EXPECT_TRUE(Shown("PanelWipeContainer"));
  EXPECT_EQ(w.Station().CurrentChip(), 4);
  Action("SuperWipeMask1")->trigger();
  Find<QToolButton>("Connect1Button")->click();
  EXPECT_EQ(w.Station().CurrentChip(), 6);
}

TEST_F(HdWindowFixture, SourceWithSoundTheDeviceCannotPlayIsSaidAndUsedSilent) {
  Open();
  OpenFill(testing::Source("clip44k.avi", 5, 44100), true);
  EXPECT_EQ(dialogs_.Messages(), QStringList{"AUDIO: Incorrect audio rate, must be 48000 hz."});
  EXPECT_EQ(Lines("ListBoxAudio"), std::vector<std::string>{"No audio"});
}

// One short clip written, then everything the window does with it.
TEST_F(HdWindowFixture, WrittenClipFillsStripAndMapAndIsPickedViewedDeletedAndFormattedAway) {
  // The last run ended on Logo; this one switches to Clip 1 before writing.
  platform::IniFile("quillon.ini").WriteInteger("Options", "WhatMedia", 3);
  TClipTCPForm& w = Open();
  EXPECT_EQ(w.Station().Medium(), WhatMedia::Logo);
  Find<QRadioButton>("Clip1Radio")->click();
  OpenFill(testing::Source("clip2.avi", 2), false);
  EXPECT_EQ(MapPixel(12), kWhite);
  Write("1", "Studio ident");
  ASSERT_TRUE(dialogs_.Messages().isEmpty()) << dialogs_.Messages().join(" / ").toStdString();
  EXPECT_TRUE(Shown("Panel1"));
  EXPECT_FALSE(Shown("CancelButton"));
  EXPECT_EQ(w.Station().CurrentChip(), 0);

  // Strip and map: the clip's entry, its blocks red, the system blocks green.
  strip::TScrollBase& strip = w.StripView().Strip();
  ASSERT_EQ(strip.Count(), 1);
  EXPECT_EQ(strip.Entry(0).Key, 0);
  EXPECT_EQ(MapPixel(0), kGreen);
  EXPECT_EQ(MapPixel(12), kRed);
  EXPECT_EQ(MapPixel(255), kWhite);

  // A green block does nothing; a red one picks the clip and marks its blocks gold.
  QTest::mouseClick(Find<QWidget>("Image3"), Qt::LeftButton, {}, BlockPoint(0));
  EXPECT_EQ(strip.SelectedIndex(), -1);
  QTest::mouseClick(Find<QWidget>("Image3"), Qt::LeftButton, {}, BlockPoint(12));
  EXPECT_EQ(strip.SelectedIndex(), 0);
  EXPECT_EQ(MapPixel(12), kGold);

  // A left click on the picked entry lets it go without a cue; the next one cues it.
  const auto cues = rig_.Sim().CueLog().size();
  ClickStrip(Qt::LeftButton, 0);
  EXPECT_EQ(strip.SelectedIndex(), -1);
  EXPECT_EQ(MapPixel(12), kRed);
  EXPECT_EQ(rig_.Sim().CueLog().size(), cues);
  ClickStrip(Qt::LeftButton, 0);
  EXPECT_EQ(strip.SelectedIndex(), 0);
  ASSERT_EQ(rig_.Sim().CueLog().size(), cues + 1);
  EXPECT_EQ(rig_.Sim().CueLog().back().clip, 0);
  // Beside the entries: nothing picked.
  ClickStrip(Qt::RightButton, 3);
  EXPECT_EQ(strip.SelectedIndex(), -1);
  ClickStrip(Qt::RightButton, 0);
  EXPECT_EQ(strip.SelectedIndex(), 0);
  w.StripPopup()->hide();

  // View: the viewer shows the clip's comment and frames and saves it as video.
  const fs::path video = rig_.Home().Root() / "ident.avi";
  viewer::ExportResult saved = viewer::ExportResult::Failed;
  dialogs_.Then("ViewForm", [&](QDialog& d) {
    auto& form = static_cast<TViewForm&>(d);
    EXPECT_EQ(form.windowTitle(), "Clip-1  Chip-1");
    // The picture has the size of the medium on show, not of the one the last run ended on.
    EXPECT_EQ(form.findChild<QWidget*>("Image1")->size(), QSize(960, 540));
    EXPECT_EQ(form.findChild<QPlainTextEdit*>("Memo1")->toPlainText(), "15.12.2026 - Studio ident");
    auto* track = form.findChild<QSlider*>("TrackBar1");
    EXPECT_EQ(track->maximum(), 1);
    track->setValue(1);
    EXPECT_EQ(form.findChild<QLabel*>("Label1")->text(), "1");
    EXPECT_EQ(form.Viewer().Position(), 1);
    EXPECT_EQ(form.findChild<QWidget*>("Image1")->grab().toImage().convertToFormat(QImage::Format_RGB32),
              form.Viewer().Picture());
    // Tick marks on both sides of the track bar: one per frame, at both ends here, also
    // under the program's own style (whose sheet draws groove and handle only).
    const QString sheet = qApp->styleSheet();
    ASSERT_TRUE(gui::ApplyCyanNight(*qApp));
    const QImage bar = track->grab().toImage();
    qApp->setStyleSheet(sheet);
    for (const int row : {1, bar.height() - 2}) {
      std::map<QRgb, int> colours;
      for (int x = 0; x < bar.width(); ++x) ++colours[bar.pixel(x, row)];
      const auto ground = std::max_element(colours.begin(), colours.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
      EXPECT_GE(bar.width() - ground->second, 2) << "ticks in row " << row;
    }
    dialogs_.File(video);
    form.PopupMenu()->findChild<QAction*>("CreateAVI1")->trigger();
    saved = fs::exists(video) ? viewer::ExportResult::Saved : viewer::ExportResult::Failed;
    // The export stepped the bar to its end and says where the video went.
    auto* progress = form.findChild<QProgressBar*>("ProgressBar1");
    EXPECT_EQ(progress->value(), progress->maximum());
    EXPECT_GT(progress->maximum(), 0);
    EXPECT_EQ(form.findChild<QLabel*>("SavedLabel")->text(), QString::fromStdString("Video saved: " + video.string()));
    d.reject();
  });
  Action("View1")->trigger();
  EXPECT_EQ(saved, viewer::ExportResult::Saved);
  EXPECT_GT(fs::file_size(video), 0u);
  EXPECT_TRUE(fs::is_empty(w.Station().ReadBackDir())) << "the read-back file goes with the viewer";
  EXPECT_TRUE(dialogs_.Messages().isEmpty()) << dialogs_.Messages().join(" / ").toStdString();

  // Delete: the entry and its blocks go.
  dialogs_.Answer(true);
  Action("Deleteclip0")->trigger();
  EXPECT_EQ(strip.Count(), 0);
  EXPECT_EQ(MapPixel(12), kWhite);

  // Quick format after a second clip: the chip is empty again.
  Write("2", "Bumper");
  EXPECT_EQ(strip.Count(), 1);
  dialogs_.Answer(true);
  Action("QuickFormat0")->trigger();
  EXPECT_EQ(strip.Count(), 0);
  EXPECT_EQ(MapPixel(12), kWhite);
  EXPECT_EQ(MapPixel(0), kGreen);
  EXPECT_TRUE(w.Station().Connected());
}

TEST_F(HdWindowFixture, CancelledWriteContinuesThroughTheContinueChoice) {
  TClipTCPForm& w = Open();
  OpenFill(testing::Source("clip2.avi", 2), false);
  // The title follows every frame written; Cancel is pressed on the sixth.
  int frames = 0;
  bool cancelled = false;
  bool busyWhileWriting = false;
  w.Operator().SetTitleSink([&](const QString&) {
    if (!w.Station().Running() || cancelled || ++frames < 6) return;
    cancelled = true;
    busyWhileWriting = !Shown("Panel1") && Shown("CancelButton") && !Find<QToolButton>("WriteButton")->isEnabled();
    dialogs_.Answer(true);
    Find<QToolButton>("CancelButton")->click();
  });
  Write("3", "Promo");
  EXPECT_TRUE(cancelled);
  EXPECT_TRUE(busyWhileWriting);
  EXPECT_EQ(dialogs_.Messages(), QStringList{"Process canceled. You can continue later."});
  EXPECT_EQ(w.StripView().Strip().Count(), 0);
  EXPECT_EQ(rig_.SafeWriteValue("Active"), 1);

  // The next Write offers to continue; "Continue write process" is chosen at first.
  dialogs_.ClearMessages();
  dialogs_.Then("CWForm", [](QDialog& d) {
    EXPECT_TRUE(d.findChild<QRadioButton*>("ContinueItem")->isChecked());
    d.findChild<QPushButton*>("OkButton")->click();
  });
  Find<QToolButton>("WriteButton")->click();
  EXPECT_TRUE(dialogs_.Messages().isEmpty()) << dialogs_.Messages().join(" / ").toStdString();
  ASSERT_EQ(w.StripView().Strip().Count(), 1);
  EXPECT_EQ(w.StripView().Strip().Entry(0).Key, 2);
  EXPECT_EQ(rig_.SafeWriteValue("Active"), 0);
}

// From the smallest size the window takes to full HD: every control inside the window,
// the fill facts without a scroll bar, the map filling its group with all 256 x 64 blocks,
// each block showing its colour, larger as the window grows.
TEST_F(HdWindowFixture, EverySizeShowsEveryControlAndAMapThatFillsItsGroup) {
  TClipTCPForm& w = Open();
  OpenFill(testing::Source("clip2.avi", 2), false);
  ASSERT_EQ(Lines("ListBoxClip").size(), 3u);
  int lastFace = 0;
  for (const QSize size : {QSize(1024, 700), QSize(1280, 800), QSize(1920, 1080)}) {
    SCOPED_TRACE(size.width());
    w.resize(size);
    QCoreApplication::processEvents();
    ASSERT_EQ(w.size(), size);
    for (const char* name : {"PanelClipContainer", "TrackBar1", "Label1", "GroupBox5", "GroupBox1", "GroupBox2",
                             "GroupBox4", "LoopCheckBox", "Image3", "ProgressBar1", "LegendUnused", "ScrollBar1"}) {
      auto* widget = Find<QWidget>(name);
      const QRect place(widget->mapTo(&w, QPoint(0, 0)), widget->size());
      EXPECT_TRUE(w.rect().contains(place)) << name << " at " << place.x() << "," << place.y() << " "
                                            << place.width() << "x" << place.height();
    }
    for (const char* list : {"ListBoxClip", "ListBoxAudio"}) {
      auto* facts = Find<QListWidget>(list);
      EXPECT_EQ(facts->verticalScrollBar()->maximum(), 0) << list << " is cut off";
      EXPECT_FALSE(facts->horizontalScrollBar()->isVisible()) << list << ": a scroll bar covers its last line";
    }
    auto* map = Find<gui::BlockMapView>("Image3");
    const gui::MapGrid& grid = map->Grid();
    EXPECT_EQ(grid.columns, 256);
    EXPECT_EQ(grid.rows, 64);
    EXPECT_EQ(grid.area, map->size());
    EXPECT_GE(map->width(), Find<QWidget>("GroupBox1")->width() - 250) << "the map fills its group";
    EXPECT_EQ(grid.Cell(16383).bottomRight(), QPoint(map->width() - 1, map->height() - 1));
    for (int block = 0; block < grid.cells; ++block) {
      const QRect face = grid.Face(block);
      ASSERT_FALSE(face.isEmpty()) << "block " << block << " has no colour showing";
      if (grid.ColumnLines()) {
        ASSERT_GE(face.width(), 3) << block;
      }
      if (grid.RowLines()) {
        ASSERT_GE(face.height(), 3) << block;
      }
    }
    const int face = grid.Face(0).width() * grid.Face(0).height();
    EXPECT_GT(face, lastFace) << "blocks grow with the window";
    lastFace = face;
  }
}

TEST_F(HdWindowFixture, MapSaysItsFreeSpaceAndItsSelectedColourStandsApart) {
  TClipTCPForm& w = Open();
  OpenFill(testing::Source("clip2.avi", 2), false);
  Write("1", "Studio ident");
  auto* map = Find<gui::BlockMapView>("Image3");
  const QString hint = map->toolTip();
  EXPECT_EQ(hint.toStdString(), w.Station().FreeSpaceHint());
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+% \\(\\d+ frames free\\)$")).match(hint).hasMatch())
      << hint.toStdString();

  QTest::mouseClick(map, Qt::LeftButton, {}, BlockPoint(12));
  ASSERT_EQ(w.StripView().Strip().SelectedIndex(), 0);
  EXPECT_EQ(MapPixel(12), kGold);
  const auto swatch = [&](const char* name) {
    auto* label = Find<QWidget>(name);
    return label->grab().toImage().pixel(label->width() / 2, label->height() / 2);
  };
  EXPECT_EQ(swatch("LegendSelected"), kGold) << "the legend shows the map's colour";
  const QRgb grid = map->Picture().pixel(GridLineProbe(map->Grid()));
  EXPECT_NE(swatch("LegendSelected"), grid);
  for (const char* other : {"LegendSystem", "LegendAllocated", "LegendFree", "LegendUnused"})
    EXPECT_NE(swatch(other), kGold) << other;
}

TEST_F(HdWindowFixture, CloseDuringAWriteIsRefusedWithAWord) {
  TClipTCPForm& w = Open();
  OpenFill(testing::Source("clip2.avi", 2), false);
  bool tried = false;
  bool closed = true;
  QString said;
  w.Operator().SetTitleSink([&](const QString&) {
    if (!w.Station().Running() || tried) return;
    tried = true;
    closed = w.close();
    if (auto* box = w.findChild<QMessageBox*>("CloseRefusedBox"); box != nullptr && box->isVisible()) {
      said = box->text();
      box->close();
    }
  });
  Write("1", "Studio ident");
  ASSERT_TRUE(tried);
  EXPECT_FALSE(closed);
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(said, QString::fromLatin1(gui::kCloseRefused));
  EXPECT_EQ(w.StripView().Strip().Count(), 1) << "the write went on";
}

// After a write the previews show the frame the track bar and Label1 name again, not the
// last frame the write took.
TEST_F(HdWindowFixture, AfterAWriteThePreviewShowsTheTrackBarsFrame) {
  TClipTCPForm& w = Open();
  OpenFill(testing::Source("clip4.avi", 4), false);
  auto* track = Find<QSlider>("TrackBar1");
  ASSERT_EQ(track->maximum(), 3);
  ASSERT_EQ(track->value(), 1);
  auto* preview = Find<QWidget>("PanelClip");
  // What the preview shows at each frame, seen before the write.
  std::vector<QImage> frames;
  for (int position = 0; position <= 3; ++position) {
    track->setValue(position);
    QTest::qWait(50);
    frames.push_back(preview->grab().toImage());
  }
  ASSERT_NE(frames[0], frames[3]) << "the fixture's frames differ";
  track->setValue(0);
  Write("1", "Studio ident");
  ASSERT_EQ(w.StripView().Strip().Count(), 1);
  const int shown = track->value();
  QImage after;
  for (int i = 0; i < 100 && after != frames[static_cast<std::size_t>(shown)]; ++i) {
    QTest::qWait(20);
    after = preview->grab().toImage();
  }
  EXPECT_EQ(after, frames[static_cast<std::size_t>(shown)]) << "the preview shows frame " << shown;
  EXPECT_EQ(Find<QLabel>("Label1")->text(), QString::number(shown));
}

// A write stopped on the second chip leaves the clip on the first chip only: its strip
// entry is marked pending until the continue has written every chip. Escape on the
// continue dialog keeps the stopped write; Ok then finishes it.
TEST_F(HdWindowFixture, ClipOfAWriteStoppedOnTheSecondChipIsPendingUntilContinued) {
  TClipTCPForm& w = Open();
  OpenFill(testing::Source("clip2.avi", 2), false);
  bool cancelled = false;
  w.Operator().SetTitleSink([&](const QString&) {
    if (!w.Station().Running() || cancelled || w.Station().CurrentChip() != 1 || w.Station().CurrentFrame() < 5) return;
    cancelled = true;
    dialogs_.Answer(true);
    Find<QToolButton>("CancelButton")->click();
  });
  Write("3", "Promo");
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(dialogs_.Messages(), QStringList{"Process canceled. You can continue later."});
  dialogs_.ClearMessages();
  Find<QToolButton>("Connect1Button")->click();
  ASSERT_EQ(w.StripView().Strip().Count(), 1);
  ASSERT_EQ(w.Station().Strip().size(), 1u);
  EXPECT_TRUE(w.Station().Strip()[0].pending);
  const QImage stored = w.Station().Strip()[0].picture;
  const QImage marked = w.StripView().Strip().Entry(0).Picture;

  dialogs_.Then("CWForm", [](QDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); });
  Find<QToolButton>("WriteButton")->click();
  EXPECT_TRUE(dialogs_.Messages().isEmpty()) << dialogs_.Messages().join(" / ").toStdString();
  EXPECT_EQ(rig_.SafeWriteValue("Active"), 1);
  EXPECT_EQ(rig_.SafeWriteValue("Chip"), 1);

  dialogs_.Then("CWForm", [](QDialog& d) { d.findChild<QPushButton*>("OkButton")->click(); });
  Find<QToolButton>("WriteButton")->click();
  EXPECT_TRUE(dialogs_.Messages().isEmpty()) << dialogs_.Messages().join(" / ").toStdString();
  EXPECT_EQ(rig_.SafeWriteValue("Active"), 0);
  ASSERT_EQ(w.StripView().Strip().Count(), 1);
  EXPECT_FALSE(w.Station().Strip()[0].pending);
  EXPECT_NE(marked, w.StripView().Strip().Entry(0).Picture) << "the pending mark is gone";
  EXPECT_EQ(stored, w.Station().Strip()[0].picture);
}

// Escape or the close box must not give the stopped write up: it is kept.
TEST(TCWFormTest, OkGivesTheChosenItemAnyOtherCloseKeepsTheStoppedWrite) {
  struct Case {
    const char* name;
    std::function<void(TCWForm&)> act;
    hd::WriteChoice expected;
  } cases[] = {
      {"Ok as it opens", [](TCWForm& f) { f.findChild<QPushButton*>("OkButton")->click(); }, hd::WriteChoice::Continue},
      {"Write new, Ok",
       [](TCWForm& f) {
         f.findChild<QRadioButton*>("WriteNewItem")->click();
         f.findChild<QPushButton*>("OkButton")->click();
       },
       hd::WriteChoice::WriteNew},
      {"Escape", [](TCWForm& f) { QTest::keyClick(&f, Qt::Key_Escape); }, hd::WriteChoice::Keep},
      {"closed", [](TCWForm& f) { f.reject(); }, hd::WriteChoice::Keep},
  };
  for (const Case& c : cases) {
    TCWForm form;
    gui::QtOperator op;
    op.SetDialogHook([&](QDialog&) { c.act(form); });
    op.RunModal(form);
    EXPECT_EQ(form.Result(), c.expected) << c.name;
  }
}

TEST_F(HdWindowFixture, AddressDialogOfTheFileMenuStoresAndEndsTheProgram) {
  Open();
  dialogs_.Then("IPAddressForm", [](QDialog& d) {
    const char* octets[] = {"127", "0", "0", "9"};
    for (int i = 0; i < 4; ++i) d.findChild<QLineEdit*>(QStringLiteral("Edit%1").arg(i + 1))->setText(octets[i]);
    d.findChild<QPushButton*>("Button1")->click();
  });
  Action("IPaddress1")->trigger();
  EXPECT_EQ(dialogs_.Messages(), QStringList{"Application will be terminated."});
  EXPECT_TRUE(gui::TerminationRequested());
  EXPECT_EQ(platform::IniFile("itf_ip.ini").ReadString("IP Address", "Addr", ""), "127.0.0.9");
  testing::TakeBackTermination();
}

}  // namespace
}  // namespace zantor::hdapp
