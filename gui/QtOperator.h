#pragma once
// The Operator of the windows: real message, question and input boxes and file dialogs,
// the event pump between frames, and the cancel flag the Cancel button sets. Status
// panels, progress bar and title go to the widgets the window binds.
//
// Every dialog is a real QDialog run modally. A dialog hook (tests) sees each one once it
// is showing and may answer it (click a button, fill a field, accept or reject).
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QString>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Operator.h"

class QDialog;

namespace zantor::gui {

// "AVI|*.avi|All|*.*" (the class library's filter form) -> "AVI (*.avi);;All (*.*)".
QString QtFileFilter(std::string_view filter);

// True once any Operator asked the application to end; the start-up helper then skips the
// event loop (a request made while the windows are being created).
bool TerminationRequested();
void ResetTerminationRequest();  // tests

class QtOperator : public platform::Operator {
 public:
  using DialogHook = std::function<void(QDialog&)>;

  explicit QtOperator(QWidget* dialogParent = nullptr);
  ~QtOperator() override;

  void SetDialogParent(QWidget* parent) { parent_ = parent; }
  void SetDialogHook(DialogHook hook) { hook_ = std::move(hook); }
  // Panel i of the status line is labels[i]; panels without a label are ignored.
  void BindStatusPanels(std::vector<QLabel*> labels);
  void BindProgressBar(QProgressBar* bar) { progress_ = bar; }
  QProgressBar* ProgressBar() const { return progress_; }
  // Where the application title goes (default: the application's display name).
  void SetTitleSink(std::function<void(const QString&)> sink) { titleSink_ = std::move(sink); }

  // The Cancel button.
  void RequestCancel() { cancel_ = true; }
  void ClearCancel() { cancel_ = false; }
  bool WaitCursor() const { return waitCursor_; }
  // Runs a window's own dialog modally, seen by the dialog hook like every other dialog.
  int RunModal(QDialog& dialog);
  QString Title() const { return title_; }

  // ---- Operator ----
  void ShowMessage(std::string_view text) override;
  bool AskYesNo(platform::Ask ask, std::string_view text) override;
  bool AskYesNoTitled(platform::Ask ask, std::string_view title, std::string_view text) override;
  std::optional<std::string> AskText(platform::Ask ask, std::string_view caption, std::string_view prompt,
                                     std::string_view initial) override;
  std::optional<std::filesystem::path> ChooseOpenFile(platform::Ask ask, std::string_view filter,
                                                      const std::filesystem::path& start) override;
  std::optional<std::filesystem::path> ChooseSaveFile(platform::Ask ask, std::string_view filter,
                                                      const std::filesystem::path& start) override;
  std::optional<std::filesystem::path> ChooseFolder(platform::Ask ask, const std::filesystem::path& start) override;
  void SetStatusText(int panel, std::string_view text) override;
  void SetProgress(int position, int maximum) override;
  void SetTitle(std::string_view title) override;
  void SetWaitCursor(bool on) override;
  void Pump() override;
  bool CancelRequested() override { return cancel_; }
  void RequestTermination() override;

 private:
  std::optional<std::filesystem::path> RunFileDialog(int mode, std::string_view filter,
                                                     const std::filesystem::path& start);

  QPointer<QWidget> parent_;
  DialogHook hook_;
  std::vector<QPointer<QLabel>> panels_;
  QPointer<QProgressBar> progress_;
  std::function<void(const QString&)> titleSink_;
  QString title_;
  bool waitCursor_ = false;
  bool cancel_ = false;
};

}  // namespace zantor::gui
