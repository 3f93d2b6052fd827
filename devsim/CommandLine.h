#pragma once
// The command line of `zantor-devsim` and the line it prints when it listens.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "devsim/Config.h"

namespace zantor::devsim {

struct CommandLine {
  DeviceConfig config;
  std::uint64_t powerCutAfter = 0;  // requests until the power fails and the program ends; 0 never
  bool help = false;
};

// Parses the arguments after the program name. Nothing, with `error` set, on bad usage
// (unknown option, missing value, value out of range, an address outside 127.0.0.0/8).
std::optional<CommandLine> ParseCommandLine(std::span<const std::string> args, std::string& error);
std::string Usage();

// Where the tools keep their settings: $XDG_CONFIG_HOME/zantor, else ~/.config/zantor.
std::filesystem::path ToolSettingsFolder();
// One line: where the simulator listens and how a tool reaches it (its itf_ip.ini).
std::string ListeningLine(const DeviceConfig& config);

}  // namespace zantor::devsim
