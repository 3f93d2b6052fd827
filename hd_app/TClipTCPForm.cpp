/*
 * Shows the HD station's main window and keeps it in step with an HdStation. The constructor
 * builds the menus, speed buttons, source containers, strip, map and status bar, then the ITF_VK
 * session, then the station that works through that session. User actions travel one way, as calls
 * on the station. Changes travel back through Redraw, which names a part of the window; the
 * matching Show method then reads the station's present state and fills the controls from it.
 * Positions are worked out by hand in PlaceControls, which runs again when the client area is
 * resized or the set of visible sources changes.
 */
#include "hd_app/TClipTCPForm.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QGridLayout>
#include <QMouseEvent>
#include <QFont>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>

#include <climits>

#include "gui/BlockMapView.h"
#include "gui/DeviceAddress.h"
#include "gui/Notice.h"
#include "gui/TIPAddressForm.h"
#include "hd_station/StationTexts.h"
#include "hd_app/TCWForm.h"
#include "hd_app/TViewForm.h"
#include "link/ITF_VK.h"
#include "media/MediaController.h"
#include "media/PreviewSink.h"
#include "version/Version.h"

namespace zantor::hdapp {
namespace {

using hd::HdStation;
using hd::SourceSlot;
using hd::StationPart;
using hd::WhatMedia;

// Places, in pixels of the client area. The window opens at its designed size (or the
// screen's, when smaller) and may be resized from 1024 x 700 up; the source containers
// share the width, the allocation map takes the height that is left.
constexpr int kGap = 12;
// The heights below form a chain, so a change to one moves what lies under it: the containers
// start at 40 + 8 = 48, the track bar at 48 + 284 + 6 = 338 and Panel1 at 338 + 28 + 8 = 374.
constexpr int kSpeedBarHeight = 40;
constexpr int kContainerWidth = 326;
// Room under the preview for the file name and three lines of facts without a scroll bar.
constexpr int kContainerHeight = 284;
// Measured inside a source container, not in the window. The file name row ends at 186 + 24 = 210,
// so the lists start 2 pixels below it and are 284 - 212 - 3 = 69 pixels high.
constexpr int kFactsTop = 212;
constexpr int kContainersTop = kSpeedBarHeight + 8;
constexpr int kTrackTop = kContainersTop + kContainerHeight + 6;
constexpr int kTrackHeight = 28;
constexpr int kLabel1Width = 80;
constexpr int kPanel1Top = kTrackTop + kTrackHeight + 8;
constexpr int kMediumWidth = 130;
constexpr int kStripGroupHeight = 144;
// Measured inside Panel1: the Channel group starts 6 pixels under the Preview group.
constexpr int kChannelTop = kStripGroupHeight + 6;
constexpr int kLegendWidth = 200;
constexpr int kProgressHeight = 16;
constexpr int kStatusPanel0Width = 800;
constexpr int kStatusPanel1Width = 100;
constexpr QSize kDesignedWindow(1215, 798);
constexpr QSize kSmallestWindow(1024, 700);
// The diagnostic chip choice and page read sit past the right edge, out of normal use.
constexpr int kBeyondRightEdge = 4000;

QString Q(const std::string& text) { return QString::fromStdString(text); }

struct LegendItem {
  const char* name;
  const char* text;
  QColor colour;
};
// These colours paint the legend's swatches and nothing else. The map's own colours arrive as
// pixels from the station in ShowMap, so a change here must be matched there or the legend will no
// longer describe the map.
const std::array<LegendItem, 5> kLegend{{
    {"LegendSystem", "- System", QColor(0, 128, 0)},
    {"LegendAllocated", "- Allocated", QColor(255, 0, 0)},
    {"LegendFree", "- Free", QColor(255, 255, 255)},
    {"LegendSelected", "- Selected", QColor(255, 204, 0)},
    {"LegendUnused", "- Unused", QColor(0, 0, 255)},
}};

struct MediumControl {
  WhatMedia medium;
  const char* radioName;
  const char* menuName;
  const char* text;
};
// The order must follow the numeric values of WhatMedia: ShowLayout casts the station's medium to
// an index and checks the radio button and menu item at that place. A row moved here would light
// the wrong medium.
constexpr std::array<MediumControl, 4> kMedia{{
    {WhatMedia::Clip1, "Clip1Radio", "Menu_Clip1", "Clip 1"},
    {WhatMedia::Clip2, "Clip2Radio", "Menu_Clip2", "Clip 2"},
    {WhatMedia::SuperWipe, "SWipeRadio", "Menu_Superwipe", "Super wipe "},
    {WhatMedia::Logo, "LogoRadio", "Menu_Logo", "Logo "},
}};

// The object names, captions and hints of one source's controls, gathered so that the menu, the
// speed buttons and the containers are built by the same loop over the sources.
struct SourceNames {
  const char* container;
  const char* preview;
  const char* caption;
  const char* image;
  const char* list;
  const char* label;
  const char* button;
  const char* hint;
  const char* item;
  const char* itemText;
};
// The row index is cast to SourceSlot and also indexes sources_, so the order must stay that of
// the SourceSlot values. Otherwise an Open button would choose a file for a different source than
// its label says.
constexpr std::array<SourceNames, 3> kSourceNames{{
    {"PanelClipContainer", "PanelClip", "Clip", "Image1", "ListBoxClip", "Label7", "OpenClipButton",
     "Open clip AVI...", "OpenClip1", "Open clip..."},
    {"PanelAlphaContainer", "PanelAlpha", "Alpha", "Image4", "ListBoxAlpha", "Label8", "OpenAlphaButton",
     "Open alpha AVI...", "OpenAlpha1", "Open alpha..."},
    {"PanelWipeContainer", "PanelWipe", "Wipe", "Image5", "ListBoxWipe", "Label9", "OpenWipeButton",
     "Open wipe AVI...", "OpenWipe1", "Open wipe..."},
}};

void FillList(QListWidget* list, const std::vector<std::string>& lines) {
  list->clear();
  for (const std::string& line : lines) list->addItem(Q(line));
}

// Tells ShowStrip whether the strip must be rebuilt. Lists of different length compare unequal,
// and pictures are compared by content. A further field that affects what the strip draws has to
// be added here, or a change in it alone would not appear.
bool SameEntries(const std::vector<hd::StripEntry>& a, const std::vector<hd::StripEntry>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const hd::StripEntry& x, const hd::StripEntry& y) {
    return x.key == y.key && x.frameCount == y.frameCount && x.kind == y.kind &&
           x.partnerNumber == y.partnerNumber && x.pending == y.pending && x.picture == y.picture;
  });
}

