#pragma once

#include "JsonFields.h"
#include "Scenario.h"

namespace zem::simulator {

// Reads the "beacons" of a scenario file into `scenario.beacons`, expanding "count", deriving
// the key seeds the file leaves out from `scenario.seed`, and refusing repeated names or
// identities. REQUIRES: the scenario's seed is read.
class BeaconReader {
 public:
  static void read(JsonFields& top, Scenario& scenario);
};

}  // namespace zem::simulator
