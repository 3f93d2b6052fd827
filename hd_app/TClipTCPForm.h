#pragma once
// `TClipTCPForm`, the main window of Zantor_HD: the source containers with their previews,
// the track bar, the clip strip, the chip's allocation map with its legend, the medium
// group, the speed buttons, menus, progress bar and status line. Every command goes to the
// HdStation it owns; the window maps the station's state onto its controls when the
// station says what to redraw, and is the station's Operator through real dialogs.
//
// Owns, in this order: the Operator, the device session (made with the address of
// "itf_ip.ini", which may ask for the device's control claim), the station.
#include <QMainWindow>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gui/ClipStripView.h"
#include "gui/QtOperator.h"
#include "hd_station/HdStation.h"

class QAction;
class QEvent;
class QCheckBox;
class QGroupBox;
class QLabel;
class QListWidget;
class QMenu;
class QProgressBar;
class QRadioButton;
class QSlider;
class QToolButton;

namespace zantor {
class ITF_VK;
}
namespace zantor::gui {
class BlockMapView;
}

namespace zantor::hdapp {

struct HdWindowOptions {
  // The address used when "itf_ip.ini" holds none; main supplies the factory address.
  std::string defaultAddress;
  std::uint16_t port = 21248;
  // The station's clock, pause and folders; the continue choice is TCWForm unless given.
  hd::HdStationOptions station;
  // Sees every dialog of the window, the first ones while it is being made (tests, runners).
  gui::QtOperator::DialogHook dialogHook;
};

class TClipTCPForm : public QMainWindow, private hd::StationView {
  Q_OBJECT

 public:
  explicit TClipTCPForm(HdWindowOptions options);
  ~TClipTCPForm() override;

  hd::HdStation& Station() { return *station_; }
  gui::QtOperator& Operator() { return *op_; }
  ITF_VK& Session() { return *session_; }
  gui::ClipStripView& StripView() { return *strip_; }
  QMenu* StripPopup() const { return stripPopup_; }
  QMenu* MapPopup() const { return mapPopup_; }
  // The popups act only while a chip is connected.
  bool PopupsAttached() const { return popupsAttached_; }

  // The menu commands of the popups and the viewer, as the window runs them.
  void View1Click();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class PreviewPanel;
  struct SourceControls {
    QWidget* container = nullptr;
    PreviewPanel* preview = nullptr;
    QToolButton* image = nullptr;
    QListWidget* list = nullptr;
    QLabel* fileName = nullptr;
    QToolButton* openButton = nullptr;
    QAction* openItem = nullptr;
  };

  void BuildMenus();
  void BuildSpeedButtons(QWidget* central);
  void BuildSources(QWidget* central);
  void BuildPanel1(QWidget* central);
  // Places every control for the client area's size.
  void PlaceControls();
  void SayCloseRefused();
  SourceControls& Controls(hd::SourceSlot slot) { return sources_[static_cast<std::size_t>(slot)]; }

  // ---- StationView ----
  void Redraw(hd::StationPart part) override;
  void ShowLayout();
  void ShowSources();
  void ShowTrackBar();
  void ShowPreviews();
  void ShowConnection();
  void ShowStrip();
  void ShowMap();
  void ShowBusy();

  // ---- events ----
  void SelectMediumClick(hd::WhatMedia medium);
  void PaintBox1MouseDown(Qt::MouseButton button, QPoint at);
  void Image3MouseDown(Qt::MouseButton button, int block, QPoint at);
  void IPaddress1Click();
  hd::WriteChoice AskContinue();

  HdWindowOptions options_;
  std::string address_;
  std::unique_ptr<gui::QtOperator> op_;
  std::unique_ptr<ITF_VK> session_;
  std::unique_ptr<hd::HdStation> station_;

  std::array<SourceControls, 3> sources_{};
  QListWidget* listBoxAudio_ = nullptr;
  QSlider* trackBar1_ = nullptr;
  QLabel* label1_ = nullptr;
  QWidget* panel1_ = nullptr;
  QGroupBox* groupBox1_ = nullptr;
  QGroupBox* groupBox5_ = nullptr;
  gui::ClipStripView* strip_ = nullptr;
  gui::BlockMapView* image3_ = nullptr;
  QGroupBox* legend_ = nullptr;
  QGroupBox* mediumGroup_ = nullptr;
  QWidget* speedBar_ = nullptr;
  std::array<QRadioButton*, 4> mediumRadios_{};
  QCheckBox* loopCheckBox_ = nullptr;
  std::vector<QToolButton*> speedButtons_;
  QToolButton* connectButton_ = nullptr;
  QToolButton* writeButton_ = nullptr;
  QToolButton* cancelButton_ = nullptr;
  QProgressBar* progressBar1_ = nullptr;
  std::array<QLabel*, 2> statusPanels_{};

  QMenu* fileMenu_ = nullptr;
  QMenu* connectionMenu_ = nullptr;
  std::array<QAction*, 4> mediumItems_{};
  QAction* superWipeMask_ = nullptr;
  QAction* timecode_ = nullptr;
  QAction* writeItem_ = nullptr;
  QMenu* stripPopup_ = nullptr;
  QMenu* mapPopup_ = nullptr;
  std::array<QAction*, 3> formatItems_{};  // Quick format, Format, Defragment
  bool popupsAttached_ = false;
  bool wasBusy_ = false;
  // What the strip widget shows, to render its entries only when the clips changed.
  std::vector<hd::StripEntry> shownEntries_;
};

}  // namespace zantor::hdapp
