#pragma once

#include <map>
#include <string>
#include <vector>

#include "IntervalSet.h"
#include "ProofAssembler.h"
#include "Scenario.h"

namespace zem::simulator {

// What the scenario knows about a proof that neither the SDK nor the backend can tell: which of
// its devices hold the key the proof carried (several, where devices share a key), and whether
// the phone was in range of the proof's beacon while the proof was made.
class ProofTruth {
 public:
  explicit ProofTruth(const Scenario& scenario);

  // Fills in `attempt.keyHolders` and, for a proof sent for a beacon of the scenario,
  // `attempt.inRange`: whether the phone was in range of it at some instant from the exchange's
  // start to the proof's sending.
  void judge(ProofAttempt& attempt) const;

  // The devices (by beacon name, in scenario order) whose key has the Base58 text `publicKey`;
  // empty for a key no device holds.
  const std::vector<std::string>& holdersOf(const std::string& publicKey) const;
  // Whether the phone was in range of beacon `index` at some instant of [from, to].
  bool inRange(std::size_t index, Micros from, Micros to) const;

 private:
  const Scenario& scenario_;
  std::map<std::string, std::vector<std::string>> holders_;
  std::vector<IntervalSet> range_;
};

}  // namespace zem::simulator