// A half-written clip's thumbnail carries the word across its foot.
QImage PendingPicture(QImage picture) {
  // The picture is a by-value copy, and QImage detaches when painted on, so the station's entry
  // keeps its unmarked thumbnail.
  QPainter painter(&picture);
  // The band covers the lowest 16 rows: in a picture 80 pixels high it runs from row 64 to row 79.
  // Its alpha of 190 out of 255 lets the image show through faintly.
  const QRect band(0, picture.height() - 16, picture.width(), 16);
  painter.fillRect(band, QColor(0, 0, 0, 190));
  QFont font = painter.font();
  font.setBold(true);
  font.setPixelSize(12);
  painter.setFont(font);
  painter.setPen(Qt::yellow);
  painter.drawText(band, Qt::AlignCenter, QStringLiteral("pending"));
  return picture;
}

// The 16 x 16 sound mark drawn on the thumbnails of clips with audio.
QImage AudioIcon() {
  QImage icon(16, 16, QImage::Format_RGB32);
  icon.fill(QColor(0, 96, 112));
  QPainter painter(&icon);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::white);
  painter.drawRect(3, 6, 3, 4);
  painter.drawPolygon(QPolygon({QPoint(6, 6), QPoint(10, 2), QPoint(10, 14), QPoint(6, 10)}));
  painter.setPen(QPen(Qt::white, 1));
  painter.drawLine(12, 5, 12, 11);
  return icon;
}

}  // namespace

// A source's preview (`PanelClip`, `PanelAlpha`, `PanelWipe`): the frame the track bar
// points at, reduced as the reader shows it, centred; the caption while there is none.
class TClipTCPForm::PreviewPanel : public QWidget {
 public:
  PreviewPanel(const char* name, const char* caption, QWidget* parent) : QWidget(parent), caption_(caption) {
    setObjectName(QLatin1String(name));
    // With this attribute Qt does not clear the background before painting, so paintEvent has to
    // cover the whole rectangle itself. That is why it fills with black before anything else.
    setAttribute(Qt::WA_OpaquePaintEvent);
  }
  // A null image is a valid argument and brings the caption back. The repaint is scheduled, not
  // done at once, so several calls in a row may cost a single paint.
  void SetPicture(QImage picture) {
    picture_ = std::move(picture);
    update();
  }
  const QImage& Picture() const { return picture_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (picture_.isNull()) {
      painter.setPen(QColor(160, 200, 205));
      painter.drawText(rect(), Qt::AlignCenter, caption_);
      return;
    }
    // The place is worked out from the panel's size at paint time, so a resize by PlaceControls or
    // ShowLayout needs no new picture.
    const QRect place = PreviewPlace(picture_.width(), picture_.height(), width(), height(), kHdPreviewFactor);
    painter.drawImage(place, picture_);
  }

 private:
  QString caption_;
  QImage picture_;
};

