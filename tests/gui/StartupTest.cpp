// Start-up of both programs: the shared lock, the administrator rule, the order of
// windows and loop, and what escapes.
#include <gtest/gtest.h>

#include <QPointer>
#include <QWidget>

#include <stdexcept>
#include <system_error>

#include "gui/QtOperator.h"
#include "gui/Startup.h"
#include "gui/WidgetTesting.h"
#include "platform/ScopedEnv.h"
#include "platform/SingleInstance.h"
#include "support/TempDir.h"

namespace zantor::gui {
namespace {


// The two programs differ here in one option: Plus sets requireAdministrator, Hd leaves it unset.
enum class Program { Hd, Plus };

class StartupFixture : public ::testing::Test {
 protected:
  // The callbacks record into the fixture's lists instead of opening boxes, so a test can compare
  // what would have been shown. They capture this, so the options must not outlive the fixture.
  ProgramOptions Options(Program program, bool admin = true) {
    ProgramOptions o;
    o.requireAdministrator = program == Program::Plus;
    o.isAdministrator = [admin] { return admin; };
    o.showMessage = [this](const QString& t) { messages_ << t; };
    o.showError = [this](const QString& t) { errors_ << t; };
    return o;
  }
  // A main window that closes itself once the loop runs; counts how often windows were made.
  WindowFactory Windows() {
    return [this] {
      ++created_;
      std::vector<std::unique_ptr<QObject>> windows;
      auto main = std::make_unique<QWidget>();
      main->setObjectName("MainWindow");
      main->show();
      // The zero timer cannot fire before an event loop runs, so closing here proves that the loop
      // was entered. The explicit quit is needed because WidgetEnvironment turns off quitting on
      // the last closed window. With the window as context, the timer is dropped if the window
      // dies first.
      QTimer::singleShot(0, main.get(), [w = main.get()] {
        w->close();
        QCoreApplication::quit();
      });
      // Taken before the move below leaves main empty.
      last_ = main.get();
      windows.push_back(std::move(main));
      windows.push_back(std::make_unique<QWidget>());  // the hidden address dialog
      return windows;
    };
  }

  // Must stay above runtimeDir_, whose initializer reads this path; members are initialized in
  // declaration order.
  testing::TempDir runtime_;
  testing::ScopedEnv runtimeDir_{"XDG_RUNTIME_DIR", runtime_.Path().string()};
  QStringList messages_, errors_;
  // Zero after a start means that it ended before the window factory was called.
  int created_ = 0;
  // Turns null by itself when the widget is destroyed, which lets a test see that the windows are
  // gone after RunProgram returns.
  QPointer<QWidget> last_;
  testing::DialogWatchdog watchdog_;
};

TEST_F(StartupFixture, EitherProgramRunsItsWindowsAndLoopAndEndsWithZero) {
  for (Program p : {Program::Hd, Program::Plus}) {
    EXPECT_EQ(RunProgram(Options(p), Windows()), 0);
    EXPECT_TRUE(last_.isNull());  // destroyed after the loop
  }
  EXPECT_EQ(created_, 2);  // the second start after the first ended succeeds
  EXPECT_TRUE(messages_.isEmpty());
  EXPECT_TRUE(errors_.isEmpty());
}

TEST_F(StartupFixture, HdRunsInCyanNight) {
  const QString before = qApp->styleSheet();
  ProgramOptions o = Options(Program::Hd);
  o.cyanNight = true;
  QString during;
  // Kept outside the lambda so that the wrapper can read the style sheet first: the style must be
  // in force by the time the windows are made, not just when the loop runs.
  const WindowFactory windows = Windows();
  EXPECT_EQ(RunProgram(o, [&] {
              during = qApp->styleSheet();
              return windows();
            }), 0);
  EXPECT_FALSE(during.isEmpty());
  EXPECT_TRUE(errors_.isEmpty());
  // The style sheet belongs to the shared application, so it is put back for the tests that
  // follow.
  qApp->setStyleSheet(before);
}

TEST_F(StartupFixture, SecondStartEndsSilentlyInEitherOrder) {
  const auto held = platform::SingleInstanceLock::Acquire();  // the other program runs
  ASSERT_TRUE(held && held->Exclusive());
  // Passing false for admin also checks the order of the rules: if Plus asked about the
  // administrator before trying the lock, its refusal would appear in messages_.
  for (Program p : {Program::Hd, Program::Plus}) EXPECT_EQ(RunProgram(Options(p, false), Windows()), 0);
  EXPECT_EQ(created_, 0);
  EXPECT_TRUE(messages_.isEmpty());
  EXPECT_TRUE(errors_.isEmpty());
}

TEST_F(StartupFixture, PlusRefusesWhoIsNoAdministratorAndHdDoesNotAsk) {
  EXPECT_EQ(RunProgram(Options(Program::Plus, false), Windows()), 0);
  EXPECT_EQ(messages_, QStringList{"The program must be run as administrator."});
  EXPECT_EQ(created_, 0);
  // The lock went with the refused start.
  EXPECT_TRUE(platform::SingleInstanceLock::Acquire() != nullptr);
  // A lock still held would end this start without windows, so created_ reaching 1 also confirms
  // that the refused start left nothing behind.
  EXPECT_EQ(RunProgram(Options(Program::Hd, false), Windows()), 0);
  EXPECT_EQ(created_, 1);
}

TEST_F(StartupFixture, FailingAdministratorQueryIsShownBeforeAnyWindow) {
  ProgramOptions o = Options(Program::Plus);
  // The return type is spelled out because a body that only throws would deduce void.
  o.isAdministrator = []() -> bool {
    throw std::system_error(std::make_error_code(std::errc::permission_denied), "group membership");
  };
  EXPECT_EQ(RunProgram(o, Windows()), 0);
  // An assertion rather than an expectation, since the next line indexes the list.
  ASSERT_EQ(errors_.size(), 1);
  // Just the prefix is compared, because the system's own error text follows it and varies by
  // platform.
  EXPECT_TRUE(errors_[0].startsWith("group membership")) << errors_[0].toStdString();
  EXPECT_EQ(created_, 0);
}

TEST_F(StartupFixture, WhatEscapesIsShownByTheErrorBox) {
  EXPECT_EQ(RunProgram(Options(Program::Hd), [] () -> std::vector<std::unique_ptr<QObject>> {
              throw std::runtime_error("Cannot open the settings");
            }), 0);
  // A thrown int carries no text, so the error box is still called but with an empty string, the
  // second entry expected below. Both starts return 0 despite the exception.
  EXPECT_EQ(RunProgram(Options(Program::Plus), [] () -> std::vector<std::unique_ptr<QObject>> { throw 7; }), 0);
  EXPECT_EQ(errors_, (QStringList{"Cannot open the settings", ""}));
}

TEST_F(StartupFixture, EndRequestedWhileTheWindowsAreMadeSkipsTheLoop) {
  QtOperator op;
  QPointer<QWidget> main;
  const int rc = RunProgram(Options(Program::Hd), [&] {
    std::vector<std::unique_ptr<QObject>> windows;
    auto w = std::make_unique<QWidget>();
    main = w.get();
    w->show();
    op.RequestTermination();  // the control-claim prompt was declined
    windows.push_back(std::move(w));
    return windows;
  });
  EXPECT_EQ(rc, 0);  // returned at once: the loop never ran (the watchdog would fail it)
  EXPECT_TRUE(main.isNull());
  // The termination request outlives this test's objects; left pending, it would end the loops of
  // later tests at once.
  testing::TakeBackTermination();
}

}  // namespace
}  // namespace zantor::gui
