/*
 * Turns the program arguments into a checked DeviceConfig and builds the usage and start-up texts.
 * Options without a value are handled first in the loop; the others take the next argument, and
 * their text goes through ParseUnsigned, ParseRate or a check of its own. Checks that depend on
 * the whole command line, such as required options and chip numbers, wait until the loop has
 * ended. The first problem stops parsing with a message in error.
 */
#include "devsim/CommandLine.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdlib>

#include "devsim/DeviceSimulator.h"

namespace zantor::devsim {
namespace {

// Reads a decimal number of at most max. strtoull would accept a minus sign and wrap the value
// round to a huge one, so a leading sign is refused first. out is written only on success.
bool ParseUnsigned(const std::string& text, unsigned long long max, unsigned long long& out) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  // strtoull sets errno on overflow but does not clear it on success, so an old error would make a
  // good number fail.
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || value > max) return false;
  out = value;
  return true;
}

bool ParseRate(const std::string& text, double& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // The range test is negated so that NaN, which strtod accepts, is refused as well: its
  // comparisons are false. The end test refuses trailing text, as in 0.5x.
  if (*end != '\0' || !(value >= 0.0 && value <= 1.0)) return false;
  out = value;
  return true;
}

}  // namespace

// Defaults and ranges are plain text here, so a change to them in DeviceConfig or ParseCommandLine
// has to be repeated in this string.
std::string Usage() {
  return "usage: zantor-devsim --generation hd|plus --state DIR [options]\n"
         "Simulates the video device on a loopback UDP endpoint until SIGINT or SIGTERM,\n"
         "then saves its flash and registers in DIR.\n"
         "  --generation hd|plus   device generation (12 or 11 flash chips)\n"
         "  --state DIR            folder that keeps the flash and registers\n"
         "  --addr A               loopback address to listen on (default 127.0.0.2)\n"
         "  --port N               port to listen on and to reply to (default 21248)\n"
         "  --claimed              start with the control claim (register byte 0) taken\n"
         "  --reply-format N       reply format reported in acknowledgements, 0..3\n"
         "  --busy-polls N         status reads that report busy after a program or erase\n"
         "  --drop-in RATE         lose this share of requests (0..1)\n"
         "  --drop-out RATE        lose this share of replies (0..1)\n"
         "  --duplicate RATE       send this share of replies twice (0..1)\n"
         "  --delay-ms N           hold replies back N ms\n"
         "  --delay-rate RATE      share of the replies held back (default 1)\n"
         "  --ignore-status        never answer a status request\n"
         "  --drop-status RATE     leave this share of status requests unanswered (0..1)\n"
         "  --power-cut-after N    the power fails after N requests: the flash is saved as it was\n"
         "                         then, and the program ends\n"
         "  --bad-block CHIP:BLOCK a block that fails to erase (repeatable)\n"
         "  --bit-flips RATE       flip one bit in this share of 9-byte groups of page reads\n"
         "  --seed N               seed of the fault generators (default 1)\n"
         "  --help                 this text\n";
}

