// plus_app_screenshots --out DIR: the real Zantor_Plus window against a simulator of its
// own (loopback, temporary settings and data folders), driven through its main states and
// photographed as the screen shows it: DIR/<nn>-<state>.png. Exits non-zero, naming the
// state, when the window was not exposed in time or a picture came out blank.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QRadioButton>
#include <QScreen>
#include <QTabWidget>
#include <QThread>
#include <QToolButton>
#include <QWindow>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <atomic>

#include "devsim/DeviceSimulator.h"
#include "gui/ClipStripView.h"
#include "gui/QtOperator.h"
#include "platform/IniFile.h"
#include "gui/Style.h"
#include "plus_app/TMainForm.h"
#include "plus_station/PlusSettings.h"
#include "support/Loopback.h"

namespace fs = std::filesystem;
using zantor::plusapp::TMainForm;

namespace {

constexpr int kExposeLimitMs = 10000;

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Runs the event loop for at least this long, so that repaints, timers and queued preview pictures
// are delivered. The short sleep keeps the wait from using a whole processor.
void Settle(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(5);
  }
}

// A 32-bit TGA, top row first: a colour wash with a disc, the disc opaque, the rest half.
void WriteTga(const fs::path& path, int frame, int frames) {
  constexpr int w = 320, h = 180;
  QImage image(w, h, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  {
    // The inner scope ends the painter before the rows are read from the image below.
    QPainter p(&image);
    QLinearGradient wash(0, 0, w, h);
    wash.setColorAt(0, QColor(20, 60, 140, 128));
    wash.setColorAt(1, QColor(200, 90, 30, 128));
    // Source mode replaces colour and alpha together. Blending would mix the disc and the wash
    // with what lies under them and change the alpha values the file is meant to carry.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(image.rect(), wash);
    p.setBrush(QColor(250, 220, 40, 255));
    p.setPen(Qt::NoPen);
    // The disc's centre runs from 40 to 40 pixels before the right edge: with 8 frames, frame 7
    // gives 40 + 7 * 240 / 7 = 280. The max keeps a one-frame sequence from dividing by zero.
    p.drawEllipse(QPoint(40 + frame * (w - 80) / std::max(frames - 1, 1), h / 2), 30, 30);
  }
  std::ofstream out(path, std::ios::binary);
  // Width and height go in low byte first: 320 becomes 64, 1 and 180 becomes 180, 0.
  const unsigned char header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, w & 0xFF, w >> 8, h & 0xFF, h >> 8, 32, 0x28};
  out.write(reinterpret_cast<const char*>(header), sizeof header);
  // On a little-endian machine an ARGB32 pixel lies in memory as blue, green, red, alpha, which is
  // the order TGA stores, so rows go out unconverted.
  for (int y = 0; y < h; ++y) out.write(reinterpret_cast<const char*>(image.constScanLine(y)), w * 4);
  // A failed stream stays failed, so one check covers the open and the writes above.
  if (!out) throw Failure("cannot write " + path.string());
}

fs::path MakeAvi(const fs::path& dir, const std::string& name, const std::string& source, int frames) {
  const fs::path out = dir / name;
  const std::string seconds = std::to_string(frames * 0.04);
  const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i '" + source + "=s=640x360:r=25:d=" + seconds +
                          "' -f lavfi -i 'sine=frequency=440:sample_rate=48000:d=" + seconds +
                          "' -ac 2 -map 0:v -c:v ffv1 -map 1:a -c:a pcm_s16le '" + out.string() + "'";
  if (std::system(cmd.c_str()) != 0) throw Failure("ffmpeg could not make " + name);
  return out;
}

class Runner {
 public:
  explicit Runner(fs::path out) : out_(std::move(out)) {}

