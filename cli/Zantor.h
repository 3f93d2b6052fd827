#pragma once
// `zantor`: the command line over both device generations. Parses the arguments with
// CLI11, takes the single-instance lock, finds the device and runs one command.
#include <iosfwd>
#include <string>
#include <vector>

namespace zantor::cli {

// The program; returns the exit status (ExitCode).
int RunZantor(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool errIsTerminal);

}  // namespace zantor::cli
