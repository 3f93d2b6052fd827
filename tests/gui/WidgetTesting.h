#pragma once
// A QApplication for the widget tests (offscreen platform), and a guard that fails a test
// instead of letting a dialog that nobody answers hang it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QWidget>

#include <memory>

#include "gui/QtOperator.h"

namespace zantor::testing {

class WidgetEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (QCoreApplication::instance() == nullptr) app_ = std::make_unique<QApplication>(argc_, argv_);
    QApplication::setQuitOnLastWindowClosed(false);
  }

  // Before the program's exit handlers: the application must go while Qt is whole.
  void TearDown() override { app_.reset(); }

 private:
  int argc_ = 1;
  char name_[16] = "gui_tests";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};

// One application for every test of a program that includes this.
inline const ::testing::Environment* const kWidgetEnvironment =
    ::testing::AddGlobalTestEnvironment(new WidgetEnvironment);

// After a test asked the application to end: the pending end is taken back, so that the
// next dialogs run again (a quit request stays in force until an application loop ran).
inline void TakeBackTermination() {
  QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
  QApplication::exec();
  gui::ResetTerminationRequest();
}

// While it lives, any modal dialog still open after `seconds` is rejected and the test
// marked failed.
class DialogWatchdog {
 public:
  explicit DialogWatchdog(int seconds = 10) {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [] {
      if (QWidget* modal = QApplication::activeModalWidget()) {
        ADD_FAILURE() << "dialog left open: " << modal->objectName().toStdString();
        if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
      }
    });
    timer_.start(seconds * 1000);
  }

 private:
  QTimer timer_;
};

}  // namespace zantor::testing
