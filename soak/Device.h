#pragma once
// The simulated device of one soak case: a DeviceSimulator on its loopback endpoint and
// state folder, with the case's faults, that can lose power and come back (a new
// simulator on the same folder, as a device switched on again) while its counters add up.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "devsim/DeviceSimulator.h"

namespace zantor::soak {

// The device's counters that the soak reports, summed over power cycles.
struct Tally {
  std::uint64_t requests = 0, programs = 0, erases = 0;
  std::uint64_t droppedIn = 0, droppedOut = 0, duplicated = 0, delayed = 0, statusIgnored = 0;
  std::uint64_t bitFlips = 0, eraseFailures = 0, repeatsAnswered = 0, programNotErased = 0, sequenceErrors = 0;
  std::uint64_t powerCuts = 0;

  void Add(const devsim::Counters& c);
  // Datagrams that the host had to wait a whole reply time-out for.
  std::uint64_t Lost() const { return droppedIn + droppedOut + delayed + statusIgnored; }
};

class Device {
 public:
  Device(devsim::DeviceConfig config) : config_(std::move(config)) {}
  ~Device();

  bool Start(std::string& error);
  // Saves the flash and stops answering; the counters of this power cycle join the tally.
  bool Stop(std::string& error);
  // Power back after a cut (or a plain restart): stop, then a fresh device on the folder.
  bool Restart(std::string& error) { return Stop(error) && Start(error); }
  devsim::DeviceSimulator& Sim() { return *sim_; }
  bool Running() const { return sim_ && sim_->Running(); }
  Tally Totals() const;

 private:
  devsim::DeviceConfig config_;
  std::unique_ptr<devsim::DeviceSimulator> sim_;
  std::vector<devsim::Counters> finished_;  // one per power cycle ended
};

}  // namespace zantor::soak
