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
  if (line->powerCutAfter > 0) simulator.SetPowerCutAfter(line->powerCutAfter);
  std::printf("%s\n", ListeningLine(line->config).c_str());
  std::fflush(stdout);

  // Until SIGINT or SIGTERM, or until the power fails: then the flash is saved exactly as
  // it was at the cut, as a device switched off keeps it.
  const timespec poll{0, 20'000'000};
  while (sigtimedwait(&stopSignals, nullptr, &poll) < 0 && simulator.Powered()) {
  }
  const bool cut = !simulator.Powered();
  if (!simulator.Stop()) {
    std::fprintf(stderr, "zantor-devsim: state not saved: %s\n", simulator.LastError().c_str());
    return 1;
  }
  if (cut)
    std::printf("zantor-devsim: power cut after %llu requests; the flash is kept in %s\n",
                static_cast<unsigned long long>(line->powerCutAfter), line->config.stateFolder->c_str());
  return 0;
}
