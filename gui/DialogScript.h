#pragma once
// Answers the dialogs that a QtOperator runs, in the order they come, for programs that
// drive the real windows without a person at the controls (widget tests, screenshot
// runners). Message boxes are read and closed with OK without taking an answer; every
// other dialog takes the next queued answer. A dialog whose answer is not the next one
// queued (or that finds the queue empty) is rejected and noted in Surprises().
#include <QString>
#include <QStringList>

#include <deque>
#include <filesystem>
#include <functional>

class QDialog;

namespace zantor::gui {

class QtOperator;

class DialogScript {
 public:
  using Action = std::function<void(QDialog&)>;

  // Takes over the operator's dialog hook for as long as both live.
  void Attach(QtOperator& op);
  // The hook itself, for an operator that a window makes (and may use at once).
  std::function<void(QDialog&)> Hook();

  // The next input box gets the text and OK; nothing = it is cancelled.
  DialogScript& Text(const QString& text);
  DialogScript& CancelText();
  // The next question box gets Yes or No.
  DialogScript& Answer(bool yes);
  // The next file dialog chooses the file (nothing = it is cancelled).
  DialogScript& File(const std::filesystem::path& file);
  // The next dialog named `objectName` is handed to `action`, which must close it.
  DialogScript& Then(const QString& objectName, Action action);

  const QStringList& Messages() const { return messages_; }
  const QStringList& Surprises() const { return surprises_; }
  bool Done() const { return queue_.empty(); }
  void ClearMessages() { messages_.clear(); }

 private:
  struct Step {
    QString objectName;
    Action action;
  };
  void Handle(QDialog& dialog);

  std::deque<Step> queue_;
  QStringList messages_;
  QStringList surprises_;
};

}  // namespace zantor::gui