// The order of the steps matters: the widgets come first, then the bindings to op_, then the
// session, then the station, which takes references to the session and op_. The view is set before
// Start, when the controls that Redraw fills already exist.
TClipTCPForm::TClipTCPForm(HdWindowOptions options)
    : options_(std::move(options)), op_(std::make_unique<gui::QtOperator>(this)) {
  setObjectName(QStringLiteral("ClipTCPForm"));
  if (options_.dialogHook) op_->SetDialogHook(options_.dialogHook);
  address_ = gui::LoadDeviceAddress(options_.defaultAddress);
  setWindowTitle(QStringLiteral("Zantor_HD - ") + Q(address_));
  // The application title the station sets ("Writing... 45%") shows in the caption while a
  // command runs; the idle title is the program's own.
  op_->SetTitleSink([this](const QString& title) {
    // The caption is composed afresh for each title, so a progress title replaces the previous one
    // and does not pile up behind it. Two spaces part it from the address.
    const QString caption = QStringLiteral("Zantor_HD - ") + Q(address_);
    setWindowTitle(title == QLatin1String(hd::kTitleIdle) ? caption : caption + QStringLiteral("  ") + title);
  });

  auto* central = new QWidget(this);
  central->setObjectName(QStringLiteral("ClientArea"));
  // The filter lets this window see the client area's own resize events, which eventFilter turns
  // into a new layout. The window's own size would not do, since the menu bar and status bar take
  // a share of it.
  central->installEventFilter(this);
  setCentralWidget(central);
  BuildMenus();
  BuildSpeedButtons(central);
  BuildSources(central);
  BuildPanel1(central);

  progressBar1_ = new QProgressBar(central);
  progressBar1_->setObjectName(QStringLiteral("ProgressBar1"));
  progressBar1_->setTextVisible(false);
  // A range of 0 to 0 would make Qt draw its moving busy indicator; 0 to 1 with the value 0 gives
  // an empty bar while nothing runs.
  progressBar1_->setRange(0, 1);
  progressBar1_->setValue(0);

  auto* status = new QStatusBar(this);
  status->setObjectName(QStringLiteral("StatusBar1"));
  status->setSizeGripEnabled(false);
  const std::array<int, 2> widths{kStatusPanel0Width, kStatusPanel1Width};
  for (std::size_t i = 0; i < statusPanels_.size(); ++i) {
    statusPanels_[i] = new QLabel(status);
    statusPanels_[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
    // The counters' panel grows to show all four counters.
    if (i == 0)
      statusPanels_[i]->setFixedWidth(widths[i]);
    else
      statusPanels_[i]->setMinimumWidth(widths[i]);
    status->addWidget(statusPanels_[i]);
  }
  setStatusBar(status);
  // The labels and the bar must be bound before the first status text is set below.
  op_->BindStatusPanels({statusPanels_[0], statusPanels_[1]});
  op_->BindProgressBar(progressBar1_);
  op_->SetStatusText(HdStation::kStatusPanel, hd::kStatusDisconnected);

  // The session asks for the device's control claim here; an end asked for then takes
  // effect when the event loop starts.
  session_ = std::make_unique<ITF_VK>(address_, options_.port, *op_);
  // A copy, so that the dialog can be filled in as the default without altering options_. A
  // writeChoice supplied by the caller is kept, and AskContinue is then not used.
  hd::HdStationOptions stationOptions = options_.station;
  if (!stationOptions.writeChoice) stationOptions.writeChoice = [this] { return AskContinue(); };
  station_ = std::make_unique<HdStation>(*session_, *op_, std::move(stationOptions));
  station_->SetAudioIcon(AudioIcon());
  station_->SetView(this);

  // FormCreate: the remembered medium, its sources and, with a working link, its chip.
  station_->Start();
  // The menu item reports by toggled, which also fires on a change made in code: if the station
  // starts with timecode on, this line sends the same value straight back to SetTimecode.
  timecode_->setChecked(station_->Timecode());
  loopCheckBox_->setChecked(station_->Loop());
  ShowConnection();
  ShowBusy();
  setMinimumSize(kSmallestWindow);
  // The designed size is cut to the screen and then raised to the minimum, in that order. A free
  // area of 1366 x 728 gives 1215 x 728, while one of 1000 x 600 gives 1024 x 700, larger than the
  // screen, because the minimum wins.
  QSize start = kDesignedWindow;
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    start = start.boundedTo(screen->availableSize()).expandedTo(kSmallestWindow);
  resize(start);
  // Lays the controls out at once instead of waiting for the client area's first resize event.
  PlaceControls();
}

TClipTCPForm::~TClipTCPForm() {
  // FormDestroy: settings first, then the chip is let go and the session gives its claim back.
  station_->Close();
  // From here on the station has no window to call, so neither ShowDisconnected nor the station's
  // destruction can reach Redraw while the window is being taken down.
  station_->SetView(nullptr);
  station_->ShowDisconnected();
  // The station holds a reference to the session and must go first. Both are released here by
  // hand, while the status labels and progress bar bound to op_ still exist; Qt deletes those
  // child widgets later, in the base class destructor.
  station_.reset();
  session_.reset();
}

// The Exit item calls close, so it passes through this check just as the window's close box does.
void TClipTCPForm::closeEvent(QCloseEvent* event) {
  // A running operation ends by Cancel; the window stays until it has, and says so.
  if (station_->Busy()) {
    event->ignore();
    SayCloseRefused();
    return;
  }
  QMainWindow::closeEvent(event);
}

// ---- construction ----------------------------------------------------------------------

void TClipTCPForm::BuildMenus() {
  fileMenu_ = menuBar()->addMenu(QStringLiteral("File"));
  fileMenu_->setObjectName(QStringLiteral("File1"));
  for (std::size_t i = 0; i < kSourceNames.size(); ++i) {
    QAction* item = fileMenu_->addAction(QLatin1String(kSourceNames[i].itemText));
    item->setObjectName(QLatin1String(kSourceNames[i].item));
    const auto slot = static_cast<SourceSlot>(i);
    connect(item, &QAction::triggered, this, [this, slot] { station_->ChooseSource(slot); });
    // Kept so that ShowLayout can hide the menu item together with the container and speed button
    // of a source the medium does not use.
    sources_[i].openItem = item;
  }
  fileMenu_->addSeparator();
  QAction* address = fileMenu_->addAction(QStringLiteral("IP address ..."));
  address->setObjectName(QStringLiteral("IPaddress1"));
  connect(address, &QAction::triggered, this, [this] { IPaddress1Click(); });
  fileMenu_->addSeparator();
  QAction* exit = fileMenu_->addAction(QStringLiteral("Exit"));
  exit->setObjectName(QStringLiteral("Exit1"));
  connect(exit, &QAction::triggered, this, &QWidget::close);

  connectionMenu_ = menuBar()->addMenu(QStringLiteral("Connection"));
  connectionMenu_->setObjectName(QStringLiteral("Connection1"));
  QAction* connectItem = connectionMenu_->addAction(QStringLiteral("Connect"));
  connectItem->setObjectName(QStringLiteral("Connect1"));
  connect(connectItem, &QAction::triggered, this, [this] { station_->Connect(); });
  writeItem_ = connectionMenu_->addAction(QStringLiteral("Write"));
  writeItem_->setObjectName(QStringLiteral("Write1"));
  connect(writeItem_, &QAction::triggered, this, [this] { station_->WriteCommand(); });
  QAction* settings = connectionMenu_->addAction(QStringLiteral("Settings"));
  settings->setObjectName(QStringLiteral("Settings1"));
  connectionMenu_->addSeparator();
  superWipeMask_ = connectionMenu_->addAction(QStringLiteral("Super wipe mask"));
  superWipeMask_->setObjectName(QStringLiteral("SuperWipeMask1"));
  superWipeMask_->setCheckable(true);
  // This reacts to toggled, so the station is told of any change of the check mark, whether by a
  // click or by code.
  connect(superWipeMask_, &QAction::toggled, this, [this](bool on) { station_->SetSuperWipeMask(on); });
  connectionMenu_->addSeparator();
  for (std::size_t i = 0; i < kMedia.size(); ++i) {
    QAction* item = connectionMenu_->addAction(QLatin1String(kMedia[i].text));
    item->setObjectName(QLatin1String(kMedia[i].menuName));
    item->setCheckable(true);
    const WhatMedia medium = kMedia[i].medium;
    // A click reports by triggered, which setChecked does not emit. ShowLayout can therefore set
    // the check marks from the station's medium without starting another selection. The items are
    // not in an action group, so ShowLayout is also what leaves a single one checked.
    connect(item, &QAction::triggered, this, [this, medium] { SelectMediumClick(medium); });
    mediumItems_[i] = item;
  }
  connectionMenu_->addSeparator();
  timecode_ = connectionMenu_->addAction(QStringLiteral("Timecode"));
  timecode_->setObjectName(QStringLiteral("Timecode1"));
  timecode_->setCheckable(true);
  connect(timecode_, &QAction::toggled, this, [this](bool on) { station_->SetTimecode(on); });

  // The caption keeps the device address; the version the package carries is shown here.
  QMenu* help = menuBar()->addMenu(QStringLiteral("Help"));
  help->setObjectName(QStringLiteral("Help1"));
  QAction* about = help->addAction(QStringLiteral("About Zantor_HD"));
  about->setObjectName(QStringLiteral("About1"));
  connect(about, &QAction::triggered, this, [this] {
    // ZANTOR_VERSION is joined to the text at compile time, so it has to be a plain string
    // literal; a variable or function call would not compile here.
    QMessageBox::about(this, QStringLiteral("About Zantor_HD"), QStringLiteral("Zantor_HD " ZANTOR_VERSION));
  });

  // Delete and View pass no entry to the station. PaintBox1MouseDown reports the clicked entry
  // before it opens this menu, and that order has to stay.
  stripPopup_ = new QMenu(this);
  stripPopup_->setObjectName(QStringLiteral("StripPopup"));
  QAction* remove = stripPopup_->addAction(QStringLiteral("Delete"));
  remove->setObjectName(QStringLiteral("Deleteclip0"));
  connect(remove, &QAction::triggered, this, [this] { station_->DeleteCommand(); });
  QAction* view = stripPopup_->addAction(QStringLiteral("View"));
  view->setObjectName(QStringLiteral("View1"));
  connect(view, &QAction::triggered, this, [this] { View1Click(); });

  mapPopup_ = new QMenu(this);
  mapPopup_->setObjectName(QStringLiteral("MapPopup"));
  // The position in this table is the index in formatItems_: 0 is the quick format and sends true
  // to FormatCommand, 1 is the full format and sends false. ShowConnection greys the items while
  // there is no connection.
  const std::array<std::pair<const char*, const char*>, 3> formats{
      {{"QuickFormat0", "Quick format"}, {"Format0", "Format"}, {"Defragment0", "Defragment"}}};
  for (std::size_t i = 0; i < formats.size(); ++i) {
    formatItems_[i] = mapPopup_->addAction(QLatin1String(formats[i].second));
    formatItems_[i]->setObjectName(QLatin1String(formats[i].first));
  }
  connect(formatItems_[0], &QAction::triggered, this, [this] { station_->FormatCommand(true); });
  connect(formatItems_[1], &QAction::triggered, this, [this] { station_->FormatCommand(false); });
  formatItems_[2]->setVisible(false);  // "Defragment" does nothing
}

void TClipTCPForm::BuildSpeedButtons(QWidget* central) {
  auto* bar = new QWidget(central);
  bar->setObjectName(QStringLiteral("SpeedBar"));
  speedBar_ = bar;
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(kGap, 4, kGap, 4);
  row->setSpacing(6);
  // Builds one button, appends it to the row and returns it for connecting. The order of the calls
  // below is thus the order on screen, from left to right.
  const auto add = [&](const char* name, const char* hint, QStyle::StandardPixmap icon) {
    auto* button = new QToolButton(bar);
    button->setObjectName(QLatin1String(name));
    button->setToolTip(QLatin1String(hint));
    button->setText(QLatin1String(hint));
    button->setIcon(style()->standardIcon(icon));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);
    row->addWidget(button);
    // Membership in this list means that ShowBusy disables the button while a command runs. Cancel
    // is in it too and is enabled again there, after the loop.
    speedButtons_.push_back(button);
    return button;
  };
  for (std::size_t i = 0; i < kSourceNames.size(); ++i) {
    sources_[i].openButton = add(kSourceNames[i].button, kSourceNames[i].hint, QStyle::SP_DialogOpenButton);
    const auto slot = static_cast<SourceSlot>(i);
    connect(sources_[i].openButton, &QToolButton::clicked, this, [this, slot] { station_->ChooseSource(slot); });
  }
  add("SettingsButton", "Settings...", QStyle::SP_FileDialogDetailedView);  // nothing to set yet
  connectButton_ = add("Connect1Button", "Connect", QStyle::SP_BrowserReload);
  connect(connectButton_, &QToolButton::clicked, this, [this] { station_->Connect(); });
  writeButton_ = add("WriteButton", "Write clip...", QStyle::SP_DialogSaveButton);
  connect(writeButton_, &QToolButton::clicked, this, [this] { station_->WriteCommand(); });
  cancelButton_ = add("CancelButton", "Cancel ...", QStyle::SP_DialogCancelButton);
  connect(cancelButton_, &QToolButton::clicked, this, [this] { station_->CancelButtonClick(); });
  // Hidden from the start; ShowBusy shows it when the station reports that there is something to
  // cancel.
  cancelButton_->hide();
  // The stretch takes the spare width, so the buttons stay together at the left, also when
  // ShowLayout hides some of them.
  row->addStretch(1);
}

