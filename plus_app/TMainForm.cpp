#include "plus_app/TMainForm.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QRadioButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "gui/BlockMapView.h"
#include "gui/ClipStripView.h"
#include "gui/Notice.h"
#include "gui/QtOperator.h"
#include "gui/TIPAddressForm.h"
#include "plus_app/Pictures.h"

namespace zantor::plusapp {
namespace {

using plus::SourceSlot;
using plus::StationPage;
using plus::StationView;

constexpr std::array<const char*, plus::kSourceSlots> kSlotNames{"Fill", "Alpha", "Wipe"};
constexpr std::array<const char*, plus::PlusStation::kChannels> kChannelNames{"Clip 1", "Clip 2", "SuperWipe", "Logo"};
constexpr std::array<const char*, plus::PlusStation::kChannels> kChannelItemNames{
    "MenuItem_Clip1", "MenuItem_Clip2", "MenuItem_SuperWipe", "MenuItem_Logo"};
// The strip's paint box is this high; its view as wide as the widest window, so that a
// window made wider after start-up shows more entries instead of a blank.
constexpr int kStripHeight = 120;
constexpr int kWidestStrip = 1920;
constexpr int kStatusPanelWidths[2] = {500, 200};
// Narrower pages than this are not laid out yet.
constexpr int kSmallestTabWidth = 200;
constexpr QRgb kLime = 0xFF00FF00;
constexpr int kLinkCheckMs = 1000;
constexpr QRgb kRed = 0xFFFF0000;

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Widgets that keep their place in the layout while hidden (the window does not jump while
// a write locks it).
template <class W>
W* Steady(W* widget) {
  QSizePolicy policy = widget->sizePolicy();
  policy.setRetainSizeWhenHidden(true);
  widget->setSizePolicy(policy);
  return widget;
}

QToolButton* SpeedButton(const char* name, const char* text, const char* hint, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QLatin1String(name));
  button->setText(QLatin1String(text));
  button->setToolTip(QLatin1String(hint));
  button->setAutoRaise(true);  // flat
  button->setToolButtonStyle(Qt::ToolButtonTextOnly);
  button->setMinimumSize(84, 30);
  return button;
}

void ShowLines(QListWidget* list, const std::vector<std::string>& lines) {
  list->clear();
  for (const auto& line : lines) list->addItem(Q(line));
}

// Creates the list inside a bare panel and hands it back through the reference, so the caller can
// fill it later while the panel is what gets placed and hidden. Without focus, a click on the list
// leaves the keyboard where it was.
QWidget* InfoPanel(const QString& name, QListWidget*& list, const QString& listName, QWidget* parent) {
  auto* panel = new QWidget(parent);
  panel->setObjectName(name);
  list = new QListWidget(panel);
  list->setObjectName(listName);
  list->setFocusPolicy(Qt::NoFocus);
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(list);
  return panel;
}

}  // namespace

TMainForm::TMainForm(plus::StationOptions options, QWidget* parent)
    : QMainWindow(parent), options_(std::move(options)) {
  setObjectName(QStringLiteral("MainForm"));
  person_ = std::make_unique<gui::QtOperator>(this);
  station_ = std::make_unique<plus::PlusStation>(*person_, options_);
  BuildMenus();
  auto* central = new QWidget(this);
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(4, 4, 4, 2);
  column->setSpacing(4);
  column->addWidget(BuildMediaPanel());
  column->addWidget(BuildClipsGroup(QSize(kWidestStrip, kStripHeight)));
  column->addWidget(BuildFatGroup(), 1);
  progressBar_ = new QProgressBar(central);
  progressBar_->setObjectName(QStringLiteral("ProgressBar1"));
  progressBar_->setTextVisible(false);
  progressBar_->setFixedHeight(16);
  column->addWidget(progressBar_);
  setCentralWidget(central);

  auto* bar = new QStatusBar(this);
  bar->setObjectName(QStringLiteral("StatusBar1"));
  bar->setSizeGripEnabled(false);
  for (int i = 0; i < 2; ++i) {
    statusPanels_[i] = new QLabel(bar);
    statusPanels_[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
    statusPanels_[i]->setFixedWidth(kStatusPanelWidths[i]);
    statusPanels_[i]->setFrameShape(QFrame::StyledPanel);
    bar->addWidget(statusPanels_[i]);
  }
  setStatusBar(bar);

  // The audio mark drawn on strip entries; the picture itself stays hidden.
  auto* imageAudio = new QLabel(this);
  imageAudio->setObjectName(QStringLiteral("ImageAudio"));
  imageAudio->setPixmap(QPixmap::fromImage(plus::DefaultAudioMark()));
  imageAudio->hide();

  person_->BindStatusPanels({statusPanels_[0], statusPanels_[1]});
  person_->BindProgressBar(progressBar_);
  person_->SetTitleSink([this](const QString& title) { setWindowTitle(title); });

  station_->SetObserver(this);
  for (int s = 0; s < plus::kSourceSlots; ++s) station_->SetPreviewSink(static_cast<SourceSlot>(s), aviPanels_[s]);
  ShowControls();
}

TMainForm::~TMainForm() {
  // The station goes first, while the panels its readers paint into are still there; it
  // reports nothing more to a window that is being taken apart.
  station_->SetObserver(nullptr);
  station_.reset();
}

void TMainForm::Start() {
  if (started_) return;
  started_ = true;
  station_->Start();
  const plus::FormBounds bounds = station_->InitialBounds();
  move(bounds.Left, bounds.Top);
  resize(bounds.Width, bounds.Height);
  // The application's idle moment: the event loop has run out of events and waits.
  connect(QAbstractEventDispatcher::instance(thread()), &QAbstractEventDispatcher::aboutToBlock, this, [this] {
    // A write's table in memory is its own until it ends; the status waits for that too.
    if (!station_->Busy()) station_->IdleUpdate();
  });
  // Between commands the indicator is kept true by a status request once a second.
  linkTimer_ = new QTimer(this);
  linkTimer_->setObjectName(QStringLiteral("LinkTimer"));
  linkTimer_->setInterval(kLinkCheckMs);
  connect(linkTimer_, &QTimer::timeout, this, [this] { station_->CheckLink(); });
  linkTimer_->start();
}

// ---------------------------------------------------------------------------------------
// Building the controls

void TMainForm::BuildMenus() {
  fileMenu_ = menuBar()->addMenu(QStringLiteral("File"));
  fileMenu_->setObjectName(QStringLiteral("FileMenu"));
  // Adds a named entry and ties its slot's lifetime to the menu. The slots take no argument, so
  // the checked flag that triggered carries is dropped.
  const auto item = [](QMenu* menu, const char* name, const char* text, auto&& slot) {
    QAction* action = menu->addAction(QLatin1String(text));
    action->setObjectName(QLatin1String(name));
    QObject::connect(action, &QAction::triggered, menu, slot);
    return action;
  };
  item(fileMenu_, "MenuItem_OpenFill", "Open fill media...", [this] { station_->OpenMedia(SourceSlot::Fill); });
  item(fileMenu_, "MenuItem_OpenAlpha", "Open alpha media...", [this] { station_->OpenMedia(SourceSlot::Alpha); });
  item(fileMenu_, "MenuItem_OpenWipe", "Open wipe media...", [this] { station_->OpenMedia(SourceSlot::Wipe); });
  fileMenu_->addSeparator();
  item(fileMenu_, "MenuItem_IPAddress", "IP address...", [this] { ShowAddressDialog(); });
  fileMenu_->addSeparator();
  item(fileMenu_, "MenuItem_Exit", "Exit", [this] { close(); });

  channelsMenu_ = menuBar()->addMenu(QStringLiteral("Channels"));
  channelsMenu_->setObjectName(QStringLiteral("ChannelsMenu"));
  for (int c = 0; c < plus::PlusStation::kChannels; ++c) {
    channelItems_[c] = item(channelsMenu_, kChannelItemNames[c], kChannelNames[c], [this, c] { station_->SelectChannel(c); });
    // The marks are set in ShowChannel. Setting them there does not emit triggered, so these items
    // need no syncing_ test, unlike the tabs and the slider.
    channelItems_[c]->setCheckable(true);
  }

  flashMenu_ = menuBar()->addMenu(QStringLiteral("Flash"));
  flashMenu_->setObjectName(QStringLiteral("FlashMenu"));
  item(flashMenu_, "MenuItem_Format", "Format", [this] { station_->Format(false); });
  item(flashMenu_, "MenuItem_QuickFormat", "Quick format", [this] { station_->Format(true); });
  flashMenu_->addSeparator();
  // The raw file commands are kept for service work; nothing shows them.
  item(flashMenu_, "MenuItem_MakeRaw", "Make raw file", [this] { station_->MakeRawFile(); })->setVisible(false);
  item(flashMenu_, "MenuItem_WriteRaw", "Write raw file", [this] { station_->Write(true); })->setVisible(false);
  item(flashMenu_, "MenuItem_Write", "Write", [this] { station_->Write(false); });
}

QWidget* TMainForm::BuildMediaPanel() {
  auto* panel = new QWidget(this);
  panel->setObjectName(QStringLiteral("MediaPanel"));
  panel->setAutoFillBackground(true);
  QPalette silver = panel->palette();
  silver.setColor(QPalette::Window, QColor::fromRgb(kSilver));
  panel->setPalette(silver);
  panel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

  pageControl_ = new QTabWidget(panel);
  pageControl_->setObjectName(QStringLiteral("PageControl"));
  const std::array<const char*, 2> pageNames{"TabSheet1", "TabSheet2"};
  const std::array<const char*, 2> pageTexts{"AVI", "TGA sequence"};
  for (int p = 0; p < 2; ++p) {
    tabSheets_[p] = new QWidget(pageControl_);
    tabSheets_[p]->setObjectName(QLatin1String(pageNames[p]));
    tabSheets_[p]->installEventFilter(this);
    pageControl_->addTab(tabSheets_[p], QLatin1String(pageTexts[p]));
  }
  for (int s = 0; s < plus::kSourceSlots; ++s) {
    const QString slot = QLatin1String(kSlotNames[s]);
    aviPanels_[s] = new PreviewPanel(slot + QStringLiteral("PanelAvi"), slot, tabSheets_[0]);
    infoPanels_[s] = InfoPanel(slot + QStringLiteral("InfoPanel"), factLists_[s], slot + QStringLiteral("ListBox"), tabSheets_[0]);
    tgaImages_[s] = new PictureBox(slot + QStringLiteral("Image"), tabSheets_[1]);
  }
  tgaInfoPanel_ = InfoPanel(QStringLiteral("TgaInfoPanel"), tgaList_, QStringLiteral("TgaListBox"), tabSheets_[1]);
  connect(pageControl_, &QTabWidget::currentChanged, this, [this](int index) {
    if (!syncing_) station_->SelectPage(index == 1 ? StationPage::Tga : StationPage::Avi);
  });

  trackBar_ = Steady(new FrameTrackBar(panel));
  connect(trackBar_, &QSlider::valueChanged, this, [this](int value) {
    if (!syncing_) station_->SetFramePosition(value);
  });

  // The frame the previews show, named beside the track bar.
  frameLabel_ = Steady(new QLabel(QStringLiteral("0"), panel));
  frameLabel_->setObjectName(QStringLiteral("FrameLabel"));
  frameLabel_->setMinimumWidth(56);
  frameLabel_->setAlignment(Qt::AlignCenter);
  frameLabel_->setToolTip(QStringLiteral("The frame the previews show"));
  QFont bold = frameLabel_->font();
  bold.setBold(true);
  frameLabel_->setFont(bold);
  auto* trackRow = new QHBoxLayout;
  trackRow->setContentsMargins(0, 0, 4, 0);
  trackRow->addWidget(trackBar_, 1);
  trackRow->addWidget(frameLabel_);

  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  layout->addWidget(pageControl_);
  layout->addLayout(trackRow);
  layout->addWidget(BuildCommandPanel());
  return panel;
}

QWidget* TMainForm::BuildCommandPanel() {
  auto* panel = new QWidget(this);
  panel->setObjectName(QStringLiteral("CommandPanel"));
  // Disabled buttons stay readable on the silver panel while a write runs.
  QPalette palette = panel->palette();
  // Set for the whole panel so that the buttons, radio buttons and check box in it inherit both
  // colours.
  palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x70, 0x70, 0x70));
  palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x70, 0x70, 0x70));
  panel->setPalette(palette);
  auto* row = new QHBoxLayout(panel);
  row->setContentsMargins(4, 2, 4, 4);

  const std::array<const char*, plus::kSourceSlots> names{"OpenFillSpeedButton", "OpenAlphaSpeedButton",
                                                          "OpenWipeSpeedButton"};
  const std::array<const char*, plus::kSourceSlots> texts{"Open clip", "Open alpha", "Open wipe"};
  for (int s = 0; s < plus::kSourceSlots; ++s) {
    openButtons_[s] = SpeedButton(names[s], texts[s], texts[s], panel);
    // The slot number is captured by value, since the loop variable is gone by the time of the
    // click.
    connect(openButtons_[s], &QToolButton::clicked, this, [this, s] { station_->OpenMedia(static_cast<SourceSlot>(s)); });
    row->addWidget(openButtons_[s]);
  }
  writeButton_ = SpeedButton("WriteButton", "Write", "Write", panel);
  connect(writeButton_, &QToolButton::clicked, this, [this] { station_->Write(false); });
  cancelButton_ = SpeedButton("CancelButton", "Cancel", "Cancel", panel);
  connect(cancelButton_, &QToolButton::clicked, this, [this] { station_->RequestCancel(); });
  cutPointButton_ = SpeedButton("CutPointButton", "Set cut point", "Set cut point", panel);
  connect(cutPointButton_, &QToolButton::clicked, this, [this] { station_->SetCutPoint(); });
  row->addWidget(writeButton_);
  row->addWidget(cancelButton_);
  row->addWidget(cutPointButton_);
  row->addStretch(1);

  channelGroup_ = Steady(new QGroupBox(panel));
  channelGroup_->setObjectName(QStringLiteral("ChnlRadioGroup"));
  QFont bold = channelGroup_->font();
  bold.setBold(true);
  channelGroup_->setFont(bold);
  channelButtons_ = new QButtonGroup(channelGroup_);
  auto* grid = new QGridLayout(channelGroup_);
  grid->setContentsMargins(8, 2, 8, 2);
  grid->setVerticalSpacing(0);
  for (int c = 0; c < plus::PlusStation::kChannels; ++c) {
    auto* radio = new QRadioButton(QLatin1String(kChannelNames[c]), channelGroup_);
    radio->setObjectName(QStringLiteral("ChnlRadio%1").arg(c));
    // The button's id is its channel number: idClicked delivers it, and ShowChannel finds the
    // button by it. Channel 2 goes to row 0, column 1.
    channelButtons_->addButton(radio, c);
    // Two columns: items run down the first column, then the second.
    grid->addWidget(radio, c % 2, c / 2);
  }
  connect(channelButtons_, &QButtonGroup::idClicked, this, [this](int c) {
    if (!syncing_) station_->SelectChannel(c);
  });
  row->addWidget(channelGroup_);

  loopCheckBox_ = Steady(new QCheckBox(QStringLiteral("loop"), panel));
  loopCheckBox_->setObjectName(QStringLiteral("LoopCheckBox"));
  // Checked before the signal is connected, so this first setting sends no SetLoop to the station.
  loopCheckBox_->setChecked(true);
  connect(loopCheckBox_, &QCheckBox::toggled, this, [this](bool on) { station_->SetLoop(on); });
  row->addWidget(loopCheckBox_);
  row->addSpacing(12);
  shape1_ = new LinkShape(panel);
  row->addWidget(shape1_);
  return panel;
}

