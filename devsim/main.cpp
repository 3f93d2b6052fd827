// zantor-devsim: the simulated device as a program, for rehearsals and demos.
#include <signal.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "devsim/CommandLine.h"
#include "devsim/DeviceSimulator.h"

int main(int argc, char** argv) {
  using namespace zantor::devsim;
  const std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  const auto line = ParseCommandLine(args, error);
  if (!line) {
    std::fprintf(stderr, "zantor-devsim: %s\n%s", error.c_str(), Usage().c_str());
    return 2;
  }
  if (line->help) {
    std::fputs(Usage().c_str(), stdout);
    return 0;
  }

  // SIGINT and SIGTERM are taken by sigwait below; blocked before the receive thread
  // starts, so it inherits the mask and never sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  DeviceSimulator simulator(line->config);
  if (!simulator.Start()) {
    std::fprintf(stderr, "zantor-devsim: %s\n", simulator.LastError().c_str());
    return 1;
  }
  std::printf("%s\n", ListeningLine(line->config).c_str());
  std::fflush(stdout);

  int signal = 0;
  sigwait(&stopSignals, &signal);
  if (!simulator.Stop()) {
    std::fprintf(stderr, "zantor-devsim: state not saved: %s\n", simulator.LastError().c_str());
    return 1;
  }
  return 0;
}
