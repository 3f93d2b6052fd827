// Zantor_Plus's start-up with the administrator rule injected: who is refused, the silent
// second start, and a normal start that shows the window and runs the loop.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include "WindowRig.h"
#include "platform/ScopedEnv.h"
#include "platform/SingleInstance.h"
#include "plus_app/PlusProgram.h"
#include "plus_station/PlusSettings.h"

namespace zantor::plusapp::windowtest {
namespace {

// Runs the program's whole start-up through RunPlusProgram, with the administrator rule and both
// message outputs replaced by the options that Program builds. What the start says lands in
// messages_ and errors_, while the rig's simulator counts what reaches the device. The refused
// starts must end by themselves; the normal one is closed from inside its own event loop.
class PlusStartup : public ::testing::Test {
 protected:
  gui::ProgramOptions Program(bool admin) {
    gui::ProgramOptions o;
    o.isAdministrator = [admin] { return admin; };
    o.showMessage = [this](const QString& t) { messages_ << t; };
    o.showError = [this](const QString& t) { errors_ << t; };
    return o;
  }

  // Must stay above runtimeDir_: members are built in declaration order, and the variable is set
  // from this folder's path.
  zantor::testing::TempDir runtime_;
  zantor::testing::ScopedEnv runtimeDir_{"XDG_RUNTIME_DIR", runtime_.Path().string()};
  WindowRig rig_;
  QStringList messages_, errors_;
};

TEST_F(PlusStartup, RefusalAndSecondStartContactNoDevice) {
  struct Case {
    const char* name;
    bool admin;
    bool otherToolRuns;
    QStringList said;
  };
  for (const Case& c : {Case{"not an administrator", false, false, {"The program must be run as administrator."}},
                        Case{"second start", true, true, {}}}) {
    SCOPED_TRACE(c.name);
    messages_.clear();
    std::unique_ptr<platform::SingleInstanceLock> other;
    // Held for the rest of this round, so the start below finds the lock taken; the pointer frees
    // it at the end of the round.
    if (c.otherToolRuns) other = platform::SingleInstanceLock::Acquire();
    EXPECT_EQ(RunPlusProgram(Program(c.admin), rig_.Options()), 0);
    EXPECT_EQ(messages_, c.said);
    EXPECT_TRUE(errors_.isEmpty());
    EXPECT_EQ(rig_.sim->GetCounters().received, 0u) << "the device is not contacted";
  }
}

TEST_F(PlusStartup, AdministratorGetsTheWindowAndTheLoop) {
  plus::PlusSettings().SetChannel(-1);  // no channel: nothing to read, nothing to say
  QString title;
  int hiddenAddressForms = 0;
  // Queued before the start because RunPlusProgram returns only after the loop ends; the lambda
  // then runs inside that call.
  QTimer::singleShot(0, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() == "IPAddressForm" && !w->isVisible()) ++hiddenAddressForms;
      if (w->objectName() == "MainForm" && w->isVisible()) {
        title = w->windowTitle();
        w->close();
      }
    }
    QCoreApplication::quit();
  });
  EXPECT_EQ(RunPlusProgram(Program(true), rig_.Options()), 0);
  EXPECT_EQ(title.toStdString(), "Zantor_Plus v1.0 - " + rig_.endpoint.deviceAddress);
  EXPECT_EQ(hiddenAddressForms, 1);
  EXPECT_TRUE(messages_.isEmpty());
  EXPECT_TRUE(errors_.isEmpty());
  EXPECT_EQ(platform::IniFile(plus::PlusSettings::kFileName).ReadString("Form", "Left", ""), "20")
      << "closed: the place is stored";
}

}  // namespace
}  // namespace zantor::plusapp::windowtest
