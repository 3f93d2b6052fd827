// zantor-soak: the fault soak of both generations (see Campaign.h). scripts/soak builds
// and runs it; `--quick` is the short form that scripts/test runs.
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "soak/Campaign.h"
#include "soak/SequenceSoak.h"

namespace {

// The sequence counts named here (3 of 8 steps, 200 of 20) repeat the defaults main sets further
// down, so both must change together. It goes to stdout with exit 0 for --help, and to stderr with
// exit 2 on bad usage.
const char* kUsage =
    "usage: zantor-soak --zantor PATH [--quick] [--work DIR] [--keep] [--only TEXT] [--generation hd|plus]\n"
    "                   [--seed N]\n"
    "       zantor-soak --zantor PATH --sequences [--quick] [--seed N] [--count N] [--steps N] [--jobs N]\n"
    "                   [--pick 2,5,9] [--generation hd|plus] [--shrink-tries N] [--work DIR] [--keep]\n"
    "Writes clips with the zantor tool into simulated devices on loopback under lost, duplicated and\n"
    "late datagrams, lost status requests, busy polls, a bad erase block, bit flips, power cuts and\n"
    "killed hosts, continues every interrupted write and compares the flash with a clean write.\n"
    "--sequences plays an operator instead: random command sequences from the seed (writes, continues,\n"
    "edited sources, deletes, formats, cues, lists, exports, loads, each under a fault, some killed or\n"
    "interrupted), the device checked against a model of what it must hold after every step; a failing\n"
    "sequence is shrunk and printed with the commands that replay it (--quick: 3 of 8 steps and the\n"
    "sequences that found defects fixed since, else 200 of 20 per generation). --jobs N plays N\n"
    "sequences at once, each with its own simulated device on its own loopback address and port and\n"
    "its own folder (default 1); results print in seed order, failures shrink after.\n"
    "Exit 0 when every case passed, 1 when one failed, 2 on bad usage.\n";

// Prints and keeps the table; the work folder goes unless it is wanted or something failed.
int Finish(bool passed, const std::string& table, const std::filesystem::path& work, const char* tableFile,
           const char* passedText, bool keep) {
  // The stream is a temporary, closed at the end of this statement, so the table is written out
  // before the folder may be removed.
  std::ofstream(work / tableFile) << table;
  std::printf("\n%s\nsoak: %s\n", table.c_str(), passed ? passedText : "FAILED");
  if (passed && !keep) {
    // With the error code overload, a folder that cannot be removed neither throws nor changes the
    // exit code.
    std::error_code ignored;
    std::filesystem::remove_all(work, ignored);
  } else {
    std::printf("soak: logs, sources and device states kept in %s\n", work.c_str());
  }
  return passed ? 0 : 1;
}

}  // namespace

