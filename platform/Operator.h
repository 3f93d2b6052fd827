#pragma once
// The one way the GUI-free core talks to the person at the controls. The windows
// implement it with real dialogs; ScriptedOperator answers from a queue for tests and
// the command-line tools.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Ask.h"
#include "platform/Outcome.h"

namespace zantor::platform {

class Operator {
 public:
  virtual ~Operator() = default;

  // Plain message box with an OK button.
  virtual void ShowMessage(std::string_view text) = 0;
  // Every question carries its name: a window shows the text, a script answers the name.
  // Confirmation box with Yes and No; true only for Yes.
  virtual bool AskYesNo(Ask ask, std::string_view text) = 0;
  // The same in a box with its own title; the application's name is the title of the other.
  virtual bool AskYesNoTitled(Ask ask, std::string_view title, std::string_view text) {
    static_cast<void>(title);
    return AskYesNo(ask, text);
  }
  // Input box; nothing when the person cancels.
  virtual std::optional<std::string> AskText(Ask ask, std::string_view caption, std::string_view prompt,
                                             std::string_view initial) = 0;
  // File and folder choosers; nothing when the person cancels.
  virtual std::optional<std::filesystem::path> ChooseOpenFile(Ask ask, std::string_view filter,
                                                              const std::filesystem::path& start) = 0;
  virtual std::optional<std::filesystem::path> ChooseSaveFile(Ask ask, std::string_view filter,
                                                              const std::filesystem::path& start) = 0;
  virtual std::optional<std::filesystem::path> ChooseFolder(Ask ask, const std::filesystem::path& start) = 0;

  // Status bar panel text, progress bar, application title.
  virtual void SetStatusText(int panel, std::string_view text) = 0;
  virtual void SetProgress(int position, int maximum) = 0;
  // Progress of the running command over all of it (the bar above is the window's own).
  virtual void ReportProgress(const ProgressEvent& event) { static_cast<void>(event); }
  virtual void SetTitle(std::string_view title) = 0;
  // The hourglass (wait) cursor on or off; the windows' SetBusy / SetIdle, which lock and
  // unlock the controls, are another thing.
  virtual void SetWaitCursor(bool on) = 0;

  // Lets the window process pending events between frames (repaint, Cancel button).
  virtual void Pump() = 0;
  // True once the person asked to cancel the running operation.
  virtual bool CancelRequested() = 0;
  // Asks the application to end as soon as its event loop runs.
  virtual void RequestTermination() = 0;
};

}  // namespace zantor::platform