QWidget* TMainForm::BuildClipsGroup(QSize paintBoxSize) {
  // Hidden during a write, the strip gives its room to the block map (no blank hole).
  clipsGroup_ = new QGroupBox(QStringLiteral("Clips"), this);
  clipsGroup_->setObjectName(QStringLiteral("ClipsGroupBox"));
  // The strip keeps the paint box size it took at start-up; it sits in a holder so that a
  // narrower window cuts it instead of being held at that width.
  auto* holder = new QWidget(clipsGroup_);
  holder->setObjectName(QStringLiteral("StripHolder"));
  strip_ = new gui::ClipStripView(paintBoxSize, strip::Variant::Plus, holder);
  holder->setMinimumHeight(strip_->sizeHint().height());
  holder->installEventFilter(this);
  connect(strip_, &gui::ClipStripView::paintBoxPressed, this, &TMainForm::StripPressed);
  auto* layout = new QVBoxLayout(clipsGroup_);
  layout->setContentsMargins(6, 2, 6, 4);
  layout->addWidget(holder);

  popupMenu_ = new QMenu(this);
  popupMenu_->setObjectName(QStringLiteral("PopupMenu1"));
  QAction* remove = popupMenu_->addAction(QStringLiteral("Delete"));
  remove->setObjectName(QStringLiteral("PopupDelete"));
  connect(remove, &QAction::triggered, this, &TMainForm::DeleteSelectedClip);
  // Nothing is attached to "View".
  popupMenu_->addAction(QStringLiteral("View"))->setObjectName(QStringLiteral("PopupView"));
  return clipsGroup_;
}

