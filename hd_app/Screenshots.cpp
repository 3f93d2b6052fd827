// hd_app_screenshots --out DIR: the real Zantor_HD main window against a simulated device
// of its own, driven through its main states, each saved as DIR/<nn>-<state>.png from what
// the screen shows. Settings and data live in a temporary folder; the device answers on a
// loopback address only. Exits non-zero, naming the state, when a window does not appear
// in time or a picture is blank.
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QMenu>
#include <QProcess>
#include <QProgressBar>
#include <QScreen>
#include <QSlider>
#include <QTemporaryDir>
#include <QThread>
#include <QToolButton>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "devsim/DeviceSimulator.h"
#include "gui/DeviceAddress.h"
#include "gui/DialogScript.h"
#include "gui/Style.h"
#include "hd_app/TClipTCPForm.h"
#include "platform/IniFile.h"
#include "support/Loopback.h"

namespace {

namespace fs = std::filesystem;
using zantor::hdapp::TClipTCPForm;

constexpr int kExposeWaitMs = 10000;

[[noreturn]] void Fail(const QString& state, const QString& why) {
  std::fprintf(stderr, "hd_app_screenshots: %s: %s\n", qPrintable(state), qPrintable(why));
  std::exit(1);
}

bool Blank(const QImage& image) {
  if (image.isNull() || image.width() == 0 || image.height() == 0) return true;
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  const QRgb first = rgb.pixel(0, 0);
  for (int y = 0; y < rgb.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    for (int x = 0; x < rgb.width(); ++x)
      if (line[x] != first) return false;
  }
  return true;
}

class Shooter {
 public:
  explicit Shooter(QString dir) : dir_(std::move(dir)) {}

  // Waits (bounded) until the window is on screen and painted, then saves what it shows.
  void Shoot(QWidget& window, const QString& state) {
    QElapsedTimer clock;
    clock.start();
    while (window.windowHandle() == nullptr || !window.windowHandle()->isExposed()) {
      if (clock.elapsed() > kExposeWaitMs) Fail(state, QStringLiteral("the window was not exposed in time"));
      QApplication::processEvents(QEventLoop::AllEvents, 50);
      QThread::msleep(10);
    }
    for (int i = 0; i < 5; ++i) {
      window.repaint();
      QApplication::processEvents(QEventLoop::AllEvents, 50);
      QThread::msleep(20);
    }
    const QImage image = QGuiApplication::primaryScreen()->grabWindow(window.winId()).toImage();
    if (Blank(image)) Fail(state, QStringLiteral("the picture is blank"));
    const QString file = QDir(dir_).filePath(QStringLiteral("%1-%2.png").arg(++count_, 2, 10, QLatin1Char('0')).arg(state));
    if (!image.save(file)) Fail(state, QStringLiteral("cannot save ") + file);
    std::printf("%s\n", qPrintable(file));
  }

 private:
  QString dir_;
  int count_ = 0;
};

// A short source with sound, made by the ffmpeg tool.
fs::path MakeSource(const fs::path& folder) {
  const fs::path file = folder / "studio_ident.avi";
  const QStringList args{"-nostdin", "-v", "error", "-y",
                         "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=0.4",
                         "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=0.4",
                         "-ac", "2", "-c:v", "mjpeg", "-q:v", "3", "-c:a", "pcm_s16le",
                         QString::fromStdString(file.string())};
  if (QProcess::execute(QStringLiteral("ffmpeg"), args) != 0 || !fs::exists(file))
    Fail(QStringLiteral("source"), QStringLiteral("the ffmpeg tool could not make the source clip"));
  return file;
}

template <typename T>
T* Child(QWidget& window, const char* name) {
  T* child = window.findChild<T*>(QLatin1String(name));
  if (child == nullptr) Fail(QStringLiteral("controls"), QStringLiteral("no control ") + QLatin1String(name));
  return child;
}

}  // namespace

