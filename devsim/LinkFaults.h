#pragma once
// Faults of the network between host and device: lost requests and replies, duplicated
// and late replies. Each kind draws from its own generator, seeded from the settings' seed, so
// turning one fault on does not change where another strikes. Not thread-safe.
#include <cstdint>
#include <random>

#include "devsim/Config.h"

namespace zantor::devsim {

class LinkFaults {
 public:
  LinkFaults() { Set(FaultSettings{}); }

  void Set(const FaultSettings& settings);
  const FaultSettings& Settings() const { return settings_; }

  // "Drop the next n" comes before the rate.
  void DropNextIncoming(std::uint32_t n) { dropNextIncoming_ = n; }
  void DropNextOutgoing(std::uint32_t n) { dropNextOutgoing_ = n; }

  bool DropIncoming() { return Draw(dropNextIncoming_, settings_.dropIncomingRate, incoming_); }
  bool DropOutgoing() { return Draw(dropNextOutgoing_, settings_.dropOutgoingRate, outgoing_); }
  bool Duplicate() {
    std::uint32_t none = 0;
    return Draw(none, settings_.duplicateRate, duplicate_);
  }
  // Whether a status request goes unanswered (besides ignoreStatusRequests).
  bool DropStatus() {
    std::uint32_t none = 0;
    return settings_.ignoreStatusRequests || Draw(none, settings_.statusDropRate, status_);
  }
  // Whether this reply copy is held back (delayOutgoingMs set).
  bool Delay() {
    std::uint32_t none = 0;
    return settings_.delayOutgoingMs > 0 && Draw(none, settings_.delayOutgoingRate, delay_);
  }

 private:
  static bool Draw(std::uint32_t& next, double rate, std::mt19937_64& rng);

  FaultSettings settings_;
  std::uint32_t dropNextIncoming_ = 0;
  std::uint32_t dropNextOutgoing_ = 0;
  std::mt19937_64 incoming_, outgoing_, duplicate_, delay_, status_;
};

}  // namespace zantor::devsim