QWidget* TMainForm::BuildFatGroup() {
  fatGroup_ = new QGroupBox(this);
  fatGroup_->setObjectName(QStringLiteral("FatGroupBox"));
  fatImage_ = new gui::BlockMapView(QStringLiteral("FatImage"), fatGroup_);
  fatImage_->setMinimumHeight(64);
  auto* layout = new QVBoxLayout(fatGroup_);
  layout->setContentsMargins(6, 2, 6, 4);
  layout->addWidget(fatImage_);
  return fatGroup_;
}

// ---------------------------------------------------------------------------------------
// What the station reports

void TMainForm::Changed(StationView view) {
  // A layout change falls through to the controls because what is visible can change along with
  // the geometry. With no default branch, a compiler can warn when a new view is not handled.
  switch (view) {
    case StationView::Channel: ShowChannel(); break;
    case StationView::Layout: ShowGeometry(); [[fallthrough]];
    case StationView::Lock: ShowControls(); break;
    case StationView::Facts: ShowFacts(); break;
    case StationView::TrackBar: ShowTrackBar(); break;
    case StationView::Preview: ShowTgaPictures(); break;
    case StationView::Progress: break;  // the Operator drives ProgressBar1
    case StationView::BlockMap: ShowBlockMap(); break;
    case StationView::Strip: ShowStrip(); break;
    case StationView::Status: ShowStatus(); break;
  }
}

