#include "gui/Notice.h"

#include <QMessageBox>

namespace zantor::gui {

const char* const kCloseRefused =
    "The device is being worked on: the window closes once the work has ended (press Cancel to end a write).";

QMessageBox* ShowNotice(QWidget* parent, const QString& objectName, const QString& text) {
  auto* box = new QMessageBox(QMessageBox::Information, parent ? parent->windowTitle() : QString(), text,
                              QMessageBox::Ok, parent);
  box->setObjectName(objectName);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setModal(false);
  box->show();
  return box;
}

}  // namespace zantor::gui
