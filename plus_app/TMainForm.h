#pragma once
// `TMainForm`, the one window of Zantor_Plus: the source pages above ("AVI" with three live
// previews and their facts, "TGA sequence" with its three pictures), the frame track bar,
// the command panel (speed buttons, channel choice, "loop", cut point, link indicator), the
// clip strip, the block map, the progress bar and the status line, and the menus File,
// Channels and Flash. The window is thin: it builds the controls (object names are those
// the operator's documentation uses), routes their events to PlusStation and redraws what
// the station reports through StationObserver. Pictures are made below; they are only
// painted here.
#include <QMainWindow>

#include <array>
#include <memory>

#include "plus_station/PlusStation.h"

class QAction;
class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QListWidget;
class QMenu;
class QProgressBar;
class QRadioButton;
class QTabWidget;
class QTimer;
class QToolButton;

namespace zantor::gui {
class BlockMapView;
class ClipStripView;
class QtOperator;
}  // namespace zantor::gui

namespace zantor::plusapp {

class FrameTrackBar;
class LinkShape;
class PictureBox;
class PreviewPanel;

class TMainForm final : public QMainWindow, public plus::StationObserver {
  Q_OBJECT

 public:
  // `options` name the device (address, the factory address used when none is stored,
  // port) and the settings file. The window is built but does not start: Start() reads the
  // settings and reaches the device, so a caller can hook the dialogs first.
  explicit TMainForm(plus::StationOptions options, QWidget* parent = nullptr);
  ~TMainForm() override;

  // The create event: settings, window bounds, device session, sources, channel, page, and
  // the idle status update from then on.
  void Start();

  plus::PlusStation& Station() { return *station_; }
  gui::QtOperator& Person() { return *person_; }
  gui::ClipStripView& StripView() { return *strip_; }

  void Changed(plus::StationView view) override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildMenus();
  QWidget* BuildMediaPanel();
  QWidget* BuildCommandPanel();
  QWidget* BuildClipsGroup(QSize paintBoxSize);
  QWidget* BuildFatGroup();

  void ShowControls();
  void ShowGeometry();
  void ShowChannel();
  void ShowTrackBar();
  void ShowFacts();
  void ShowTgaPictures();
  void ShowStrip();
  void ShowBlockMap();
  void ShowStatus();

  void StripPressed(Qt::MouseButton button, QPoint at);
  void DeleteSelectedClip();
  void ShowAddressDialog();

  plus::StationOptions options_;
  std::unique_ptr<gui::QtOperator> person_;
  std::unique_ptr<plus::PlusStation> station_;
  bool started_ = false;
  bool closed_ = false;
  bool syncing_ = false;
  int tabWidth_ = -1;

  // Menus.
  QMenu* fileMenu_ = nullptr;
  QMenu* channelsMenu_ = nullptr;
  QMenu* flashMenu_ = nullptr;
  std::array<QAction*, plus::PlusStation::kChannels> channelItems_{};

  // Media panel.
  QTabWidget* pageControl_ = nullptr;
  std::array<QWidget*, 2> tabSheets_{};
  std::array<PreviewPanel*, plus::kSourceSlots> aviPanels_{};
  std::array<QWidget*, plus::kSourceSlots> infoPanels_{};
  std::array<QListWidget*, plus::kSourceSlots> factLists_{};
  std::array<PictureBox*, plus::kSourceSlots> tgaImages_{};
  QWidget* tgaInfoPanel_ = nullptr;
  QListWidget* tgaList_ = nullptr;
  FrameTrackBar* trackBar_ = nullptr;
  QLabel* frameLabel_ = nullptr;
  bool wasBusy_ = false;

  // Command panel.
  std::array<QToolButton*, plus::kSourceSlots> openButtons_{};
  QToolButton* writeButton_ = nullptr;
  QToolButton* cancelButton_ = nullptr;
  QToolButton* cutPointButton_ = nullptr;
  QGroupBox* channelGroup_ = nullptr;
  QButtonGroup* channelButtons_ = nullptr;
  QCheckBox* loopCheckBox_ = nullptr;
  LinkShape* shape1_ = nullptr;
  QTimer* linkTimer_ = nullptr;

  // Lower half.
  QGroupBox* clipsGroup_ = nullptr;
  gui::ClipStripView* strip_ = nullptr;
  QMenu* popupMenu_ = nullptr;
  QGroupBox* fatGroup_ = nullptr;
  gui::BlockMapView* fatImage_ = nullptr;
  QProgressBar* progressBar_ = nullptr;
  std::array<QLabel*, 2> statusPanels_{};
};

}  // namespace zantor::plusapp