void TMainForm::ShowControls() {
  const plus::ControlStates c = station_->Controls();
  // A write leaves the readers on the last frames it took: show the track bar's frame again.
  const bool busy = station_->Busy();
  if (wasBusy_ && !busy) station_->RefreshPreview();
  wasBusy_ = busy;
  openButtons_[0]->setEnabled(c.OpenFillEnabled);
  openButtons_[1]->setEnabled(c.OpenAlphaEnabled);
  openButtons_[2]->setEnabled(c.OpenWipeEnabled);
  openButtons_[1]->setVisible(c.OpenAlphaVisible);
  openButtons_[2]->setVisible(c.OpenWipeVisible);
  writeButton_->setEnabled(c.WriteEnabled);
  for (QMenu* menu : {fileMenu_, channelsMenu_, flashMenu_}) menu->menuAction()->setEnabled(c.MenusEnabled);
  cancelButton_->setVisible(c.CancelVisible);
  clipsGroup_->setVisible(c.ClipsVisible);
  channelGroup_->setVisible(c.ChannelChoiceVisible);
  trackBar_->setVisible(c.TrackBarVisible);
  frameLabel_->setVisible(c.TrackBarVisible);
  loopCheckBox_->setVisible(c.LoopVisible);
  cutPointButton_->setVisible(c.CutPointVisible);
  for (int s = 0; s < plus::kSourceSlots; ++s) {
    aviPanels_[s]->setVisible(c.AviPanelVisible[s]);
    infoPanels_[s]->setVisible(c.AviPanelVisible[s]);
    tgaImages_[s]->setVisible(c.TgaImageVisible[s]);
  }
}

