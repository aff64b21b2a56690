#pragma once

#include "RangeModel.h"
#include "Scenario.h"
#include "WorldSnapshot.h"
#include "launch/EventRecorder.h"
#include "platform/sim/SimWorld.h"

namespace zem::simulator {

// Builds the simulated world of a launch from its snapshot and applies the scenario's world
// events to it (moves, dropouts, faults, advertising, permissions, Bluetooth, network), putting
// each on the timeline. Used on the SDK's main thread.
class WorldDriver {
 public:
  // Places the beacons and sets the phone as `snapshot` says. REQUIRES: `world` has no beacon.
  WorldDriver(const Scenario& scenario, platform::sim::SimWorld& world, WorldSnapshot snapshot,
              EventRecorder& recorder);

  // Applies `event`. REQUIRES: not a host call.
  void apply(const ScenarioEvent& event);
  // Applies the dropout toggles due at or before `until` (at or before, or strictly before when
  // `inclusive` is false), in order.
  void applyTogglesUntil(Micros until, bool inclusive);
  // When the next toggle is due, if any.
  std::optional<Micros> nextToggle() const;

  static platform::sim::SimDeviceFaults toSim(const BeaconFaults& faults);
  static platform::sim::SimBeaconProfile profile(const ScenarioBeacon& beacon);

 private:
  void moved(const std::vector<RangeModel::Change>& changes, const std::string& why);

  const Scenario& scenario_;
  platform::sim::SimWorld& world_;
  WorldSnapshot snapshot_;
  EventRecorder& recorder_;
};

}  // namespace zem::simulator
