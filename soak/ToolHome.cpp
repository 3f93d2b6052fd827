/*
 * Builds a throwaway home for the tool under the given root: creates the folders, writes the
 * device address file, and returns the variables that point the tool there.
 */
#include "soak/ToolHome.h"

#include <sys/stat.h>

#include <fstream>

namespace zantor::soak {

std::map<std::string, std::string> ToolHomeEnv(const std::filesystem::path& root,
                                               const testing::LoopbackEndpoint& endpoint) {
  namespace fs = std::filesystem;
  fs::create_directories(root / "config" / "zantor");
  fs::create_directories(root / "data");
  // The XDG rules want the runtime folder open to its owner alone, so its mode is set explicitly,
  // whatever the umask left.
  fs::create_directories(root / "run");
  ::chmod((root / "run").c_str(), 0700);
  std::ofstream(root / "config" / "zantor" / "itf_ip.ini")
      << "[IP Address]\nAddr=" << endpoint.deviceAddress << "\nPort=" << endpoint.port << "\n";
  return {{"XDG_CONFIG_HOME", (root / "config").string()},
          {"XDG_DATA_HOME", (root / "data").string()},
          {"XDG_RUNTIME_DIR", (root / "run").string()},
          {"QT_QPA_PLATFORM", "offscreen"},
          {"LC_ALL", "C"}};
}

}  // namespace zantor::soak
