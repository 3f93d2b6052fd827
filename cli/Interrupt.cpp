/*
 * The handler only sets a flag and restores the signal's default action; commands poll the flag,
 * so an interruption is handled in ordinary code.
 */
#include "cli/Interrupt.h"

#include <csignal>

namespace zantor::cli {
namespace {

volatile std::sig_atomic_t interrupted = 0;

extern "C" void OnInterrupt(int signal) {
  interrupted = 1;
  std::signal(signal, SIG_DFL);
}

}  // namespace

void InstallInterruptHandler() {
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
}

bool InterruptRequested() { return interrupted != 0; }

void SetInterruptRequested(bool on) { interrupted = on ? 1 : 0; }

}  // namespace zantor::cli