  void Shoot(const std::string& state) {
    QElapsedTimer t;
    t.start();
    // The native window handle is null until the window is first shown, hence the test before
    // asking whether it is exposed.
    while (!(form_->windowHandle() && form_->windowHandle()->isExposed())) {
      if (t.elapsed() > kExposeLimitMs) throw Failure(state + ": the window was not exposed");
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // The picture is taken from the screen, not from the widget, so the repaint needs time to get
    // there.
    form_->repaint();
    Settle(300);
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(form_->winId()).toImage();
    if (Blank(shot)) throw Failure(state + ": the picture is blank");
    // Adding 100 and dropping the first digit pads the number: the first shot gives 101 and so
    // "01". This holds up to 99 shots.
    const fs::path file = out_ / (std::to_string(100 + ++count_).substr(1) + "-" + state + ".png");
    if (!shot.save(QString::fromStdString(file.string()))) throw Failure(state + ": cannot save " + file.string());
    std::cout << file.string() << "\n";
  }

  int Run() {
    fs::create_directories(out_);
    const fs::path root = fs::temp_directory_path() / ("plus_app_screenshots." + std::to_string(::getpid()));
    fs::create_directories(root / "config" / "zantor");
    fs::create_directories(root / "data" / "zantor");
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    struct Cleanup {
      fs::path dir;
      ~Cleanup() { fs::remove_all(dir); }
    } cleanup{root};

    const fs::path media = root / "media";
    const fs::path tga = media / "sequence";
    fs::create_directories(tga);
    const fs::path fill = MakeAvi(media, "fill.avi", "testsrc2", 12);
    const fs::path alpha = MakeAvi(media, "alpha.avi", "rgbtestsrc", 12);
    const fs::path wipe = MakeAvi(media, "wipe.avi", "smptebars", 12);
    constexpr int kTgaFrames = 8;
    for (int i = 0; i < kTgaFrames; ++i) WriteTga(tga / ("frame" + std::to_string(10 + i) + ".tga"), i, kTgaFrames);

    zantor::devsim::DeviceConfig config;
    config.generation = zantor::wire::Generation::Plus;
    // A loopback endpoint of its own, as every test has, so a test run beside it cannot cross it.
    const zantor::testing::LoopbackEndpoint endpoint = zantor::testing::NextLoopbackEndpoint();
    config.bindAddress = endpoint.deviceAddress;
    config.port = endpoint.port;
    config.faults.badBlocks = {{0, 200}, {1, 333}};  // the map shows them blue after a format
    zantor::devsim::DeviceSimulator sim(config);
    if (!sim.Start()) throw Failure("simulator: " + sim.LastError());

    zantor::platform::IniFile("itf_ip.ini").WriteString("IP Address", "Addr", endpoint.deviceAddress);
    zantor::plus::PlusSettings settings;
    settings.SetSourcePath(zantor::plus::SourceSlot::Fill, fill);
    settings.SetSourcePath(zantor::plus::SourceSlot::Alpha, alpha);
    settings.SetSourcePath(zantor::plus::SourceSlot::Wipe, wipe);
    settings.SetTgaFolder(tga / "");
    settings.SetChannel(0);
    settings.SetTabIndex(0);

    zantor::plus::StationOptions options;
    options.Port = config.port;
    form_ = std::make_unique<TMainForm>(options);
    // The person at the controls: takes every proposal and says Yes.
    form_->Person().SetDialogHook([](QDialog& dialog) {
      if (dialog.objectName() == "QuestionBox")
        dialog.done(QMessageBox::Yes);
      else
        dialog.accept();
    });
    form_->Start();
    form_->show();

    // Clip 1: formatted (two blocks fail to erase), two clips from the AVI and one from
    // the TGA sequence.
    Trigger("MenuItem_Format");
    Click("WriteButton");
    Click("WriteButton");
    Page(1);
    Click("WriteButton");
    Page(0);
    // The second clip chosen: its blocks gold in the map beside the blue bad ones; then the
    // same at the smallest size the window takes and at full HD.
    // As the paint box reports a press of the left button on the second entry.
    emit form_->StripView().paintBoxPressed(Qt::LeftButton, QPoint(16 + 110 + 40, 40));
    Shoot("channel-with-clips");
    form_->resize(1024, 700);
    Shoot("map-1024x700");
    form_->move(0, 0);  // the whole window on the 1920-pixel screen
    form_->resize(1920, 1080);
    Shoot("map-1920x1080");
    // Back to the designed size; the media area shrinks with the page first, so twice.
    form_->resize(1024, 768);
    Settle(200);
    form_->resize(1024, 768);

    // SuperWipe shows all three sources on either page.
    Find<QRadioButton>("ChnlRadio2")->click();
    Settle(300);
    Shoot("avi-page");
    Page(1);
    form_->Station().SetFramePosition(5);
    Click("CutPointButton");
    form_->Station().SetFramePosition(3);  // before the cut: the wipe is black
    Shoot("tga-page");

    // A write on Clip 1, photographed half-way.
    Find<QRadioButton>("ChnlRadio0")->click();
    Page(0);
    bool shot = false;
    std::string error;
    // A device that takes its time, as a real one on a busy network does, so that the
    // status line has measured the speed and the time left when the picture is taken.
    sim.SetHook([](zantor::devsim::Direction direction, std::span<const std::uint8_t>) {
      if (direction == zantor::devsim::Direction::Incoming) std::this_thread::sleep_for(std::chrono::microseconds(400));
      return true;
    });
    QObject::connect(Find<QProgressBar>("ProgressBar1"), &QProgressBar::valueChanged, form_.get(), [&](int frame) {
      if (shot || frame < 8 || !form_->Station().Busy()) return;
      shot = true;
      try {
        Shoot("write-in-progress");
      } catch (const Failure& f) {
        error = f.what();
      }
    });
    Click("WriteButton");
    sim.SetHook({});
    if (!error.empty()) throw Failure(error);
    if (!shot) throw Failure("write-in-progress: the write did not run");

    // The device goes silent half-way through a write: the message names the cause.
    std::atomic<int> requests{0};
    sim.SetHook([&requests](zantor::devsim::Direction direction, std::span<const std::uint8_t>) {
      return direction != zantor::devsim::Direction::Incoming || ++requests < 3000;
    });
    bool said = false;
    form_->Person().SetDialogHook([&](QDialog& dialog) {
      if (dialog.objectName() == "MessageBox" && !said) {
        said = true;
        dialog.show();
        Settle(300);
        const QImage box = dialog.grab().toImage();
        const fs::path file = out_ / (std::to_string(100 + ++count_).substr(1) + "-write-failed-with-its-cause.png");
        if (Blank(box) || !box.save(QString::fromStdString(file.string()))) error = "write-failed: no picture of the message";
        std::cout << file.string() << "\n";
      }
      if (dialog.objectName() == "QuestionBox")
        dialog.done(QMessageBox::Yes);
      else
        dialog.accept();
    });
    Click("WriteButton");
    sim.SetHook({});
    if (!error.empty()) throw Failure(error);
    if (!said) throw Failure("write-failed: the write said nothing");

    form_->close();
    form_.reset();
    sim.Stop();
    return 0;
  }

 private:
  // Looks a control up by object name and type, so renaming one in the window breaks this tool. A
  // wrong type ends in the same failure as a missing name.
  template <class W = QWidget>
  W* Find(const char* name) {
    W* w = form_->findChild<W*>(QLatin1String(name));
    if (!w) throw Failure(std::string("no control ") + name);
    return w;
  }
  void Click(const char* name) { Find<QToolButton>(name)->click(); }
  void Trigger(const char* name) { Find<QAction>(name)->trigger(); }
  void Page(int index) { Find<QTabWidget>("PageControl")->setCurrentIndex(index); }

  // One pixel that differs from the top left corner is enough to count as a picture, and the scan
  // stops there.
  static bool Blank(const QImage& image) {
    if (image.isNull() || image.width() == 0 || image.height() == 0) return true;
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (image.pixel(x, y) != first) return false;
    return true;
  }

  fs::path out_;
  std::unique_ptr<TMainForm> form_;
  int count_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Zantor_Plus"));
  zantor::gui::ApplyPlusStyle(app);
  const QStringList args = QCoreApplication::arguments();
  const qsizetype at = args.indexOf(QStringLiteral("--out"));
  if (at < 0 || at + 1 >= args.size()) {
    std::cerr << "usage: plus_app_screenshots --out DIR\n";
    return 2;
  }
  try {
    return Runner(fs::path(args[at + 1].toStdString())).Run();
  } catch (const std::exception& e) {
    std::cerr << "plus_app_screenshots: " << e.what() << "\n";
    return 1;
  }
}