void TClipTCPForm::BuildSources(QWidget* central) {
  for (std::size_t i = 0; i < kSourceNames.size(); ++i) {
    const SourceNames& names = kSourceNames[i];
    SourceControls& c = sources_[i];
    c.container = new QFrame(central);
    c.container->setObjectName(QLatin1String(names.container));
    static_cast<QFrame*>(c.container)->setFrameShape(QFrame::StyledPanel);
    c.preview = new PreviewPanel(names.preview, names.caption, c.container);
    // A first size only: PlaceControls and ShowLayout replace it with the station's PreviewSize,
    // which may change with the medium.
    c.preview->setGeometry(3, 3, HdStation::kPreviewWidth, HdStation::kPreviewHeight);

    c.image = new QToolButton(c.container);
    c.image->setObjectName(QLatin1String(names.image));
    c.image->setIcon(style()->standardIcon(QStyle::SP_DialogOpenButton));
    c.image->setToolTip(QLatin1String(names.hint));
    c.image->setAutoRaise(true);
    // This button keeps its place. PlaceControls puts the file name beside it on the same row,
    // starting at 31, which is 4 pixels after the button's end at 27.
    c.image->setGeometry(3, 186, 24, 24);
    const auto slot = static_cast<SourceSlot>(i);
    connect(c.image, &QToolButton::clicked, this, [this, slot] { station_->ChooseSource(slot); });

    c.fileName = new QLabel(QStringLiteral("File name"), c.container);
    c.fileName->setObjectName(QLatin1String(names.label));

    c.list = new QListWidget(c.container);
    c.list->setObjectName(QLatin1String(names.list));
    // Three lines show whole; a line too long is cut with an ellipsis, not hidden under a
    // scroll bar.
    c.list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    c.list->setTextElideMode(Qt::ElideRight);
    c.list->addItem(QStringLiteral("Video info"));
    // The fill source alone has a second list, for the audio facts. PlaceControls and ShowSources
    // use listBoxAudio_ without a null test, so this branch must have run before either of them.
    if (slot == SourceSlot::Fill) {
      listBoxAudio_ = new QListWidget(c.container);
      listBoxAudio_->setObjectName(QStringLiteral("ListBoxAudio"));
      listBoxAudio_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      listBoxAudio_->setTextElideMode(Qt::ElideRight);
      listBoxAudio_->addItem(QStringLiteral("No audio"));
    }
  }
  trackBar1_ = new QSlider(Qt::Horizontal, central);
  trackBar1_->setObjectName(QStringLiteral("TrackBar1"));
  // Passes on a position the station does not have yet. With the station at frame 10, moving the
  // slider to 25 calls TrackBarChange(25), while a report of 10 is dropped and costs no seek.
  connect(trackBar1_, &QSlider::valueChanged, this, [this](int position) {
    if (position != station_->TrackPosition()) station_->TrackBarChange(position);
  });
  label1_ = new QLabel(QStringLiteral("0"), central);
  label1_->setObjectName(QStringLiteral("Label1"));
  label1_->setToolTip(QStringLiteral("The frame the previews show"));
}

