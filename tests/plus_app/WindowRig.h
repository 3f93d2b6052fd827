#pragma once
// The real Zantor_Plus window on its own simulated device: a fresh settings folder whose
// "itf_ip.ini" points at a simulator on a loopback endpoint of its own, and a script that
// answers the window's dialogs (message, question, input and file boxes) in the order they
// come, keeping what each one said.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QTest>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devsim/DeviceSimulator.h"
#include "gui/QtOperator.h"
#include "gui/WidgetTesting.h"
#include "platform/IniFile.h"
#include "plus_app/TMainForm.h"
#include "plus_flash/TFlash.h"
#include "support/Loopback.h"
#include "support/TempDir.h"

namespace zantor::plusapp::windowtest {

// Answers dialogs from queues; a dialog without a queued answer fails the test and is
// rejected. Messages are acknowledged and kept.
class DialogScript {
 public:
  std::vector<std::string> messages;
  std::vector<std::string> questions;
  std::vector<std::string> questionTitles;
  std::vector<std::string> proposals;  // the input boxes' proposed texts

  void QueueYesNo(bool yes) { yesNo_.push_back(yes); }
  void QueueText(std::optional<std::string> text) { texts_.push_back(std::move(text)); }
  void QueueFile(std::optional<std::filesystem::path> file) { files_.push_back(std::move(file)); }
  bool Drained() const { return yesNo_.empty() && texts_.empty() && files_.empty(); }

  gui::QtOperator::DialogHook Hook() {
    return [this](QDialog& dialog) { Answer(dialog); };
  }

 private:
  void Answer(QDialog& dialog) {
    const QString kind = dialog.objectName();
    if (kind == "MessageBox") {
      auto& box = static_cast<QMessageBox&>(dialog);
      messages.push_back(box.text().toStdString());
      box.button(QMessageBox::Ok)->click();
    } else if (kind == "QuestionBox") {
      auto& box = static_cast<QMessageBox&>(dialog);
      questions.push_back(box.text().toStdString());
      questionTitles.push_back(box.windowTitle().toStdString());
      if (yesNo_.empty()) return Unexpected(dialog);
      box.button(yesNo_.front() ? QMessageBox::Yes : QMessageBox::No)->click();
      yesNo_.pop_front();
    } else if (kind == "InputBox") {
      auto& box = static_cast<QInputDialog&>(dialog);
      proposals.push_back(box.textValue().toStdString());
      if (texts_.empty()) return Unexpected(dialog);
      const auto text = texts_.front();
      texts_.pop_front();
      if (!text) return dialog.reject();
      box.setTextValue(QString::fromStdString(*text));
      box.accept();
    } else if (kind == "FileDialog") {
      if (files_.empty()) return Unexpected(dialog);
      const auto file = files_.front();
      files_.pop_front();
      if (!file) return dialog.reject();
      static_cast<QFileDialog&>(dialog).selectFile(QString::fromStdString(file->string()));
      dialog.accept();
    } else {
      Unexpected(dialog);
    }
  }
  static void Unexpected(QDialog& dialog) {
    ADD_FAILURE() << "unanswered dialog " << dialog.objectName().toStdString();
    dialog.reject();
  }

