#pragma once
// The fault soak: writes real clips with the `zantor` tool into a simulated device under
// each fault (lost, duplicated and late datagrams, lost status requests, busy polls, a bad
// erase block, bit flips, power cuts, a killed host, restarts of the device), continues
// every interrupted write, and compares the device's flash with a reference write made
// without faults on the same starting device. Also long clips with their peak memory, and
// malformed sources that must be refused without touching the device. Prints a table.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "devsim/Config.h"
#include "link/Protocol.h"
#include "soak/Device.h"

namespace zantor::soak {

struct CampaignOptions {
  bool quick = false;
  std::filesystem::path zantor;  // the tool
  std::filesystem::path work;    // private folder for settings, data, sources and devices
  std::string only;              // run only cases whose name contains this
  std::uint64_t seed = 17;       // where kills and cuts strike
  std::vector<wire::Generation> generations{wire::Generation::HD, wire::Generation::Plus};
};

// One row of the table.
struct CaseReport {
  std::string name;
  wire::Generation generation = wire::Generation::HD;
  bool passed = false;
  std::string verdict;   // "exact", "refused: ...", or what went wrong
  bool stopped = false;  // every run failed honestly, as the case expects (a bad block)
  int runs = 0;          // tool runs, continues included
  double seconds = 0;    // wall time of the tool runs
  double cleanSeconds = 0;  // the reference write of the same clips
  double timeoutSeconds = 0;  // time-outs the lost datagrams explain
  int interruptions = 0;  // kills and power cuts carried out
  long peakRssKb = 0;
  Tally device;
  std::vector<std::uint64_t> programsByMedium;  // pages each medium's writes programmed
  std::string host;       // the tool's own counters, when it reported them
};

class Campaign {
 public:
  explicit Campaign(CampaignOptions options);
  // Runs everything; false when any case failed (the table says which).
  bool Run();
  const std::vector<CaseReport>& Reports() const { return reports_; }
  std::string Table() const;

 private:
  struct Impl;
  CampaignOptions options_;
  std::vector<CaseReport> reports_;
};

}  // namespace zantor::soak