// Places the three slots side by side on both pages, each AVI list directly under its panel. With
// a top of 5 and a panel height of 180, the lists start at 185.
void TMainForm::ShowGeometry() {
  const plus::PanelGeometry g = station_->Geometry();
  constexpr int kTop = 5;
  for (int s = 0; s < plus::kSourceSlots; ++s) {
    const QRect panel(g.PanelLeft(static_cast<SourceSlot>(s)), kTop, g.PanelWidth, g.PanelHeight);
    aviPanels_[s]->setGeometry(panel);
    infoPanels_[s]->setGeometry(panel.left(), kTop + g.PanelHeight, g.PanelWidth, g.InfoHeight);
    tgaImages_[s]->setGeometry(panel);
  }
  // Uses the position of the first TGA picture, so it has to come after the loop that moves it.
  tgaInfoPanel_->setGeometry(tgaImages_[0]->x(), kTop + g.PanelHeight, g.PanelWidth, g.InfoHeight);
  pageControl_->setFixedHeight(g.PageControlHeight);
  // Changing the tab emits currentChanged, which would call SelectPage from inside the station's
  // own report.
  syncing_ = true;
  pageControl_->setCurrentIndex(station_->Page() == StationPage::Tga ? 1 : 0);
  syncing_ = false;
}

