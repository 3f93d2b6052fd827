#pragma once
// A private settings, data and runtime folder for the `zantor` tool, its device address
// file pointing at a simulated device on loopback: the environment a soak run gives it.
#include <filesystem>
#include <map>
#include <string>

#include "support/Loopback.h"

namespace zantor::soak {

std::map<std::string, std::string> ToolHomeEnv(const std::filesystem::path& root,
                                               const testing::LoopbackEndpoint& endpoint);

}  // namespace zantor::soak
