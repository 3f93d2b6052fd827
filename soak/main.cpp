// zantor-soak: the fault soak of both generations (see Campaign.h). scripts/soak builds
// and runs it; `--quick` is the short form that scripts/test runs.
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "soak/Campaign.h"

namespace {

// Printed to stdout when asked for with --help, and to stderr with exit code 2 on bad usage.
const char* kUsage =
    "usage: zantor-soak --zantor PATH [--quick] [--work DIR] [--keep] [--only TEXT] [--generation hd|plus]\n"
    "                   [--seed N]\n"
    "Writes clips with the zantor tool into simulated devices on loopback under lost, duplicated and\n"
    "late datagrams, lost status requests, busy polls, a bad erase block, bit flips, power cuts and\n"
    "killed hosts, continues every interrupted write and compares the flash with a clean write.\n"
    "Exit 0 when every case passed, 1 when one failed, 2 on bad usage.\n";

}  // namespace

// Checks the options before it creates a folder or starts the campaign, and saves the table before
// it decides whether the work folder goes.
int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  zantor::soak::CampaignOptions options;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Part of each condition for an option with a value, so such an option as the last word falls
    // through to the final branch: a closing "--seed" is reported as unknown or incomplete.
    const bool hasValue = i + 1 < argc;
    if (arg == "--quick") {
      options.quick = true;
    } else if (arg == "--keep") {
      keep = true;
    } else if (arg == "--zantor" && hasValue) {
      options.zantor = fs::absolute(argv[++i]);
    } else if (arg == "--work" && hasValue) {
      options.work = fs::absolute(argv[++i]);
      // A folder named by the user is kept even when all cases pass; removing it would also delete
      // whatever else lies in it.
      keep = true;
    } else if (arg == "--only" && hasValue) {
      options.only = argv[++i];
    } else if (arg == "--seed" && hasValue) {
      options.seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--generation" && hasValue) {
      const std::string g = argv[++i];
      if (g != "hd" && g != "plus") {
        std::fputs(kUsage, stderr);
        return 2;
      }
      // Replaces the default list of both generations; when the option is repeated, the last one
      // counts.
      options.generations = {g == "hd" ? zantor::wire::Generation::HD : zantor::wire::Generation::Plus};
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      std::fprintf(stderr, "zantor-soak: unknown or incomplete option %s\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
  // Checked here so that a wrong path ends as bad usage, not as a row of failed cases.
  if (options.zantor.empty() || !fs::exists(options.zantor)) {
    std::fprintf(stderr, "zantor-soak: the zantor tool is needed (--zantor PATH)\n%s", kUsage);
    return 2;
  }
  if (options.work.empty()) {
    std::string pattern = (fs::temp_directory_path() / "zantor-soak-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters, so it needs a writable string;
    // afterwards `pattern` is the path of the new folder.
    if (!::mkdtemp(pattern.data())) {
      std::perror("zantor-soak: temporary folder");
      return 1;
    }
    options.work = pattern;
  }
  // The seed is shown so that a run can be repeated with the same one through --seed.
  std::printf("soak: %s run in %s, seed %llu\n", options.quick ? "quick" : "full", options.work.c_str(),
              static_cast<unsigned long long>(options.seed));
  zantor::soak::Campaign campaign(options);
  const bool passed = campaign.Run();
  const std::string table = campaign.Table();
  // Lies in the work folder, so it disappears with it after a passed run without --keep or --work,
  // and stays after a failure.
  std::ofstream(options.work / "soak-table.txt") << table;
  std::printf("\n%s\nsoak: %s\n", table.c_str(), passed ? "all cases passed" : "FAILED");
  if (passed && !keep) {
    std::error_code ignored;
    // An error while removing is dropped on purpose: the exit code speaks for the cases alone.
    fs::remove_all(options.work, ignored);
  } else {
    std::printf("soak: logs, sources and device states kept in %s\n", options.work.c_str());
  }
  return passed ? 0 : 1;
}
