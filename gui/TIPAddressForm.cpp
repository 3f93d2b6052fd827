/*
 * Builds a small modal form of digit-only fields, fills it from the stored device address and
 * writes the edited text back when OK is pressed. The constructor makes the controls and loads the
 * values; showing the form then applies the tag, which a caller can set only after construction.
 * Storing and ending the program go through the settings file and the operator passed in, which
 * must outlive the form.
 */
#include "gui/TIPAddressForm.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include "gui/DeviceAddress.h"
#include "platform/IniFile.h"

namespace zantor::gui {
namespace {

// Client area and places, in pixels.
inline constexpr int kClientWidth = 358;
inline constexpr int kClientHeight = 166;
inline constexpr int kEditWidth = 56;
inline constexpr int kEditHeight = 26;
inline constexpr int kEditPixelSize = 13;

// The pattern accepts any number of digits and also an empty text, so neither the length nor the
// range 0 to 255 is checked while typing. The validator is a child of the edit and is deleted with
// it.
QLineEdit* DigitsEdit(QWidget* parent, const QString& name, const QString& text, QRect geometry) {
  auto* edit = new QLineEdit(text, parent);
  edit->setObjectName(name);
  edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
  QFont font = edit->font();
  font.setPixelSize(kEditPixelSize);
  edit->setFont(font);
  edit->setGeometry(geometry);
  return edit;
}

}  // namespace

TIPAddressForm::TIPAddressForm(platform::Operator& op, Variant variant, const std::string& defaultAddress,
                               QWidget* parent)
    : QDialog(parent), op_(op), variant_(variant) {
  setObjectName(QStringLiteral("IPAddressForm"));
  setWindowTitle(QStringLiteral("IP address"));
  setModal(true);
  setFont(QFont(QStringLiteral("Tahoma")));
  setFixedSize(kClientWidth, kClientHeight);

  const bool plus = variant_ == Variant::Plus;
  groupBox1_ = new QGroupBox(this);
  groupBox1_->setObjectName(QStringLiteral("GroupBox1"));
  groupBox1_->setGeometry(12, 8, kClientWidth - 24, 104);

  // Fields start 66 pixels apart. Without labels they run from 40 to 294 in a group 334 wide,
  // leaving 40 on both sides; with labels they start at 70 and end at 324.
  const int firstEdit = plus ? 70 : 40;
  for (int i = 0; i < 4; ++i)
    edits_[i] = DigitsEdit(groupBox1_, QStringLiteral("Edit%1").arg(i + 1), QStringLiteral("255"),
                           QRect(firstEdit + i * (kEditWidth + 10), 24, kEditWidth, kEditHeight));
  if (plus) {
    label1_ = new QLabel(QStringLiteral("IP -"), groupBox1_);
    label1_->setObjectName(QStringLiteral("Label1"));
    label1_->setGeometry(16, 24, 50, kEditHeight);
    label2_ = new QLabel(QStringLiteral("Port -"), groupBox1_);
    label2_->setObjectName(QStringLiteral("Label2"));
    label2_->setGeometry(16, 62, 50, kEditHeight);
    edit5_ = DigitsEdit(groupBox1_, QStringLiteral("Edit5"), QStringLiteral("0"), QRect(firstEdit, 62, 2 * kEditWidth + 10, kEditHeight));
  }

  button1_ = new QPushButton(QStringLiteral("OK"), this);
  button1_->setObjectName(QStringLiteral("Button1"));
  button1_->setGeometry((kClientWidth - 80) / 2, 124, 80, 28);
  button1_->setDefault(true);
  connect(button1_, &QPushButton::clicked, this, [this] { Button1Click(); });

  const auto octets = AddressOctets(LoadDeviceAddress(defaultAddress));
  for (int i = 0; i < 4; ++i) edits_[i]->setText(QString::number(octets[i]));
  if (plus) edit5_->setText(QString::number(LoadDevicePort()));
}

void TIPAddressForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

// Runs at each show because the tag is still 0 in the constructor. The hidden port field keeps its
// loaded number, which OK writes back.
void TIPAddressForm::FormShow() {
  if (variant_ == Variant::Plus && tag_ == 1) {
    label2_->hide();
    edit5_->hide();
  }
}

void TIPAddressForm::Button1Click() {
  // As typed, joined by dots: a text that is no address reads as 255.255.255.255 later.
  const QString address = edits_[0]->text() + '.' + edits_[1]->text() + '.' + edits_[2]->text() + '.' + edits_[3]->text();
  platform::IniFile settings(kAddressSettingsFile);
  bool stored = settings.WriteString(kAddressSection, kAddressKey, address.toStdString());
  // The port is written only after the address was stored, and text that is not a number falls
  // back to the default port.
  if (stored && variant_ == Variant::Plus)
    stored = settings.WriteInteger(kAddressSection, kPortKey,
                                   platform::StrToIntDef(edit5_->text().toStdString(), kDefaultDevicePort));
  if (!stored) {
    // Nothing new would take effect: keep the program running and say why.
    op_.ShowMessage("Cannot write the settings file " + settings.Path().string() + ".");
    return;
  }
  op_.ShowMessage(kTerminationNotice);
  op_.RequestTermination();
}

}  // namespace zantor::gui
