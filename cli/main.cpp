// zantor: loads, checks and exports the clips of a Zantor device from the command line.
#include <QGuiApplication>
#include <QtGlobal>

#include <cstdlib>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

#include "cli/Interrupt.h"
#include "cli/OutputFile.h"
#include "cli/Zantor.h"

namespace {

QtMessageHandler qtDefaultHandler = nullptr;

// Qt's start-up looks for its runtime folder even though the command line only draws on
// images; without XDG_RUNTIME_DIR (root under tmux, cron, ssh) it warns on every run. That
// one warning says nothing about the command and would read like a fault in a script's log.
void QuietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg && message.startsWith(QStringLiteral("QStandardPaths: XDG_RUNTIME_DIR not set"))) return;
  if (qtDefaultHandler) qtDefaultHandler(type, context, message);
}

}  // namespace

int main(int argc, char** argv) {
  // Pictures (thumbnails, burnt-in timecode) are drawn without a display.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  qtDefaultHandler = qInstallMessageHandler(QuietHandler);
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QGuiApplication app(qtArgc, qtArgv);
  zantor::cli::InstallInterruptHandler();
  std::vector<std::string> args(argv + 1, argv + argc);
  // The results go out through a buffer that keeps the cause of a failed write.
  zantor::cli::DescriptorBuffer outBuffer(STDOUT_FILENO);
  std::ostream out(&outBuffer);
  const int code = zantor::cli::RunZantor(args, out, std::cerr, isatty(STDERR_FILENO) == 1);
  return zantor::cli::CheckOutputWritten(code, out, outBuffer, std::cerr);
}
