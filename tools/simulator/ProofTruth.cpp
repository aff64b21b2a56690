/*
 * Uses the scenario's own knowledge to judge a proof attempt. A map from each device's Base58
 * public key to the names of the beacons holding that key gives an attempt's key holders.
 * Per-beacon in-range intervals from RangeModel::schedule tell whether the phone could hear the
 * attempt's beacon between the exchange's start and the proof's sending.
 */
#include "ProofTruth.h"

#include <algorithm>

#include "DeviceListing.h"
#include "RangeModel.h"

namespace zem::simulator {

ProofTruth::ProofTruth(const Scenario& scenario)
    : scenario_(scenario), range_(RangeModel::schedule(scenario)) {
  // Beacons with the same key seed get the same public key, so one key can list several names, in
  // scenario order.
  for (const auto& b : scenario.beacons)
    holders_[DeviceListing::publicKeyBase58(b.keySeed)].push_back(b.name);
}

const std::vector<std::string>& ProofTruth::holdersOf(const std::string& publicKey) const {
  static const std::vector<std::string> kNone;
  auto it = holders_.find(publicKey);
  return it == holders_.end() ? kNone : it->second;
}

// If `to` comes before `from`, the span shrinks to the single instant `from`: from = 5, to = 3
// checks [5, 6).
bool ProofTruth::inRange(std::size_t index, Micros from, Micros to) const {
  // The closed span [from, to] is the half-open one up to the microsecond after `to`.
  return range_.at(index).overlap(from, std::max(to, from) + Micros(1)).count() > 0;
}

void ProofTruth::judge(ProofAttempt& attempt) const {
  // Attempts that never sent a proof are left without key holders or range.
  if (!attempt.sent) return;
  attempt.keyHolders = holdersOf(attempt.publicKey);
  // inRange stays empty for a beacon name the scenario does not know.
  if (auto index = scenario_.beaconNamed(attempt.beacon))
    attempt.inRange = inRange(*index, attempt.started, *attempt.sent);
}

}  // namespace zem::simulator
