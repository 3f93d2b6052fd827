// The Qt Operator with real dialogs, answered through its dialog hook.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QProgressBar>

#include <fstream>

#include "gui/QtOperator.h"
#include "gui/WidgetTesting.h"
#include "support/TempDir.h"

namespace zantor::gui {
namespace {


// Exercises an operator that asks and informs through modal Qt dialogs, with code in place of the
// person. A test sets a hook first, then makes the blocking call; the hook gets the dialog, checks
// it and answers it, which lets the call return. The remaining tests cover the filter conversion,
// the bound status widgets, event pumping, and the cancel and termination requests.
TEST(QtFileFilterTest, TurnsPipeFiltersIntoQtFilters) {
  // Input is label and pattern pairs split by pipes. Semicolons between patterns become spaces,
  // and a label without a pattern gives an empty filter.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"AVI|*.avi", "AVI (*.avi)"},
      {"AVI|*.avi|All files|*.*", "AVI (*.avi);;All files (*.*)"},
      {"Media|*.avi;*.mov", "Media (*.avi *.mov)"},
      {"", ""},
      {"Dangling", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(QtFileFilter(c.in).toStdString(), c.out) << c.in;
}

class QtOperatorFixture : public ::testing::Test {
 protected:
  QtOperator op_;
  // Fires once, 10 seconds after the fixture is built: a modal dialog still open then is rejected
  // and the test fails instead of hanging.
  testing::DialogWatchdog watchdog_;
};

TEST_F(QtOperatorFixture, MessageIsAPlainBoxWithOk) {
  QString seen;
  op_.SetDialogHook([&](QDialog& d) {
    // A reference cast throws std::bad_cast on another kind of dialog, so the wrong one is never
    // read as a message box.
    auto& box = dynamic_cast<QMessageBox&>(d);
    seen = box.text();
    EXPECT_EQ(box.standardButtons(), QMessageBox::Ok);
    box.button(QMessageBox::Ok)->click();
  });
  op_.ShowMessage("Process canceled.");
  EXPECT_EQ(seen, "Process canceled.");
}

TEST_F(QtOperatorFixture, QuestionAnswersYesOnlyForYes) {
  for (const auto& [button, expected] : {std::pair{QMessageBox::Yes, true}, std::pair{QMessageBox::No, false}}) {
    op_.SetDialogHook([button = button](QDialog& d) {
      auto& box = dynamic_cast<QMessageBox&>(d);
      EXPECT_EQ(box.standardButtons(), QMessageBox::Yes | QMessageBox::No);
      // The two getters return different pointer types, hence the cast. With No as the default, a
      // stray Enter does not confirm.
      EXPECT_EQ(static_cast<QAbstractButton*>(box.defaultButton()), box.button(QMessageBox::No));
      box.button(button)->click();
    });
    EXPECT_EQ(op_.AskYesNo(platform::Ask::ConfirmCancel, "Are you shure to cancel?"), expected);
  }
  // Closing the box is not a Yes.
  op_.SetDialogHook([](QDialog& d) { d.reject(); });
  EXPECT_FALSE(op_.AskYesNo(platform::Ask::ConfirmCancel, "Delete?"));
}

TEST_F(QtOperatorFixture, InputBoxGivesTheTextOrNothing) {
  op_.SetDialogHook([](QDialog& d) {
    auto& box = dynamic_cast<QInputDialog&>(d);
    EXPECT_EQ(box.windowTitle(), "Media number");
    EXPECT_EQ(box.labelText(), "Enter number 1..100");
    EXPECT_EQ(box.textValue(), "7");
    box.setTextValue("42");
    box.accept();
  });
  EXPECT_EQ(op_.AskText(platform::Ask::ClipNumber, "Media number", "Enter number 1..100", "7"), "42");
  op_.SetDialogHook([](QDialog& d) { d.reject(); });
  // The preset is empty here, so a cancelled box must be told apart from an empty answer: nullopt,
  // not "".
  EXPECT_EQ(op_.AskText(platform::Ask::ClipNumber, "Comment", "Text", ""), std::nullopt);
}

TEST_F(QtOperatorFixture, FileDialogsStartInTheFolderWithTheFilter) {
  testing::TempDir dir;
  const auto clip = dir.Path() / "clip.avi";
  // An open dialog can refuse a name that does not exist, so the file is really created; the
  // temporary stream closes it at once.
  std::ofstream(clip) << "x";
  op_.SetDialogHook([&](QDialog& d) {
    auto& box = dynamic_cast<QFileDialog&>(d);
    EXPECT_EQ(box.directory().absolutePath().toStdString(), dir.Path().string());
    EXPECT_EQ(box.nameFilters(), QStringList{"AVI (*.avi)"});
    EXPECT_EQ(box.acceptMode(), QFileDialog::AcceptOpen);
    box.selectFile(QString::fromStdString(clip.string()));
    // QFileDialog::accept is protected. Calling through the public QDialog one still reaches the
    // override, since it is virtual.
    static_cast<QDialog&>(box).accept();
  });
  EXPECT_EQ(op_.ChooseOpenFile(platform::Ask::SourceFile, "AVI|*.avi", dir.Path()), clip);

  op_.SetDialogHook([&](QDialog& d) {
    auto& box = dynamic_cast<QFileDialog&>(d);
    EXPECT_EQ(box.acceptMode(), QFileDialog::AcceptSave);
    EXPECT_FALSE(box.testOption(QFileDialog::DontConfirmOverwrite));  // asks before overwriting
    box.reject();
  });
  EXPECT_EQ(op_.ChooseSaveFile(platform::Ask::ExportTarget, "AVI|*.avi", dir.Path()), std::nullopt);

  op_.SetDialogHook([&](QDialog& d) {
    auto& box = dynamic_cast<QFileDialog&>(d);
    EXPECT_EQ(box.fileMode(), QFileDialog::Directory);
    box.selectFile(QString::fromStdString(dir.Path().string()));
    static_cast<QDialog&>(box).accept();
  });
  EXPECT_EQ(op_.ChooseFolder(platform::Ask::TgaFolder, dir.Path()), dir.Path());
}

TEST_F(QtOperatorFixture, StatusProgressTitleAndCursorReachTheirWidgets) {
  QLabel panel0, panel1;
  QProgressBar bar;
  op_.BindStatusPanels({&panel0, &panel1});
  op_.BindProgressBar(&bar);
  op_.SetStatusText(1, "S-0 R-0 C-0 B-0");
  // Only indexes 0 and 1 are bound; a panel number beyond them must leave both labels alone.
  op_.SetStatusText(5, "no such panel");
  EXPECT_EQ(panel1.text(), "S-0 R-0 C-0 B-0");
  EXPECT_EQ(panel0.text(), "");
  op_.SetProgress(7, 59);
  EXPECT_EQ(bar.maximum(), 59);
  EXPECT_EQ(bar.value(), 7);
  // Nothing to show (the disconnected window) is an empty bar, not a busy indicator.
  op_.SetProgress(0, 0);
  // QProgressBar shows its busy animation when minimum and maximum are both 0, so the range must
  // stay non-empty even for a total of 0.
  EXPECT_GT(bar.maximum(), bar.minimum());
  EXPECT_EQ(bar.value(), 0);

  QString title;
  op_.SetTitleSink([&](const QString& t) { title = t; });
  op_.SetTitle("Writing... 12%");
  EXPECT_EQ(title, "Writing... 12%");

  op_.SetWaitCursor(true);
  op_.SetWaitCursor(true);  // once only
  ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
  // Qt stacks override cursors. Had the second call above pushed another, this single restore
  // would leave one in force.
  op_.SetWaitCursor(false);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(QtOperatorFixture, PumpRunsPendingEventsAndCancelIsAFlag) {
  bool ran = false;
  // A zero timer fires only when events are processed, so `ran` can turn true only inside Pump.
  QTimer::singleShot(0, [&] { ran = true; });
  op_.Pump();
  EXPECT_TRUE(ran);
  EXPECT_FALSE(op_.CancelRequested());
  op_.RequestCancel();
  EXPECT_TRUE(op_.CancelRequested());
  op_.ClearCancel();
  EXPECT_FALSE(op_.CancelRequested());
}

TEST_F(QtOperatorFixture, TerminationEndsTheRunningDialogAndIsRemembered) {
  // The request is read through free functions, not the operator, so one left by an earlier test
  // is cleared first.
  ResetTerminationRequest();
  // The hook neither accepts nor rejects the box; the termination request alone has to end its
  // loop.
  op_.SetDialogHook([&](QDialog&) { op_.RequestTermination(); });
  op_.ShowMessage("Application will be terminated.");  // returns: the modal loop ended
  EXPECT_TRUE(TerminationRequested());
  // Must follow the check above, because it also resets the request. Without it the pending quit
  // would end the dialogs of later tests.
  testing::TakeBackTermination();
}

}  // namespace
}  // namespace zantor::gui