// Settings that both modes share are parsed into the campaign's options and copied over for
// --sequences; those only sequences use stay in locals. The mode is chosen after the loop, so
// options may come in any order. A repeated value option keeps its last value, except --pick,
// which adds to the list.
int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  zantor::soak::CampaignOptions options;
  bool keep = false;
  bool keepStates = false;  // --keep: also every passed sequence's device state
  bool sequences = false, plantModelFault = false;
  // For count and steps 0 means not given; shrinkTries needs -1 for that, because 0 is a valid
  // number of tries.
  int count = 0, steps = 0, jobs = 1, shrinkTries = -1;
  std::vector<int> pick;
  // Moves i on to the option's value, so the caller must have checked hasValue. Text that is not a
  // number reads as 0 and counts as not positive.
  const auto number = [&](int& i, int& into) {
    into = std::atoi(argv[++i]);
    return into > 0;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A value option standing last matches no branch that needs a value and falls through to the
    // unknown or incomplete message.
    const bool hasValue = i + 1 < argc;
    if (arg == "--quick") {
      options.quick = true;
    } else if (arg == "--sequences") {
      sequences = true;
    } else if (arg == "--plant-model-fault") {
      plantModelFault = true;  // shows the shrinking: the soak's model forgets Clip 2's deletes
    } else if ((arg == "--count" || arg == "--steps" || arg == "--jobs" || arg == "--shrink-tries") && hasValue) {
      int& into = arg == "--count" ? count : arg == "--steps" ? steps : arg == "--jobs" ? jobs : shrinkTries;
      // Zero or less is bad usage for the counts, while --shrink-tries accepts 0; a negative value
      // there leaves the default of SequenceOptions in place.
      if (!number(i, into) && arg != "--shrink-tries") {
        std::fputs(kUsage, stderr);
        return 2;
      }
    } else if (arg == "--pick" && hasValue) {
      // A shrunk replay: these steps of the seed's sequence, "2,5,9".
      std::string list = argv[++i];
      // atoi stops at the comma and `at` then moves past it: "2,5,9" is read at offsets 0, 2 and
      // 4. When no comma is left, `at` becomes the list's size and the loop ends.
      for (std::size_t at = 0; at < list.size();) {
        pick.push_back(std::atoi(list.c_str() + at));
        at = list.find(',', at);
        at = at == std::string::npos ? list.size() : at + 1;
      }
    } else if (arg == "--keep") {
      keep = true;
      keepStates = true;
    } else if (arg == "--zantor" && hasValue) {
      options.zantor = fs::absolute(argv[++i]);
    } else if (arg == "--work" && hasValue) {
      options.work = fs::absolute(argv[++i]);
      // Finish leaves a folder named by the user in place, but keepStates stays off, unlike with
      // --keep.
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
      options.generations = {g == "hd" ? zantor::wire::Generation::HD : zantor::wire::Generation::Plus};
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      std::fprintf(stderr, "zantor-soak: unknown or incomplete option %s\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
  if (options.zantor.empty() || !fs::exists(options.zantor)) {
    std::fprintf(stderr, "zantor-soak: the zantor tool is needed (--zantor PATH)\n%s", kUsage);
    return 2;
  }
  if (options.work.empty()) {
    std::string pattern = (fs::temp_directory_path() / "zantor-soak-XXXXXX").string();
    // mkdtemp writes the name it chose over the XXXXXX in place, so pattern holds the real path
    // afterwards.
    if (!::mkdtemp(pattern.data())) {
      std::perror("zantor-soak: temporary folder");
      return 1;
    }
    options.work = pattern;
  }
  if (sequences) {
    zantor::soak::SequenceOptions o;
    o.zantor = options.zantor;
    o.work = options.work;
    o.generations = options.generations;
    o.seed = options.seed;
    // An explicit --count or --steps wins over the defaults of both the quick and the full run.
    o.sequences = count ? count : options.quick ? 3 : 200;
    o.steps = steps ? steps : options.quick ? 8 : 20;
    if (shrinkTries >= 0) o.shrinkTries = shrinkTries;
    o.plantModelFault = plantModelFault;
    o.keep = keepStates;
    o.pick = pick;
    o.jobs = jobs;
    if (options.quick) o.fixed = zantor::soak::FixedDefectSequences();
    // The range printed is inclusive: seed 1 with 3 sequences shows 1 .. 3.
    std::printf("soak: sequences in %s, seeds %llu .. %llu, %d steps each\n", o.work.c_str(),
                static_cast<unsigned long long>(o.seed), static_cast<unsigned long long>(o.seed + o.sequences - 1),
                o.steps);
    zantor::soak::SequenceSoak soak(o);
    const bool passed = soak.Run();
    return Finish(passed, soak.Table(), options.work, "sequence-table.txt", "every sequence passed", keep);
  }
  std::printf("soak: %s run in %s, seed %llu\n", options.quick ? "quick" : "full", options.work.c_str(),
              static_cast<unsigned long long>(options.seed));
  zantor::soak::Campaign campaign(options);
  const bool passed = campaign.Run();
  // The table's file name differs from the sequence mode's, so runs of both modes in one --work
  // folder keep both tables.
  return Finish(passed, campaign.Table(), options.work, "soak-table.txt", "all cases passed", keep);
}