  std::deque<bool> yesNo_;
  std::deque<std::optional<std::string>> texts_;
  std::deque<std::optional<std::filesystem::path>> files_;
};

// Runs the event loop (so that the idle moments come) until `done` or `limitMs`.
inline bool WaitUntil(const std::function<bool()>& done, int limitMs = 5000) {
  for (int waited = 0; waited < limitMs; waited += 20) {
    if (done()) return true;
    QEventLoop loop;
    QTimer::singleShot(20, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return done();
}

template <class W = QWidget>
W* Child(QObject& parent, const char* name) {
  W* widget = parent.findChild<W*>(QLatin1String(name));
  EXPECT_NE(widget, nullptr) << name;
  return widget;
}

// An empty formatted table on the channel's chips (as a quick format leaves it), with
// `badBlocks` marked bad, saved through the window's flash manager.
inline void WriteEmptyTable(plus::TFlash& flash, int channel, std::initializer_list<int> badBlocks = {}) {
  plus::FAT& fat = flash.Fat();
  fat.Clear();
  for (int b = 0; b < plus::TableArea::kSystemBlocks; ++b) fat.BlockMap()[static_cast<std::size_t>(b)].SetSystem(true);
  for (const int b : badBlocks) fat.BlockMap()[static_cast<std::size_t>(b)].SetBad(true);
  fat.SetSignature(plus::TableArea::kSignature);
  flash.Icons().ClearAll();
  ASSERT_TRUE(flash.WriteChannelTable(channel));
  flash.ReleaseChip();
}

// A stored media of the planted table: 0-based entry, frame count, sound.
struct PlantedMedia {
  int entry = 0;
  int frames = 1;
  bool audio = false;
};

class WindowRig {
 public:
  WindowRig() {
    devsim::DeviceConfig config;
    config.generation = wire::Generation::Plus;
    config.bindAddress = endpoint.deviceAddress;
    config.port = endpoint.port;
    sim = std::make_unique<devsim::DeviceSimulator>(config);
    EXPECT_TRUE(sim->Start()) << sim->LastError();
    platform::IniFile("itf_ip.ini").WriteString("IP Address", "Addr", endpoint.deviceAddress);
  }
  ~WindowRig() { Close(); }

  plus::StationOptions Options() const {
    plus::StationOptions options;
    options.Port = endpoint.port;
    return options;
  }

  // A window built, hooked, started and shown.
  TMainForm& Open() {
    form = std::make_unique<TMainForm>(Options());
    form->Person().SetDialogHook(dialogs.Hook());
    form->Start();
    form->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    return *form;
  }
  void Close() {
    if (!form) return;
    form->close();
    form.reset();
  }

  // Formats `channel` on the device and lets the window read it again.
  void FormatChannel(int channel, std::initializer_list<int> badBlocks = {}) {
    WriteEmptyTable(*form->Station().Flash(), channel, badBlocks);
    form->Station().RefreshChannel();
  }

  // A formatted table listing `media` (one block each from block 3 on, flat grey icons),
  // saved to the device and read back by the window.
  void PlantMedia(int channel, std::initializer_list<PlantedMedia> media) {
    plus::TFlash& flash = *form->Station().Flash();
    WriteEmptyTable(flash, channel);
    plus::FAT& fat = flash.Fat();
    int block = plus::TableArea::kSystemBlocks;
    for (const PlantedMedia& m : media) {
      plus::FatEntry e;
      e.SetFirstPage(static_cast<std::uint32_t>(block * 256));
      e.SetWidth(1920);
      e.SetHeight(1080);
      e.SetFrames(static_cast<std::uint16_t>(m.frames));
      e.SetAudio(m.audio ? 1 : 0);
      fat.Directory()[static_cast<std::size_t>(m.entry)] = e;
      plus::BlockEntry b;
      b.SetAllocated(true);
      b.SetClipIndex(m.entry);
      fat.BlockMap()[static_cast<std::size_t>(block++)] = b;
      auto icon = flash.Icons().Item(m.entry);
      std::fill(icon.begin(), icon.end(), std::uint8_t{0x84});
    }
    ASSERT_TRUE(flash.WriteChannelTable(channel));
    flash.ReleaseChip();
    form->Station().RefreshChannel();
  }

  plus::PlusStation& Station() { return form->Station(); }
  template <class W = QWidget>
  W* Get(const char* name) {
    return Child<W>(*form, name);
  }

  testing::ScopedSettingsHome home;  // first: the settings the window reads live here
  testing::LoopbackEndpoint endpoint = testing::NextLoopbackEndpoint();
  std::unique_ptr<devsim::DeviceSimulator> sim;
  DialogScript dialogs;
  std::unique_ptr<TMainForm> form;
  testing::DialogWatchdog watchdog{60};
};

}  // namespace zantor::plusapp::windowtest
