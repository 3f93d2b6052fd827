#pragma once
// `TCWForm`, "Continue or new write": asked by the Write command when a write stopped
// before its end. "Continue write process" is chosen at first; Ok gives the chosen item,
// closing the dialog any other way gives "Write new".
#include <QDialog>

#include "hd_station/HdStation.h"

class QRadioButton;

namespace zantor::hdapp {

class TCWForm : public QDialog {
  Q_OBJECT

 public:
  explicit TCWForm(QWidget* parent = nullptr);

  // The item stored by Ok; Write new until then.
  hd::WriteChoice Result() const { return result_; }

 private:
  QRadioButton* writeNew_;
  QRadioButton* continueWrite_;
  hd::WriteChoice result_ = hd::WriteChoice::WriteNew;
};

}  // namespace zantor::hdapp
