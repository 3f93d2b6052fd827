/*
 * Runs a simulator through any number of power cycles and keeps the sum of their counters. Start
 * builds a fresh simulator from config_, and Stop moves its counters to finished_ and drops it in
 * one step, so Totals can add the finished cycles and the running one without counting a cycle
 * twice.
 */
#include "soak/Device.h"

namespace zantor::soak {

void Tally::Add(const devsim::Counters& c) {
  requests += c.received;
  programs += c.pagesProgrammed;
  erases += c.blocksErased;
  droppedIn += c.droppedIncoming;
  droppedOut += c.droppedOutgoing;
  duplicated += c.duplicated;
  delayed += c.delayed;
  statusIgnored += c.statusIgnored;
  bitFlips += c.bitFlips;
  eraseFailures += c.eraseFailures;
  repeatsAnswered += c.retransmissionsReacknowledged + c.readsRepeated;
  programNotErased += c.programNotErased;
  sequenceErrors += c.nandSequenceErrors;
  powerCuts += c.powerCuts;
}

Device::~Device() {
  std::string ignored;
  Stop(ignored);
}

bool Device::Start(std::string& error) {
  sim_ = std::make_unique<devsim::DeviceSimulator>(config_);
  if (sim_->Start()) return true;
  error = "simulator: " + sim_->LastError();
  // A failed start leaves no simulator behind, so a later Stop adds nothing to the tally.
  sim_.reset();
  return false;
}

bool Device::Stop(std::string& error) {
  if (!sim_) return true;
  const bool saved = sim_->Stop();
  // Read after the stop but before the reset that destroys them; the cycle counts even when saving
  // failed.
  finished_.push_back(sim_->GetCounters());
  if (!saved) error = "simulator state not saved: " + sim_->LastError();
  sim_.reset();
  return saved;
}

Tally Device::Totals() const {
  Tally total;
  for (const devsim::Counters& c : finished_) total.Add(c);
  if (sim_) total.Add(sim_->GetCounters());
  return total;
}

}  // namespace zantor::soak