void TMainForm::ShowChannel() {
  const int channel = station_->Channel();
  syncing_ = true;
  // A number outside the channels means that none is chosen, and then no radio button may stay
  // checked.
  if (channel >= 0 && channel < plus::PlusStation::kChannels) {
    channelButtons_->button(channel)->setChecked(true);
  } else if (QAbstractButton* checked = channelButtons_->checkedButton()) {
    // An exclusive group does not let its checked button be unchecked, so the rule is lifted for
    // that one change and put back.
    channelButtons_->setExclusive(false);
    checked->setChecked(false);
    channelButtons_->setExclusive(true);
  }
  syncing_ = false;
  for (int c = 0; c < plus::PlusStation::kChannels; ++c) channelItems_[c]->setChecked(c == channel);
  // Which controls are shown is read again here, so a channel change needs no separate Lock
  // report.
  ShowControls();
}

void TMainForm::ShowTrackBar() {
  const plus::TrackBarState& t = station_->TrackBar();
  syncing_ = true;
  trackBar_->setRange(0, std::max(t.Maximum, 0));
  trackBar_->setValue(t.Position);
  trackBar_->SetSelection(t.SelStart, t.SelEnd);
  frameLabel_->setText(QString::number(t.Position));
  syncing_ = false;
}

void TMainForm::ShowFacts() {
  for (int s = 0; s < plus::kSourceSlots; ++s) {
    const auto slot = static_cast<SourceSlot>(s);
    ShowLines(factLists_[s], station_->Facts(slot));
    // A slot without a reader shows no picture: none is what a write would take.
    if (station_->Reader(slot) == nullptr) aviPanels_[s]->ClearPreview();
  }
  ShowLines(tgaList_, station_->TgaFacts());
}

void TMainForm::ShowTgaPictures() {
  const plus::TgaPreviewPictures& p = station_->TgaPictures();
  tgaImages_[0]->SetPicture(p.Fill);
  tgaImages_[1]->SetPicture(p.Alpha);
  tgaImages_[2]->SetPicture(p.Wipe);
}

void TMainForm::ShowStrip() {
  strip::TScrollBase& strip = strip_->Strip();
  strip.Clear();
  for (const plus::StripEntry& e : station_->Strip()) strip.AddEntry(e.Icon, e.Key, e.Frames);
  strip.Draw();
  ShowBlockMap();  // a new strip has no selection to mark
}