// A repeated option overrides its earlier value, except --bad-block, which adds to the list. error
// is meaningful only when nothing is returned.
std::optional<CommandLine> ParseCommandLine(std::span<const std::string> args, std::string& error) {
  CommandLine line;
  DeviceConfig& config = line.config;
  bool haveGeneration = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& option = args[i];
    // Returns before the checks for required options, so --help works alone; a bad option in front
    // of it still fails first.
    if (option == "--help" || option == "-h") {
      line.help = true;
      return line;
    }
    if (option == "--claimed") {
      config.claimed = true;
      continue;
    }
    if (option == "--ignore-status") {
      config.faults.ignoreStatusRequests = true;
      continue;
    }
    if (i + 1 >= args.size()) {
      // rfind with position 0 tests only for the prefix, which tells an option lacking its value
      // from a stray word.
      error = option.rfind("--", 0) == 0 ? "option " + option + " needs a value" : "unknown argument " + option;
      return std::nullopt;
    }
    // Stepping i here consumes the value, so the next round starts at the following option. The
    // value is taken even when it begins with dashes.
    const std::string& value = args[++i];
    unsigned long long number = 0;
    // Returns nullopt so that a branch can set the message and leave the parser in one statement.
    const auto bad = [&](const char* what) {
      error = "bad value '" + value + "' for " + option + ": " + what;
      return std::nullopt;
    };
    if (option == "--generation") {
      if (value == "hd")
        config.generation = wire::Generation::HD;
      else if (value == "plus")
        config.generation = wire::Generation::Plus;
      else
        return bad("hd or plus");
      // Needed because config.generation already defaults to HD, so a missing option could not be
      // told from a chosen one.
      haveGeneration = true;
    } else if (option == "--state") {
      config.stateFolder = value;
    } else if (option == "--addr") {
      in_addr address{};
      // inet_pton takes numeric addresses only, so a host name such as localhost is refused before
      // the loopback test.
      if (::inet_pton(AF_INET, value.c_str(), &address) != 1 || !DeviceSimulator::IsLoopbackSender(address))
        return bad("the simulator listens only on a loopback address (127.0.0.0/8)");
      config.bindAddress = value;
    } else if (option == "--port") {
      // Port 0 would let the system pick any free port when binding, while this number is also the
      // one replies are sent to.
      if (!ParseUnsigned(value, 65535, number) || number == 0) return bad("1..65535");
      config.port = static_cast<std::uint16_t>(number);
    } else if (option == "--reply-format") {
      if (!ParseUnsigned(value, 3, number)) return bad("0..3");
      config.replyFormat = static_cast<int>(number);
    } else if (option == "--busy-polls") {
      if (!ParseUnsigned(value, 1000, number)) return bad("0..1000");
      config.busyPolls = static_cast<int>(number);
    } else if (option == "--drop-in") {
      if (!ParseRate(value, config.faults.dropIncomingRate)) return bad("a rate 0..1");
    } else if (option == "--drop-out") {
      if (!ParseRate(value, config.faults.dropOutgoingRate)) return bad("a rate 0..1");
    } else if (option == "--duplicate") {
      if (!ParseRate(value, config.faults.duplicateRate)) return bad("a rate 0..1");
    } else if (option == "--bit-flips") {
      if (!ParseRate(value, config.faults.bitFlipRate)) return bad("a rate 0..1");
    } else if (option == "--delay-ms") {
      if (!ParseUnsigned(value, 60000, number)) return bad("0..60000");
      config.faults.delayOutgoingMs = static_cast<std::uint32_t>(number);
    } else if (option == "--drop-status") {
      if (!ParseRate(value, config.faults.statusDropRate)) return bad("a rate 0..1");
    } else if (option == "--delay-rate") {
      if (!ParseRate(value, config.faults.delayOutgoingRate)) return bad("a rate 0..1");
    } else if (option == "--power-cut-after") {
      // 0 is refused because powerCutAfter uses it for never; ~0ull leaves only the limit of the
      // type itself.
      if (!ParseUnsigned(value, ~0ull, number) || number == 0) return bad("a number of requests, 1 or more");
      line.powerCutAfter = number;
    } else if (option == "--seed") {
      if (!ParseUnsigned(value, ~0ull, number)) return bad("a whole number");
      config.faults.seed = number;
    } else if (option == "--bad-block") {
      const auto colon = value.find(':');
      unsigned long long chip = 0, block = 0;
      // For 3:17 this gives chip 3 and block 17; an empty half, as in :17, fails in ParseUnsigned.
      // The limit of 255 is only a first bound on the chip, as the generation may not be known
      // yet.
      if (colon == std::string::npos || !ParseUnsigned(value.substr(0, colon), 255, chip) ||
          !ParseUnsigned(value.substr(colon + 1), kBlocksPerChip - 1, block))
        return bad("CHIP:BLOCK with BLOCK 0..4095");
      config.faults.badBlocks.push_back({static_cast<int>(chip), static_cast<std::uint32_t>(block)});
    } else {
      error = "unknown option " + option;
      return std::nullopt;
    }
  }
  if (!haveGeneration) {
    error = "--generation hd|plus is required";
    return std::nullopt;
  }
  if (!config.stateFolder) {
    error = "--state DIR is required";
    return std::nullopt;
  }
  // Done after the loop so that --bad-block may stand before --generation. Chip 11 exists among
  // the 12 chips of hd, but not among the 11 of plus.
  for (const BadBlock& bad : config.faults.badBlocks) {
    if (bad.chip >= ChipCount(config.generation)) {
      error = "--bad-block chip " + std::to_string(bad.chip) + " does not exist (chips 0.." +
              std::to_string(ChipCount(config.generation) - 1) + ")";
      return std::nullopt;
    }
  }
  return line;
}

// An empty variable counts as unset. Without a usable HOME the path is relative to the current
// folder: ./.config/zantor.
std::filesystem::path ToolSettingsFolder() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config)
    return std::filesystem::path(config) / "zantor";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : ".") / ".config" / "zantor";
}

// The memory-only text serves configurations built elsewhere, since ParseCommandLine insists on a
// state folder.
std::string ListeningLine(const DeviceConfig& config) {
  const std::string endpoint = config.bindAddress + ":" + std::to_string(config.port);
  return std::string("zantor-devsim: ") + (config.generation == wire::Generation::HD ? "HD" : "Plus") +
         " device listening on " + endpoint + ", state in " +
         (config.stateFolder ? config.stateFolder->string() : std::string("memory only")) +
         "; a tool reaches it with [IP Address] Addr=" + config.bindAddress +
         " Port=" + std::to_string(config.port) + " in " + (ToolSettingsFolder() / "itf_ip.ini").string();
}

}  // namespace zantor::devsim
