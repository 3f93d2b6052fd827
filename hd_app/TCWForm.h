#pragma once
// `TCWForm`, "Continue or new write": asked by the Write command when a write stopped
// before its end. "Continue write process" is chosen at first; Ok gives the chosen item.
// Closing the dialog any other way (Escape, the close box) keeps the stopped write: the
// Write command then does nothing.
#include <QDialog>

#include "hd_station/HdStation.h"

class QRadioButton;

namespace zantor::hdapp {

class TCWForm : public QDialog {
  Q_OBJECT

 public:
  explicit TCWForm(QWidget* parent = nullptr);

  // The item stored by Ok; Keep until then.
  hd::WriteChoice Result() const { return result_; }

 private:
  QRadioButton* writeNew_;
  QRadioButton* continueWrite_;
  hd::WriteChoice result_ = hd::WriteChoice::Keep;
};

}  // namespace zantor::hdapp