void TMainForm::ShowBlockMap() {
  const strip::TScrollBase& strip = strip_->Strip();
  const int selected = strip.SelectedIndex();
  fatImage_->SetCells(station_->BlockColours(selected >= 0 ? strip.Entry(selected).Key : -1),
                      gui::BlockMapView::Shape::Fitted);
  fatImage_->SetFreeSpaceHint(Q(station_->FreeSpaceHint()));
  fatGroup_->setTitle(Q(station_->BlockMapTitle()));
}

void TMainForm::ShowStatus() {
  // Only Lime shows green; every other indicator value shows red.
  shape1_->SetBrush(QColor::fromRgb(station_->Indicator() == plus::LinkIndicator::Lime ? kLime : kRed));
}

// ---------------------------------------------------------------------------------------
// Events

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  // The media area follows the page's width (both pages have the same; the shown one tells).
  if (event->type() == QEvent::Resize && (watched == tabSheets_[0] || watched == tabSheets_[1])) {
    const int width = static_cast<QWidget*>(watched)->width();
    // A page that is not laid out yet has no width; taking it would fold the media area.
    if (width >= kSmallestTabWidth && width != tabWidth_) {
      // Remembered before the call, because the station may answer with a new layout that resizes
      // the pages again. The same width is then not reported twice.
      tabWidth_ = width;
      station_->SetTabWidth(width);
    }
  }
  // The pages are watched before the strip is built, so resize events can arrive while strip_ is
  // still null.
  if (event->type() == QEvent::Resize && strip_ != nullptr && watched == strip_->parent()) {
    const QSize holder = static_cast<QWidget*>(watched)->size();
    // The strip never gets narrower than its minimum. With a minimum of 500, a holder 300 wide
    // shows the left 300 pixels and cuts the rest, while a holder of 900 gives a strip of 900.
    strip_->setGeometry(0, 0, std::max(holder.width(), strip_->minimumSizeHint().width()), holder.height());
  }
  // The events are only observed here; the base class decides whether they go on to the widget.
  return QMainWindow::eventFilter(watched, event);
}

void TMainForm::closeEvent(QCloseEvent* event) {
  // A running write cannot be ended by closing the window.
  if (!station_->CanClose()) {
    event->ignore();
    gui::ShowNotice(this, QStringLiteral("CloseRefusedBox"), QString::fromLatin1(gui::kCloseRefused));
    return;
  }
  if (started_ && !closed_) {
    closed_ = true;
    const QRect frame = frameGeometry();
    station_->Close({frame.left(), frame.top(), width(), height()});
  }
  event->accept();
}

void TMainForm::StripPressed(Qt::MouseButton button, QPoint at) {
  if (station_->Flash() == nullptr) return;
  strip_->ClickAt(button, at);
  // A click beside the entries clears the selection without drawing.
  strip_->Strip().Draw();
  // The selected clip's blocks are marked in the map.
  ShowBlockMap();
  if (button == Qt::LeftButton) {
    // A click that deselects cues nothing.
    const int selected = strip_->Strip().SelectedIndex();
    std::optional<int> key;
    if (selected >= 0) key = strip_->Strip().Entry(selected).Key;
    station_->StripLeftClick(key);
  } else if (button == Qt::RightButton) {
    popupMenu_->popup(strip_->PaintBox()->mapToGlobal(at));
  }
}

void TMainForm::DeleteSelectedClip() {
  const strip::TScrollBase& strip = strip_->Strip();
  const int index = strip.SelectedIndex();
  // The selection is read when Delete is chosen, not when the menu opened. With nothing selected
  // the station still gets the call, with a negative index and key -1.
  const int key = index >= 0 ? strip.Entry(index).Key : -1;
  station_->DeleteSelected(index, key);
}

void TMainForm::ShowAddressDialog() {
  // Tag 1 keeps the port field hidden; OK stores the address and ends the program.
  gui::TIPAddressForm dialog(*person_, gui::TIPAddressForm::Variant::Plus, options_.DefaultAddress, this);
  dialog.SetTag(1);
  // Blocks until the dialog is closed, so the dialog can live on the stack.
  dialog.exec();
}

}  // namespace zantor::plusapp
