#pragma once
// Start-up of both programs, once a QApplication exists: the shared single-instance lock
// (a second start of either program ends at once, silently), in Zantor_Plus the
// administrator rule ("The program must be run as administrator." and end), the windows in
// their order, then the event loop unless an end was requested while they were made.
// A style that cannot be applied is said and the program goes on unstyled.
// Whatever escapes is shown by the standard error box. The exit code is always 0.
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/SingleInstance.h"

class QObject;

namespace zantor::gui {

inline constexpr std::string_view kNotAdministrator = "The program must be run as administrator.";

struct ProgramOptions {
  bool requireAdministrator = false;  // Zantor_Plus
  bool cyanNight = false;             // Zantor_HD's style, applied before the windows
  bool plusStyle = false;             // Zantor_Plus's style, likewise
  // The rule of the administrator test; may throw when the system cannot answer.
  std::function<bool()> isAdministrator;
  std::string lockName = std::string(platform::kInstanceLockName);
  // A plain message box; default a QMessageBox.
  std::function<void(const QString&)> showMessage;
  // The standard error display for what escapes; default a critical QMessageBox.
  std::function<void(const QString&)> showError;
};

// Creates the windows in order (the first is the main window) and returns them; they are
// destroyed, last first, when the loop has ended.
using WindowFactory = std::function<std::vector<std::unique_ptr<QObject>>()>;

int RunProgram(const ProgramOptions& options, const WindowFactory& createWindows);

// The standard error box: the application's name as caption, the text, OK.
void ShowStandardError(const QString& text);

}  // namespace zantor::gui
