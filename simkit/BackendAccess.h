#pragma once

#include <vector>

#include "platform/sim/SimWorld.h"
#include "zem/sim/Backend.h"

namespace zem::sim {

// The kit's own view of a backend: what a simulated phone needs to know of its seed.
class BackendAccess {
 public:
  // Returns the seed's beacons whose device key seed the seed gives, as devices of a simulated
  // world that sign with that key, in the seed's order.
  static const std::vector<platform::sim::SimBeaconProfile>& simulatedBeacons(
      const Backend& backend);
};

}  // namespace zem::sim
