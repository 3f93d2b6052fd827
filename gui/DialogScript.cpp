/*
 * Plays a queue of prepared answers against dialogs as they appear. The builder methods append
 * steps through Then, each pairing a dialog's object name with an action; the hook passes a shown
 * dialog to Handle, which runs the front step when the names match.
 */
#include "gui/DialogScript.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

#include "gui/QtOperator.h"

namespace zantor::gui {

void DialogScript::Attach(QtOperator& op) { op.SetDialogHook(Hook()); }

std::function<void(QDialog&)> DialogScript::Hook() {
  // The hook captures this script by pointer, so the script must outlive its use by an operator.
  return [this](QDialog& dialog) { Handle(dialog); };
}

DialogScript& DialogScript::Text(const QString& text) {
  return Then(QStringLiteral("InputBox"), [text](QDialog& d) {
    // The cast is unchecked: Handle compares the object name alone, so a dialog named InputBox
    // must really be a QInputDialog.
    auto& box = static_cast<QInputDialog&>(d);
    box.setTextValue(text);
    box.accept();
  });
}

DialogScript& DialogScript::CancelText() {
  return Then(QStringLiteral("InputBox"), [](QDialog& d) { d.reject(); });
}

DialogScript& DialogScript::Answer(bool yes) {
  return Then(QStringLiteral("QuestionBox"), [yes](QDialog& d) {
    auto& box = static_cast<QMessageBox&>(d);
    box.button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
  });
}

DialogScript& DialogScript::File(const std::filesystem::path& file) {
  return Then(QStringLiteral("FileDialog"), [this, file](QDialog& d) {
    auto& box = static_cast<QFileDialog&>(d);
    box.selectFile(QString::fromStdString(file.string()));
    d.accept();  // the file dialog's own accept, which takes the chosen file
    if (d.isVisible()) {  // it did not take it (an open dialog wants an existing file)
      surprises_ << QStringLiteral("FileDialog: ") + QString::fromStdString(file.string());
      d.reject();
    }
  });
}

DialogScript& DialogScript::Then(const QString& objectName, Action action) {
  queue_.push_back({objectName, std::move(action)});
  return *this;
}

void DialogScript::Handle(QDialog& dialog) {
  const QString name = dialog.objectName();
  if (name == QLatin1String("MessageBox")) {
    messages_ << static_cast<QMessageBox&>(dialog).text();
    dialog.accept();
    return;
  }
  // A mismatch leaves the queue as it is: with Answer(true) in front, an unexpected InputBox is
  // rejected and the answer still waits for the next QuestionBox.
  if (queue_.empty() || queue_.front().objectName != name) {
    QString text = name;
    if (auto* box = qobject_cast<QMessageBox*>(&dialog)) text += QStringLiteral(": ") + box->text();
    if (auto* box = qobject_cast<QInputDialog*>(&dialog)) text += QStringLiteral(": ") + box->labelText();
    surprises_ << text;
    dialog.reject();
    return;
  }
  // Taken off the queue before it runs, so a dialog opened from within the action meets the
  // following step.
  const Action action = std::move(queue_.front().action);
  queue_.pop_front();
  action(dialog);
}

}  // namespace zantor::gui
