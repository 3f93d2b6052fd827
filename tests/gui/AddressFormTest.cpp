// The address dialog of both programs on a settings folder of its own.
#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <fstream>

#include "gui/DeviceAddress.h"
#include "gui/QtOperator.h"
#include "gui/TIPAddressForm.h"
#include "gui/WidgetTesting.h"
#include "platform/IniFile.h"
#include "platform/ScriptedOperator.h"
#include "support/TempDir.h"

namespace zantor::gui {
namespace {


// A documentation address stands in for the factory default the programs pass.
constexpr const char* kFactoryDefault = "198.51.100.201";
using Variant = TIPAddressForm::Variant;

// Looks the fields up by object name and returns them in address order, so a form under test must
// have all four.
QStringList Fields(const TIPAddressForm& form) {
  QStringList texts;
  for (const char* name : {"Edit1", "Edit2", "Edit3", "Edit4"})
    texts << form.findChild<QLineEdit*>(name)->text();
  return texts;
}

// A failed ASSERT leaves only this helper, not the test that called it, which then goes on with
// the failure recorded.
void StoreAddr(const std::string& text) {
  ASSERT_TRUE(platform::IniFile("itf_ip.ini").WriteString("IP Address", "Addr", text));
}

TEST(DeviceAddressTest, OctetsByTheStandardConversion) {
  struct Case {
    const char* text;
    std::array<int, 4> octets;
  } cases[] = {
      {"127.0.0.7", {127, 0, 0, 7}},
      {"198.51.100.201", {198, 51, 100, 201}},
      {"127.1", {127, 0, 0, 1}},
      {"0x7f.0.0.010", {127, 0, 0, 8}},
      {"abc", {255, 255, 255, 255}},
      {"", {255, 255, 255, 255}},
      {"300.1.1.1", {255, 255, 255, 255}},
      {"1.2.3.4.5", {255, 255, 255, 255}},
  };
  for (const Case& c : cases) EXPECT_EQ(AddressOctets(c.text), c.octets) << c.text;
}

// googletest builds a new fixture object for each TEST_F, so the messages and the termination
// request recorded in op_ start empty every time.
class AddressFormFixture : public ::testing::Test {
 protected:
  testing::ScopedSettingsHome home_;
  platform::ScriptedOperator op_;
};

TEST_F(AddressFormFixture, FreshStartShowsTheDefaults) {
  // Both variants run on the same settings folder, so the second form sees the defaults only if
  // the first stored nothing; the check after the loop confirms that for both.
  for (const Variant v : {Variant::Hd, Variant::Plus}) {
    TIPAddressForm form(op_, v, kFactoryDefault);
    EXPECT_EQ(form.windowTitle(), "IP address");
    EXPECT_EQ(form.size(), QSize(358, 166));
    ASSERT_NE(form.findChild<QGroupBox*>("GroupBox1"), nullptr);
    EXPECT_EQ(form.findChild<QPushButton*>("Button1")->text(), "OK");
    EXPECT_EQ(Fields(form), (QStringList{"198", "51", "100", "201"}));
    // findChild returns null for a missing widget, so comparing with this flag checks presence in
    // Plus and absence in Hd at once. The texts are read only where the widgets exist.
    const bool plus = v == Variant::Plus;
    EXPECT_EQ(form.findChild<QLineEdit*>("Edit5") != nullptr, plus);
    EXPECT_EQ(form.findChild<QLabel*>("Label1") != nullptr, plus);
    if (plus) {
      EXPECT_EQ(form.findChild<QLineEdit*>("Edit5")->text(), "21248");
      EXPECT_EQ(form.findChild<QLabel*>("Label1")->text(), "IP -");
      EXPECT_EQ(form.findChild<QLabel*>("Label2")->text(), "Port -");
    }
  }
  EXPECT_FALSE(std::filesystem::exists(home_.SettingsDir() / "itf_ip.ini"));  // nothing written
}

// The default replaces a missing entry, not a bad one: stored text that does not convert shows as
// 255 in every field.
TEST_F(AddressFormFixture, TextThatIsNoAddressShowsAllOnes) {
  StoreAddr("abc");
  for (const Variant v : {Variant::Hd, Variant::Plus}) {
    TIPAddressForm form(op_, v, kFactoryDefault);
    EXPECT_EQ(Fields(form), (QStringList{"255", "255", "255", "255"}));
  }
}

TEST_F(AddressFormFixture, FieldsTakeDigitsOnly) {
  TIPAddressForm form(op_, Variant::Hd, kFactoryDefault);
  auto* edit = form.findChild<QLineEdit*>("Edit2");
  edit->clear();
  // The keys arrive one at a time, as from a user, so the field can drop each unwanted one: of the
  // six characters only 1, 2 and 3 stay.
  QTest::keyClicks(edit, "1a2.3-");
  EXPECT_EQ(edit->text(), "123");
}

TEST_F(AddressFormFixture, OkStoresSaysAndEndsTheProgram) {
  TIPAddressForm form(op_, Variant::Hd, kFactoryDefault);
  const char* typed[] = {"127", "0", "0", "7"};
  // The fields are numbered from 1, hence i + 1; their texts are stored joined by dots.
  for (int i = 0; i < 4; ++i) {
    auto* edit = form.findChild<QLineEdit*>(QStringLiteral("Edit%1").arg(i + 1));
    edit->setText(typed[i]);
  }
  QTest::mouseClick(form.findChild<QPushButton*>("Button1"), Qt::LeftButton);
  EXPECT_EQ(platform::IniFile("itf_ip.ini").ReadString("IP Address", "Addr", ""), "127.0.0.7");
  EXPECT_EQ(op_.Messages(), (std::vector<std::string>{"Application will be terminated."}));
  EXPECT_TRUE(op_.TerminationRequested());
  EXPECT_FALSE(platform::IniFile("itf_ip.ini").ValueExists("IP Address", "Port"));  // HD keeps no port
  // The next start addresses what was stored.
  EXPECT_EQ(LoadDeviceAddress(kFactoryDefault), "127.0.0.7");
}

TEST_F(AddressFormFixture, FieldsAreStoredAsTyped) {
  TIPAddressForm form(op_, Variant::Hd, kFactoryDefault);
  form.findChild<QLineEdit*>("Edit1")->setText("300");
  form.findChild<QLineEdit*>("Edit3")->setText("");
  form.Button1Click();
  EXPECT_EQ(platform::IniFile("itf_ip.ini").ReadString("IP Address", "Addr", ""), "300.51..201");
  EXPECT_EQ(AddressOctets(LoadDeviceAddress(kFactoryDefault)), (std::array<int, 4>{255, 255, 255, 255}));
}

TEST_F(AddressFormFixture, PlusHidesThePortByTagAndWritesItBack) {
  TIPAddressForm form(op_, Variant::Plus, kFactoryDefault);
  form.SetTag(1);
  // isVisible() is false for any widget whose window is not shown, so the form must be shown
  // before these checks mean anything.
  form.show();
  EXPECT_FALSE(form.findChild<QLineEdit*>("Edit5")->isVisible());
  EXPECT_FALSE(form.findChild<QLabel*>("Label2")->isVisible());
  EXPECT_TRUE(form.findChild<QLabel*>("Label1")->isVisible());
  // The hidden port field still takes part in OK, so the port is written although the user never
  // saw it.
  form.Button1Click();
  EXPECT_EQ(platform::IniFile("itf_ip.ini").ReadInteger("IP Address", "Port", 0), 21248);
  EXPECT_EQ(platform::IniFile("itf_ip.ini").ReadString("IP Address", "Addr", ""), kFactoryDefault);

  // Without the tag the same variant shows its port field.
  TIPAddressForm shown(op_, Variant::Plus, kFactoryDefault);
  shown.show();
  EXPECT_TRUE(shown.findChild<QLineEdit*>("Edit5")->isVisible());
  shown.findChild<QLineEdit*>("Edit5")->setText("");
  shown.Button1Click();  // not a number: the default port
  EXPECT_EQ(platform::IniFile("itf_ip.ini").ReadInteger("IP Address", "Port", 0), 21248);
}

TEST_F(AddressFormFixture, ClosingWithoutOkChangesNothing) {
  TIPAddressForm form(op_, Variant::Plus, kFactoryDefault);
  form.show();
  // The edit lives only in the widget; as OK is never pressed, neither the file, the operator's
  // messages nor the termination request may change.
  form.findChild<QLineEdit*>("Edit1")->setText("127");
  form.reject();
  EXPECT_FALSE(std::filesystem::exists(home_.SettingsDir() / "itf_ip.ini"));
  EXPECT_TRUE(op_.Messages().empty());
  EXPECT_FALSE(op_.TerminationRequested());
}

TEST_F(AddressFormFixture, UnwritableSettingsAreSaidAndTheProgramGoesOn) {
  std::filesystem::create_directories(home_.SettingsDir().parent_path());
  // A plain file now occupies the folder's path, so the settings file cannot be created inside it.
  // The parent has to exist first or this write would fail too.
  std::ofstream(home_.SettingsDir()) << "a file where the folder should be";
  TIPAddressForm form(op_, Variant::Hd, kFactoryDefault);
  form.Button1Click();
  ASSERT_EQ(op_.Messages().size(), 1u);
  // rfind with position 0 matches only at the start, so this checks the prefix and leaves the path
  // after it open.
  EXPECT_EQ(op_.Messages()[0].rfind("Cannot write the settings file ", 0), 0u) << op_.Messages()[0];
  EXPECT_FALSE(op_.TerminationRequested());
}

TEST_F(AddressFormFixture, ModalRunEndsWithTheProgramAfterOk) {
  // The dialog run modally, OK pressed, the notice answered: the modal loop returns.
  ResetTerminationRequest();
  // The termination request is read through a free function and so outlives this operator, which
  // is why it is reset before the run and taken back at the end.
  QtOperator qtOp;
  testing::DialogWatchdog watchdog;
  TIPAddressForm form(qtOp, Variant::Plus, kFactoryDefault);
  form.SetTag(1);
  QString notice;
  // The notice opens inside the click on Button1, in a nested modal loop, so it has to be answered
  // from the hook. The casts are to references: a dialog of another type throws instead of passing
  // unnoticed.
  qtOp.SetDialogHook([&](QDialog& d) {
    notice = dynamic_cast<QMessageBox&>(d).text();
    dynamic_cast<QMessageBox&>(d).button(QMessageBox::Ok)->click();
  });
  // exec() blocks, so the click is queued beforehand; the zero timer fires once the modal loop
  // runs.
  QTimer::singleShot(0, &form, [&] { form.findChild<QPushButton*>("Button1")->click(); });
  form.exec();
  EXPECT_EQ(notice, "Application will be terminated.");
  EXPECT_TRUE(TerminationRequested());
  testing::TakeBackTermination();
}

}  // namespace
}  // namespace zantor::gui
