#include "gui/Startup.h"

#include <QApplication>
#include <QMessageBox>

#include <exception>

#include "gui/QtOperator.h"
#include "gui/Style.h"
#include "platform/Admin.h"

namespace zantor::gui {

void ShowStandardError(const QString& text) {
  QMessageBox::critical(QApplication::activeWindow(), QCoreApplication::applicationName(), text);
}

int RunProgram(const ProgramOptions& options, const WindowFactory& createWindows) {
  const auto showError = options.showError ? options.showError : ShowStandardError;
  const auto showMessage = options.showMessage ? options.showMessage : [](const QString& text) {
    QMessageBox::information(nullptr, QCoreApplication::applicationName(), text);
  };
  try {
    const auto lock = platform::SingleInstanceLock::Acquire(options.lockName);
    if (!lock) return 0;  // another device tool runs
    if (options.requireAdministrator) {
      const bool admin = options.isAdministrator ? options.isAdministrator() : platform::IsUserAdministrator();
      if (!admin) {
        showMessage(QString::fromUtf8(kNotAdministrator.data(), static_cast<qsizetype>(kNotAdministrator.size())));
        return 0;
      }
    }
    if (options.cyanNight && !ApplyCyanNight(*qApp))
      showError(QStringLiteral("Cannot apply the style \"Cyan Night\"."));
    if (options.plusStyle && !ApplyPlusStyle(*qApp)) showError(QStringLiteral("Cannot apply the window style."));
    ResetTerminationRequest();
    std::vector<std::unique_ptr<QObject>> windows = createWindows();
    if (!TerminationRequested()) QApplication::exec();
    while (!windows.empty()) windows.pop_back();
  } catch (const std::exception& e) {
    showError(QString::fromUtf8(e.what()));
  } catch (...) {
    showError(QString());
  }
  return 0;
}

}  // namespace zantor::gui