void TClipTCPForm::BuildPanel1(QWidget* central) {
  panel1_ = new QWidget(central);
  panel1_->setObjectName(QStringLiteral("Panel1"));

  groupBox5_ = new QGroupBox(QStringLiteral(" Preview  "), panel1_);
  groupBox5_->setObjectName(QStringLiteral("GroupBox5"));
  // The strip takes its paint box size once: as wide as the widest window leaves it.
  strip_ = new gui::ClipStripView(QSize(1920, kStripGroupHeight - 44), strip::Variant::Hd, groupBox5_);
  strip_->SetHandCursorOverEntries(true);
  // The position arrives in the paint box's own coordinates, which is what EntryAt and mapToGlobal
  // in PaintBox1MouseDown expect.
  connect(strip_, &gui::ClipStripView::paintBoxPressed, this,
          [this](Qt::MouseButton button, QPoint at) { PaintBox1MouseDown(button, at); });

  groupBox1_ = new QGroupBox(QStringLiteral(" Channel "), panel1_);
  groupBox1_->setObjectName(QStringLiteral("GroupBox1"));
  image3_ = new gui::BlockMapView(QStringLiteral("Image3"), groupBox1_);
  connect(image3_, &gui::BlockMapView::pressed, this,
          [this](Qt::MouseButton button, int block, QPoint at) { Image3MouseDown(button, block, at); });
  legend_ = new QGroupBox(QStringLiteral(" Legend "), groupBox1_);
  legend_->setObjectName(QStringLiteral("GroupBox2"));
  auto* legendRows = new QGridLayout(legend_);
  legendRows->setContentsMargins(8, 12, 6, 4);
  legendRows->setVerticalSpacing(2);
  legendRows->setHorizontalSpacing(6);
  // Two columns of three rows: it fits beside the map at the smallest window height.
  int item = 0;
  // The swatches stand in grid columns 0 and 2 and their texts in 1 and 3. The fifth entry has
  // item 4, so it lands in row 4 % 3 = 1 and column 2 * (4 / 3) = 2.
  for (const LegendItem& entry : kLegend) {
    auto* swatch = new QLabel(legend_);
    swatch->setObjectName(QLatin1String(entry.name));
    swatch->setFixedSize(14, 14);
    swatch->setAutoFillBackground(true);
    swatch->setStyleSheet(QStringLiteral("background-color: %1; border: 1px solid #5f8f96;").arg(entry.colour.name()));
    auto* text = new QLabel(QLatin1String(entry.text), legend_);
    const int row = item % 3;
    const int column = 2 * (item / 3);
    legendRows->addWidget(swatch, row, column);
    legendRows->addWidget(text, row, column + 1);
    ++item;
  }
  // The empty fourth row takes the spare height, which keeps the three rows close together at the
  // top.
  legendRows->setRowStretch(3, 1);
  legendRows->setColumnStretch(3, 1);

  mediumGroup_ = new QGroupBox(panel1_);
  mediumGroup_->setObjectName(QStringLiteral("GroupBox4"));
  for (std::size_t i = 0; i < kMedia.size(); ++i) {
    // Radio buttons with the same parent exclude each other in Qt, so a click here unchecks the
    // others before the station has answered.
    auto* radio = new QRadioButton(QLatin1String(kMedia[i].text), mediumGroup_);
    radio->setObjectName(QLatin1String(kMedia[i].radioName));
    radio->setGeometry(12, 14 + static_cast<int>(i) * 28, kMediumWidth - 20, 24);
    const WhatMedia medium = kMedia[i].medium;
    connect(radio, &QRadioButton::clicked, this, [this, medium] { SelectMediumClick(medium); });
    mediumRadios_[i] = radio;
  }
  loopCheckBox_ = new QCheckBox(QStringLiteral("Loop"), mediumGroup_);
  loopCheckBox_->setObjectName(QStringLiteral("LoopCheckBox"));
  // The radio buttons start at 14, 42, 70 and 98, and the 4 stands for their number, which puts
  // this box at 142. A fifth medium would reach from 126 to 150 and overlap it unless the 4 is
  // raised as well.
  loopCheckBox_->setGeometry(12, 14 + 4 * 28 + 16, kMediumWidth - 20, 24);
  loopCheckBox_->setChecked(true);
  // Uses clicked, which setChecked does not emit, so ShowLayout can copy the station's loop state
  // into the box without sending it back.
  connect(loopCheckBox_, &QCheckBox::clicked, this, [this](bool on) { station_->SetLoop(on); });

  auto* combo = new QComboBox(panel1_);
  combo->setObjectName(QStringLiteral("ComboBox1"));
  // The items are the numbers 0 to 11 in order, so the index that activated delivers is itself the
  // chip number passed to ConnectChip.
  for (int chip = 0; chip < 12; ++chip) combo->addItem(QString::number(chip));
  combo->setGeometry(kBeyondRightEdge, kChannelTop, 60, 24);
  connect(combo, &QComboBox::activated, this, [this](int index) { station_->ConnectChip(index); });
  auto* read = new QPushButton(QStringLiteral("Button1"), panel1_);
  read->setObjectName(QStringLiteral("Button1"));
  read->setGeometry(kBeyondRightEdge, kChannelTop + 30, 75, 25);
  connect(read, &QPushButton::clicked, this, [this] { station_->DiagnosticRead(); });
}

