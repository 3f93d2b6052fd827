#pragma once
// A word to the person that does not stop what runs: a message box that is not modal, so
// the operation in progress (which pumps events between frames) goes on while it shows.
// It closes itself with OK and is freed then.
#include <QString>

class QMessageBox;
class QWidget;

namespace zantor::gui {

// "The device is being worked on: ..." said when the window is closed while busy.
extern const char* const kCloseRefused;

QMessageBox* ShowNotice(QWidget* parent, const QString& objectName, const QString& text);

}  // namespace zantor::gui
