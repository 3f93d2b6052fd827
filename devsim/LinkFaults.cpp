/*
 * Reseeds one generator per fault kind when settings change, and decides each fault by a draw.
 */
#include "devsim/LinkFaults.h"

namespace zantor::devsim {

void LinkFaults::Set(const FaultSettings& settings) {
  settings_ = settings;
  incoming_.seed(settings.seed ^ 0x1D0F5EEDull);
  outgoing_.seed(settings.seed ^ 0x0D0F5EEDull);
  duplicate_.seed(settings.seed ^ 0xD0B1E5EDull);
  delay_.seed(settings.seed ^ 0xDE1A7EDull);
  status_.seed(settings.seed ^ 0x57A7005ull);
}

// A pending count is used up first; neither it nor rates of 0 or 1 advance the generator.
bool LinkFaults::Draw(std::uint32_t& next, double rate, std::mt19937_64& rng) {
  if (next > 0) {
    --next;
    return true;
  }
  if (rate <= 0.0) return false;
  if (rate >= 1.0) return true;
  return std::bernoulli_distribution(rate)(rng);
}

}  // namespace zantor::devsim