void TClipTCPForm::PlaceControls() {
  QWidget* central = centralWidget();
  // A resize may ask for a layout before Panel1 has been built; there is nothing to place yet.
  if (central == nullptr || panel1_ == nullptr) return;
  const int width = central->width();
  const int height = central->height();
  speedBar_->setGeometry(0, 0, width, kSpeedBarHeight);

  // The containers on show share the width (each at least its designed size, at most
  // twice it), so that the facts have room when fewer sources are used.
  int shown = 0;
  // While the constructor runs there may be no station to ask, and the sources then count as
  // shown. Raising the count to at least 1 below protects the division.
  for (std::size_t i = 0; i < sources_.size(); ++i)
    if (!station_ || station_->SourceVisible(static_cast<SourceSlot>(i))) ++shown;
  shown = std::max(shown, 1);
  // With three sources, a width of 1215 gives (1215 - 48) / 3 = 389. The smallest width of 1024
  // gives 976 / 3 = 325, which is why the lower bound is one less than kContainerWidth: 326 would
  // push the third container into the right margin. One source at 1215 would get 1191 and is held
  // to 652.
  const int containerWidth =
      std::clamp((width - (shown + 1) * kGap) / shown, kContainerWidth - 1, 2 * kContainerWidth);
  const QSize preview = station_ ? station_->PreviewSize() : QSize(HdStation::kPreviewWidth, HdStation::kPreviewHeight);
  for (std::size_t i = 0; i < sources_.size(); ++i) {
    SourceControls& c = sources_[i];
    c.container->setGeometry(kGap + static_cast<int>(i) * (containerWidth + kGap), kContainersTop, containerWidth,
                             kContainerHeight);
    c.preview->setGeometry(3, 3, preview.width(), preview.height());
    c.fileName->setGeometry(31, 186, containerWidth - 37, 24);
    const int listHeight = kContainerHeight - kFactsTop - 3;
    if (i == static_cast<std::size_t>(SourceSlot::Fill)) {
      // The video facts are the longer lines.
      const int listWidth = (containerWidth - 6 - 4) * 56 / 100;
      // For a container 389 wide the video list gets 379 * 56 / 100 = 212 pixels. The audio list
      // starts at 3 + 212 + 4 = 219 and is 167 wide, so it ends 3 pixels before the container's
      // edge.
      c.list->setGeometry(3, kFactsTop, listWidth, listHeight);
      listBoxAudio_->setGeometry(3 + listWidth + 4, kFactsTop, containerWidth - 6 - listWidth - 4, listHeight);
    } else {
      c.list->setGeometry(3, kFactsTop, containerWidth - 6, listHeight);
    }
  }
  const int trackWidth = width - 2 * kGap - kLabel1Width - 8;
  trackBar1_->setGeometry(kGap, kTrackTop, trackWidth, kTrackHeight);
  // QRect's right() is left + width - 1, the last pixel inside, so the visible gap is 7 pixels
  // here. The same rule explains the 9 used for the legend, which leaves a gap of 8.
  label1_->setGeometry(trackBar1_->geometry().right() + 8, kTrackTop, kLabel1Width, kTrackHeight);

  // What is left under the track bar, less the progress bar and 4 pixels. A client area 700 high
  // gives 700 - 374 - 16 - 4 = 306; the Channel group then gets 306 - 150 = 156 and the map 126.
  const int panelHeight = height - kPanel1Top - kProgressHeight - 4;
  panel1_->setGeometry(0, kPanel1Top, width, panelHeight);
  const int leftWidth = width - 2 * kGap - kMediumWidth - 8;
  groupBox5_->setGeometry(kGap, 0, leftWidth, kStripGroupHeight);
  strip_->setGeometry(10, 22, leftWidth - 20, kStripGroupHeight - 28);
  mediumGroup_->setGeometry(kGap + leftWidth + 8, 0, kMediumWidth, panelHeight);
  const int channelHeight = panelHeight - kChannelTop;
  groupBox1_->setGeometry(kGap, kChannelTop, leftWidth, channelHeight);
  // The map takes what the legend beside it leaves.
  image3_->setGeometry(10, 22, leftWidth - 20 - kLegendWidth - 8, channelHeight - 30);
  legend_->setGeometry(image3_->geometry().right() + 9, 14, kLegendWidth, channelHeight - 22);
  progressBar1_->setGeometry(0, height - kProgressHeight, width, kProgressHeight);
}

