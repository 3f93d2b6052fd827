#pragma once
// Ctrl-C (SIGINT) and SIGTERM during a command: the first one is noted, and the running
// write finishes the frame in hand and stops where it can be continued; a second one ends
// the program at once (the default action is back in place).
namespace zantor::cli {

void InstallInterruptHandler();
bool InterruptRequested();
// For tests of the reaction to an interruption.
void SetInterruptRequested(bool on);

}  // namespace zantor::cli
