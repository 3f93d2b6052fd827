#pragma once
// What a simulated device is (generation, where it listens, its chips) and which faults
// it injects. Plain values; the simulator copies them.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "devsim/Geometry.h"
#include "link/Protocol.h"

namespace zantor::devsim {

// An erase block that refuses to erase (status E1), as a worn-out block does.
struct BadBlock {
  int chip = 0;
  std::uint32_t block = 0;
  bool operator==(const BadBlock&) const = default;
};

// Faults, settable at any time. Rates are probabilities 0 .. 1 drawn from generators
// seeded with `seed`, so a run repeats exactly.
struct FaultSettings {
  double dropIncomingRate = 0.0;    // requests lost on the way in
  double dropOutgoingRate = 0.0;    // replies lost on the way out
  double duplicateRate = 0.0;       // replies sent twice
  std::uint32_t delayOutgoingMs = 0;  // replies held back this long (requests go on meanwhile)
  double delayOutgoingRate = 1.0;   // share of the replies held back, when delayOutgoingMs > 0
  bool ignoreStatusRequests = false;
  double statusDropRate = 0.0;      // share of status requests left unanswered
  bool shortenReadReplies = false;  // read replies one byte shorter than asked
  double bitFlipRate = 0.0;         // per 9-byte code group of every page loaded for reading
  std::vector<BadBlock> badBlocks;
  std::uint64_t seed = 1;
};

struct DeviceConfig {
  wire::Generation generation = wire::Generation::HD;
  std::string bindAddress = "127.0.0.2";  // must lie in 127.0.0.0/8
  std::uint16_t port = wire::kDevicePort;  // listened on, and the port replies go to
  std::optional<std::filesystem::path> stateFolder;  // flash and registers kept here
  bool claimed = false;        // register byte 0 (control claim) is 1 at every start
  int replyFormat = 0;         // reported in bits 4-5 of acknowledgement byte 1
  std::vector<NandId> nandIds; // read-ID bytes of chip i; missing entries use kDefaultNandId
  int busyPolls = 0;           // status reads that report busy after a program or erase
  std::size_t requestLogCapacity = 4096;
  FaultSettings faults;
};

}  // namespace zantor::devsim