bool TClipTCPForm::eventFilter(QObject* watched, QEvent* event) {
  // The event is only observed: the base class result is returned, so the client area still
  // handles its own resize.
  if (watched == centralWidget() && event->type() == QEvent::Resize) PlaceControls();
  return QMainWindow::eventFilter(watched, event);
}

void TClipTCPForm::SayCloseRefused() {
  gui::ShowNotice(this, QStringLiteral("CloseRefusedBox"), QString::fromLatin1(gui::kCloseRefused));
}

// ---- what the station changed ----------------------------------------------------------

void TClipTCPForm::Redraw(StationPart part) {
  switch (part) {
    case StationPart::Layout: ShowLayout(); break;
    case StationPart::Sources: ShowSources(); break;
    case StationPart::TrackBar: ShowTrackBar(); break;
    case StationPart::Connection: ShowConnection(); break;
    case StationPart::Strip: ShowStrip(); break;
    case StationPart::Map: ShowMap(); break;
    case StationPart::Busy: ShowBusy(); break;
  }
}

void TClipTCPForm::ShowLayout() {
  const auto medium = static_cast<std::size_t>(station_->Medium());
  // Checking the right radio button unchecks the others through Qt's exclusion, and Qt ignores an
  // attempt to uncheck the button that is currently chosen, so the order of the loop does not
  // matter. The menu items have no such group and need both the true and the false.
  for (std::size_t i = 0; i < kMedia.size(); ++i) {
    mediumRadios_[i]->setChecked(i == medium);
    mediumItems_[i]->setChecked(i == medium);
  }
  loopCheckBox_->setVisible(station_->LoopVisible());
  loopCheckBox_->setChecked(station_->Loop());
  const QSize preview = station_->PreviewSize();
  for (std::size_t i = 0; i < sources_.size(); ++i) {
    const bool shown = station_->SourceVisible(static_cast<SourceSlot>(i));
    SourceControls& c = sources_[i];
    c.container->setVisible(shown);
    c.openButton->setVisible(shown);
    c.openItem->setVisible(shown);
    c.preview->resize(preview);
  }
  // The number of visible sources may have changed, and with it the width of each container,
  // without any resize event to cause a new layout.
  PlaceControls();
}

void TClipTCPForm::ShowSources() {
  for (std::size_t i = 0; i < sources_.size(); ++i) {
    const auto slot = static_cast<SourceSlot>(i);
    SourceControls& c = sources_[i];
    const std::filesystem::path& file = station_->SourceFile(slot);
    const QString name = Q(file.string());
    // No file (none remembered, or it did not open): the caption the label starts with.
    c.fileName->setText(file.empty() ? QStringLiteral("File name")
                                     : c.fileName->fontMetrics().elidedText(name, Qt::ElideMiddle, c.fileName->width()));
    // The label shows the path shortened in the middle to its present width, so the tool tip
    // carries the whole path. With no file the name is empty, which also removes the old tool tip.
    c.fileName->setToolTip(name);
    FillList(c.list, station_->SourceInfo(slot));
  }
  FillList(listBoxAudio_, station_->AudioInfo());
  ShowTrackBar();
}

void TClipTCPForm::ShowTrackBar() {
  // Without the blocker, setRange could act like a user's move: a slider at 50 given a maximum of
  // 20 jumps to 20 and would send TrackBarChange(20) before the station's own position is set on
  // the next line.
  const QSignalBlocker block(trackBar1_);
  // A negative maximum from the station is raised to 0, which leaves the slider a single position.
  trackBar1_->setRange(0, std::max(0, station_->TrackMaximum()));
  trackBar1_->setValue(station_->TrackPosition());
  label1_->setText(QString::number(station_->TrackPosition()));
  ShowPreviews();
}

void TClipTCPForm::ShowPreviews() {
  for (std::size_t i = 0; i < sources_.size(); ++i) {
    MediaController* reader = station_->Reader(static_cast<SourceSlot>(i));
    // A source without a reader gets a null picture, so its panel returns to the caption and does
    // not go on showing a frame of the former file.
    if (reader == nullptr) {
      sources_[i].preview->SetPicture({});
      continue;
    }
    // A reader a running write holds is left alone; its preview stays as it was.
    if (reader->Taken()) continue;
    QImage frame;
    // When the frame cannot be read, the panel keeps the picture it had.
    if (reader->GrabFrame(frame)) sources_[i].preview->SetPicture(frame);
  }
}

void TClipTCPForm::ShowConnection() {
  const bool connected = station_->Connected();
  groupBox1_->setTitle(connected ? Q(" " + station_->ChannelCaption() + " ") : QStringLiteral(" Channel "));
  for (QAction* item : formatItems_) item->setEnabled(connected);
  // The speed button needs both conditions because it stands outside the menus. The Write item
  // below can look at the connection alone, since ShowBusy disables the whole Connection menu
  // during a command.
  writeButton_->setEnabled(connected && !station_->Busy());
  writeItem_->setEnabled(connected);
  // Read by the two mouse handlers: without a connection, a right click on the strip or the map
  // opens no menu.
  popupsAttached_ = connected;
}

