#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "IntervalSet.h"
#include "Scenario.h"

namespace zem::simulator {

// Whether the phone is in range of each beacon: where the scenario's "enter" and "leave" events
// put it, except while the beacon drops out (a beacon with "dropouts" goes unheard for `length`
// every `every`, its n-th such gap starting at n * every plus a phase that differs per beacon).
//
// Order rule, shared by the simulator's run and its picture: at one instant, dropout toggles
// come before the scenario's events.
class RangeModel {
 public:
  struct Toggle {
    Micros at{0};
    std::size_t beacon = 0;
    bool begins = true;  // a dropout begins (true) or ends
  };
  // A beacon whose effective range changed, and its new state.
  using Change = std::pair<std::size_t, bool>;

  explicit RangeModel(const Scenario& scenario);

  // Every beacon's dropout toggles within the scenario, in time order.
  const std::vector<Toggle>& toggles() const { return toggles_; }

  // Applies a move or a toggle; returns the beacons whose effective range changed.
  std::vector<Change> apply(const Move& move);
  std::vector<Change> apply(const Toggle& toggle);

  bool inRange(std::size_t beacon) const { return moved_[beacon] && !droppedOut_[beacon]; }
  // The effective state at the start, before any event.
  const std::vector<bool>& moved() const { return moved_; }

  // The intervals during which the phone is in range of each beacon over the whole scenario.
  static std::vector<IntervalSet> schedule(const Scenario& scenario);

 private:
  std::vector<bool> moved_;
  std::vector<bool> droppedOut_;
  std::vector<Toggle> toggles_;
};

}  // namespace zem::simulator
