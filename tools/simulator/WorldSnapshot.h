#pragma once

#include <cstddef>
#include <vector>

#include "RangeModel.h"
#include "Scenario.h"

namespace zem::simulator {

// The simulated world as the scenario has shaped it up to a launch: the phone's permissions and
// network, which beacons are in range, their faults and whether they advertise. A relaunched
// application finds the world as the earlier launches left it; the application's own state is
// only what it persisted.
struct WorldSnapshot {
  Phone phone;
  RangeModel range;
  std::size_t nextToggle = 0;  // the first dropout toggle not yet applied
  std::vector<BeaconFaults> faults;
  std::vector<bool> advertising;

  // The world after every dropout toggle before `launch.start` and every world event before
  // `launch.firstEvent`, in the order rule of RangeModel.
  static WorldSnapshot before(const Scenario& scenario, const Scenario::Launch& launch);
};

}  // namespace zem::simulator