void TClipTCPForm::ShowStrip() {
  strip::TScrollBase& strip = strip_->Strip();
  const std::vector<hd::StripEntry>& entries = station_->Strip();
  // A mere change of selection skips the rebuild and goes straight to SelectByKey and Draw. The
  // copy stored in shownEntries_ is what the next call compares with, so it must be renewed
  // whenever the strip is refilled.
  if (!SameEntries(entries, shownEntries_)) {
    strip.Clear();
    for (const hd::StripEntry& e : entries)
      strip.AddEntry(e.pending ? PendingPicture(e.picture) : e.picture, e.key, e.frameCount,
                     static_cast<strip::ClipKind>(e.kind), e.partnerNumber);
    shownEntries_ = entries;
  }
  // The station counts entries by index and a negative value means none is selected, while the
  // strip selects by key, hence the lookup. PaintBox1MouseDown makes the opposite step with
  // FindByKey.
  const int selected = station_->SelectedEntry();
  // A key no entry has clears the selection.
  strip.SelectByKey(selected >= 0 ? entries[static_cast<std::size_t>(selected)].key : INT_MIN);
  strip.Draw();
}

void TClipTCPForm::ShowMap() {
  const QImage& cells = station_->BlockMapCells();
  std::vector<QRgb> colours;
  colours.reserve(static_cast<std::size_t>(cells.width() * cells.height()));
  // The cells are laid out row by row, so the cell in column c of row r gets the index r * width +
  // c. Image3MouseDown undoes this with kMapColumns, so the image has to be exactly that many
  // cells wide.
  for (int r = 0; r < cells.height(); ++r)
    for (int c = 0; c < cells.width(); ++c) colours.push_back(cells.pixel(c, r));
  image3_->SetCells(std::move(colours), gui::BlockMapView::Shape::Fixed, HdStation::kMapColumns);
  image3_->SetFreeSpaceHint(Q(station_->FreeSpaceHint()));
}

void TClipTCPForm::ShowBusy() {
  const bool busy = station_->Busy();
  // A write leaves the readers on the last frames it took: seek them back to the track
  // bar's frame so that the previews show what the track bar and Label1 say.
  // Once the write has let its readers go (after its handler returns).
  if (wasBusy_ && !busy) {
    // The zero timer runs from the event loop, after the present handler has returned. By then
    // another command may have started or a reader may still be held, so both are checked again,
    // and in either case no seek is made. With this window as context, the call is dropped if the
    // window is gone.
    QTimer::singleShot(0, this, [this] {
      if (station_->Busy()) return;
      for (std::size_t i = 0; i < sources_.size(); ++i) {
        const MediaController* reader = station_->Reader(static_cast<SourceSlot>(i));
        if (reader != nullptr && reader->Taken()) return;
      }
      station_->TrackBarChange(station_->TrackPosition());
    });
  }
  // Must come after the comparison above, which depends on the previous state. This way only the
  // change from busy to idle starts the seek, not every idle redraw.
  wasBusy_ = busy;
  panel1_->setVisible(!busy);
  trackBar1_->setEnabled(!busy);
  groupBox1_->setEnabled(!busy);
  groupBox5_->setEnabled(!busy);
  for (SourceControls& c : sources_) c.container->setEnabled(!busy);
  fileMenu_->menuAction()->setEnabled(!busy);
  connectionMenu_->menuAction()->setEnabled(!busy);
  // The loop treats the buttons alike, so the two exceptions have to follow it: Write also needs a
  // connection, and Cancel must stay usable while everything else is locked.
  for (QToolButton* button : speedButtons_) button->setEnabled(!busy);
  writeButton_->setEnabled(!busy && station_->Connected());
  cancelButton_->setEnabled(true);
  cancelButton_->setVisible(station_->CancelVisible());
}

// ---- events ----------------------------------------------------------------------------

void TClipTCPForm::SelectMediumClick(WhatMedia medium) { station_->SelectMedium(medium); }

// Other mouse buttons, and clicks while the link is not working, are ignored. A click beside the
// entries is still reported, as index -1; the second argument is true for the left button and
// false for the right.
void TClipTCPForm::PaintBox1MouseDown(Qt::MouseButton button, QPoint at) {
  if (button != Qt::LeftButton && button != Qt::RightButton) return;
  if (!station_->LinkOk()) return;
  const strip::ClipEntry* entry = strip_->Strip().EntryAt(at.x(), at.y());
  // The strip's entry is turned into the station's index through its key. This call must stay
  // before the popup, whose commands name no entry.
  station_->StripClick(entry != nullptr ? station_->FindByKey(entry->Key) : -1, button == Qt::LeftButton);
  if (button == Qt::RightButton && popupsAttached_) stripPopup_->popup(strip_->PaintBox()->mapToGlobal(at));
}

// The left button turns the block number into a column and a row: if the map had 32 columns, block
// 70 would be column 70 % 32 = 6 and row 70 / 32 = 2. A negative number means no block was hit.
// The right button sends no block, because the format commands do not take one.
void TClipTCPForm::Image3MouseDown(Qt::MouseButton button, int block, QPoint at) {
  if (button == Qt::LeftButton && block >= 0)
    station_->MapClickBlock(block % HdStation::kMapColumns, block / HdStation::kMapColumns);
  if (button == Qt::RightButton && popupsAttached_) mapPopup_->popup(image3_->mapToGlobal(at));
}

// Nothing in this method touches address_ or the session, so the caption and the running link keep
// the address read in the constructor.
void TClipTCPForm::IPaddress1Click() {
  gui::TIPAddressForm form(*op_, gui::TIPAddressForm::Variant::Hd, options_.defaultAddress, this);
  op_->RunModal(form);
}

// The station calls this through writeChoice in the middle of its Write command, which waits until
// the dialog has closed. The result is read from the form afterwards, so the form has to outlive
// RunModal.
hd::WriteChoice TClipTCPForm::AskContinue() {
  TCWForm form(this);
  op_->RunModal(form);
  return form.Result();
}

void TClipTCPForm::View1Click() {
  // The station does the reading back; without a file in the result no viewer is opened. The
  // result is kept in a local that lives until Run returns, as the viewer is made from the file in
  // it.
  const hd::ReadBackResult read = station_->ViewCommand();
  if (!read.file) return;
  TViewForm viewer(*op_, *read.file, station_->Medium(), this);
  viewer.Run();
}

}  // namespace zantor::hdapp
