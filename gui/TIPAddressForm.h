#pragma once
// `TIPAddressForm`, the device address dialog of both programs: four octet fields, in
// Zantor_Plus also the port field, and OK, which stores the address (and port) in
// "itf_ip.ini", says "Application will be terminated." and ends the program so that the
// next start uses the new address. In Zantor_Plus a Tag of 1 hides the port field.
#include <QDialog>

#include <string>

#include "platform/Operator.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace zantor::gui {

inline constexpr std::string_view kTerminationNotice = "Application will be terminated.";

class TIPAddressForm : public QDialog {
  Q_OBJECT

 public:
  enum class Variant { Hd, Plus };

  // Fields filled from the settings at once; `defaultAddress` applies when none is stored.
  TIPAddressForm(platform::Operator& op, Variant variant, const std::string& defaultAddress,
                 QWidget* parent = nullptr);

  int Tag() const { return tag_; }
  void SetTag(int tag) { tag_ = tag; }
  Variant GetVariant() const { return variant_; }

  // OK.
  void Button1Click();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void FormShow();

  platform::Operator& op_;
  Variant variant_;
  int tag_ = 0;
  QGroupBox* groupBox1_;
  QLineEdit* edits_[4];
  QLabel* label1_ = nullptr;
  QLabel* label2_ = nullptr;
  QLineEdit* edit5_ = nullptr;
  QPushButton* button1_;
};

}  // namespace zantor::gui
