/*
 * Rebuilds the world a launch starts in by replaying the scenario from its initial state. Beacon
 * dropout toggles from the range model and world events are merged by time. applyWorld applies
 * each world action and ignores every other action.
 */
#include "WorldSnapshot.h"

namespace zem::simulator {
namespace {

// Applies a world event to the snapshot; host calls change nothing here.
void applyWorld(const EventAction& action, WorldSnapshot& w) {
  if (const auto* a = std::get_if<Move>(&action)) {
    w.range.apply(*a);
  } else if (const auto* a = std::get_if<SetFaults>(&action)) {
    // A later action overwrites an earlier one for the same beacon; b indexes the per-beacon
    // vectors that before fills.
    for (auto b : a->beacons)
      w.faults[b] = a->faults;
  } else if (const auto* a = std::get_if<SetAdvertising>(&action)) {
    for (auto b : a->beacons)
      w.advertising[b] = a->on;
  } else if (const auto* a = std::get_if<SetLocationAuthorization>(&action)) {
    w.phone.location = a->status;
  } else if (const auto* a = std::get_if<SetLocationAnswer>(&action)) {
    w.phone.answer = a->answer;
  } else if (const auto* a = std::get_if<SetBluetoothPower>(&action)) {
    w.phone.bluetoothOn = a->on;
  } else if (const auto* a = std::get_if<SetBluetoothAuthorization>(&action)) {
    w.phone.bluetoothAuthorization = a->authorization;
  } else if (const auto* a = std::get_if<SetNotificationAuthorization>(&action)) {
    w.phone.notifications = a->status;
  } else if (const auto* a = std::get_if<SetNetwork>(&action)) {
    w.phone.network = a->up;
  }
}

}  // namespace

WorldSnapshot WorldSnapshot::before(const Scenario& s, const Scenario::Launch& launch) {
  // Starts from the scenario's phone and faults, with every beacon advertising and no toggle
  // applied.
  WorldSnapshot w{s.phone, RangeModel(s), 0, {}, std::vector<bool>(s.beacons.size(), true)};
  for (const auto& b : s.beacons)
    w.faults.push_back(b.faults);
  const auto& toggles = w.range.toggles();
  for (std::size_t e = 0; e < launch.firstEvent; ++e) {
    // A toggle at the same time as an event is applied before that event.
    while (w.nextToggle < toggles.size() && toggles[w.nextToggle].at <= s.events[e].at)
      w.range.apply(toggles[w.nextToggle++]);
    applyWorld(s.events[e].action, w);
  }
  // Applies the remaining toggles strictly before the launch start; a toggle at exactly
  // launch.start stays unapplied, and nextToggle points at it.
  while (w.nextToggle < toggles.size() && toggles[w.nextToggle].at < launch.start)
    w.range.apply(toggles[w.nextToggle++]);
  return w;
}

}  // namespace zem::simulator
