// zantor: loads, checks and exports the clips of a Zantor device from the command line.
#include <QGuiApplication>

#include <cstdlib>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

#include "cli/Interrupt.h"
#include "cli/Zantor.h"

int main(int argc, char** argv) {
  // Pictures (thumbnails, burnt-in timecode) are drawn without a display.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QGuiApplication app(qtArgc, qtArgv);
  zantor::cli::InstallInterruptHandler();
  std::vector<std::string> args(argv + 1, argv + argc);
  return zantor::cli::RunZantor(args, std::cout, std::cerr, isatty(STDERR_FILENO) == 1);
}
