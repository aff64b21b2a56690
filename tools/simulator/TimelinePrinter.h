#pragma once

#include <string>
#include <vector>

#include "ProofAssembler.h"
#include "TimelineEvent.h"

namespace zem::simulator {

// Renders a run's timeline for people, one line per happening: "hh:mm:ss.mmm  lane  text".
// Ranging windows are summed up in one line when they close; proofs appear when they end.
class TimelinePrinter {
 public:
  struct Options {
    // Also GATT scans, connections and successful requests, one line each.
    bool verbose = false;
  };

  static std::string render(const std::vector<TimelineEvent>& events,
                            const std::vector<ProofAttempt>& attempts, Options options);

  // The line of one proof attempt, without the time: its beacon and outcome, whether the phone
  // was in range of the beacon, whose key signed it and which device the phone connected to.
  static std::string describe(const ProofAttempt& attempt);

 private:
  static std::string outcome(const ProofAttempt& attempt);
  static std::string signedWith(const ProofAttempt& attempt);
};

}  // namespace zem::simulator