int main(int argc, char** argv) {
  QString out;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--out") out = QString::fromLocal8Bit(argv[i + 1]);
  if (out.isEmpty()) {
    std::fprintf(stderr, "usage: hd_app_screenshots --out DIR\n");
    return 2;
  }
  QDir().mkpath(out);

  // Settings and data of this run only, never the user's.
  QTemporaryDir home;
  if (!home.isValid()) Fail(QStringLiteral("setup"), QStringLiteral("no temporary folder"));
  const fs::path root = home.path().toStdString();
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Zantor_HD"));
  zantor::gui::ApplyCyanNight(app);

  const auto endpoint = zantor::testing::NextLoopbackEndpoint();
  zantor::devsim::DeviceConfig config;
  config.generation = zantor::wire::Generation::HD;
  config.bindAddress = endpoint.deviceAddress;
  config.port = endpoint.port;
  zantor::devsim::DeviceSimulator sim(config);
  if (!sim.Start()) Fail(QStringLiteral("setup"), QString::fromStdString(sim.LastError()));
  zantor::platform::IniFile(zantor::gui::kAddressSettingsFile)
      .WriteString(zantor::gui::kAddressSection, zantor::gui::kAddressKey, endpoint.deviceAddress);
  const fs::path source = MakeSource(root);

  // The device is switched off when the program starts: the window comes up disconnected.
  sim.CutPower();
  zantor::hdapp::HdWindowOptions options;
  options.defaultAddress = endpoint.deviceAddress;
  options.port = endpoint.port;
  options.station.settlePause = std::chrono::milliseconds(0);
  zantor::gui::DialogScript dialogs;
  options.dialogHook = dialogs.Hook();
  TClipTCPForm window(options);
  window.show();
  Shooter shooter(out);

  dialogs.File(source);
  Child<QToolButton>(window, "OpenClipButton")->click();
  shooter.Shoot(window, QStringLiteral("disconnected"));

  // Switched on: connect, format the new device's erased clip chips, write two clips, and
  // take the window halfway through the first chip.
  sim.RestorePower();
  // Three erase groups of chip 0 are worn out: the format marks their blocks bad (blue).
  zantor::devsim::FaultSettings worn;
  worn.badBlocks = {{0, 900}, {0, 901}, {0, 2500}};
  sim.SetFaults(worn);
  Child<QToolButton>(window, "Connect1Button")->click();
  dialogs.Answer(true);
  window.MapPopup()->findChild<QAction*>(QStringLiteral("Format0"))->trigger();
  if (!window.Station().Connected()) Fail(QStringLiteral("connect"), QStringLiteral("the chip did not connect"));

  bool shotWriting = false;
  auto* progress = Child<QProgressBar>(window, "ProgressBar1");
  QObject::connect(progress, &QProgressBar::valueChanged, &window, [&](int value) {
    if (shotWriting || value < progress->maximum() / 2 || progress->maximum() <= 0) return;
    shotWriting = true;
    shooter.Shoot(window, QStringLiteral("writing"));
  });
  dialogs.Text(QStringLiteral("1")).Text(QStringLiteral("Studio ident"));
  Child<QToolButton>(window, "WriteButton")->click();
  if (!shotWriting)
    Fail(QStringLiteral("writing"), QStringLiteral("the write showed no progress: ") +
                                        (dialogs.Messages() + dialogs.Surprises()).join(QStringLiteral(" / ")));
  dialogs.Text(QStringLiteral("2")).Text(QStringLiteral("Break bumper"));
  Child<QToolButton>(window, "WriteButton")->click();
  if (window.Station().Strip().size() != 2)
    Fail(QStringLiteral("connected"), QStringLiteral("the clips are not in the strip: ") + dialogs.Messages().join(" / "));

  // The first clip chosen in the strip: cued, its blocks gold in the map beside the blue
  // bad ones; then the same at the smallest size the window takes and at full HD.
  window.Station().StripClick(0, true);
  shooter.Shoot(window, QStringLiteral("connected"));
  window.resize(1024, 700);
  shooter.Shoot(window, QStringLiteral("map-1024x700"));
  window.move(0, 0);  // the whole window on the 1920-pixel screen
  window.resize(1920, 1080);
  shooter.Shoot(window, QStringLiteral("map-1920x1080"));
  window.resize(1215, 798);

  // The viewer of the chosen clip, a few frames in.
  bool shotViewer = false;
  dialogs.Then(QStringLiteral("ViewForm"), [&](QDialog& dialog) {
    auto* track = dialog.findChild<QSlider*>(QStringLiteral("TrackBar1"));
    if (track != nullptr) track->setValue(track->maximum() / 3);
    shooter.Shoot(dialog, QStringLiteral("viewer"));
    shotViewer = true;
    dialog.reject();
  });
  window.View1Click();
  if (!shotViewer) Fail(QStringLiteral("viewer"), QStringLiteral("the viewer did not open: ") + dialogs.Messages().join(" / "));
  if (!dialogs.Surprises().isEmpty()) Fail(QStringLiteral("dialogs"), dialogs.Surprises().join(" / "));
  return 0;
}
