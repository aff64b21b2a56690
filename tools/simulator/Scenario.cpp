/*
 * Supplies the status name lists and the scenario queries that the simulator and the loader share.
 * A scenario's timed events are split into launches by their Relaunch events, and each event is
 * classed either as a call the host application makes or as a change of the world.
 */
#include "Scenario.h"

namespace zem::simulator {

// The position of each name is its raw value: the loader casts the index of the name it finds to
// the status enum, so this order must match the enum's values.
const std::vector<std::string_view>& locationStatusNames() {
  static const std::vector<std::string_view> names = {"notDetermined", "restricted", "denied",
                                                      "authorizedAlways", "authorizedWhenInUse"};
  return names;
}

const std::vector<std::string_view>& bluetoothAuthorizationNames() {
  static const std::vector<std::string_view> names = {"notDetermined", "restricted", "denied",
                                                      "allowedAlways"};
  return names;
}

const std::vector<std::string_view>& notificationStatusNames() {
  static const std::vector<std::string_view> names = {"notDetermined", "denied", "authorized",
                                                      "provisional", "ephemeral"};
  return names;
}

// Nine of the actions count as host calls; Move, SetFaults and the other Set... actions change the
// world instead.
bool ScenarioEvent::isHostCall() const {
  return std::holds_alternative<InitSession>(action) ||
         std::holds_alternative<StartPresence>(action) ||
         std::holds_alternative<StopPresence>(action) || std::holds_alternative<Logout>(action) ||
         std::holds_alternative<Relaunch>(action) || std::holds_alternative<SetOptions>(action) ||
         std::holds_alternative<GetValidationRecords>(action) ||
         std::holds_alternative<DeleteRecords>(action) ||
         std::holds_alternative<GetMissingPermission>(action);
}

// A linear search that returns the first beacon whose name matches, so a beacon's index is its
// position in the file.
std::optional<std::size_t> Scenario::beaconNamed(std::string_view wanted) const {
  for (std::size_t i = 0; i < beacons.size(); ++i) {
    if (beacons[i].name == wanted) return i;
  }
  return std::nullopt;
}

// The first launch starts out covering the whole run and every event; each Relaunch then cuts the
// current last launch short at its time and index. The relaunch event itself falls in neither
// launch: with five events and a relaunch at index 2, the launches hold events [0, 2) and [3, 5).
// The first launch takes bootstrapOnLaunch from the host, and every later one takes it from its
// Relaunch.
std::vector<Scenario::Launch> Scenario::launches() const {
  std::vector<Launch> out;
  out.push_back(Launch{Micros(0), duration, 0, events.size(), host.bootstrapOnLaunch});
  for (std::size_t i = 0; i < events.size(); ++i) {
    const auto* relaunch = std::get_if<Relaunch>(&events[i].action);
    if (!relaunch) continue;
    out.back().end = events[i].at;
    out.back().endEvent = i;
    out.push_back(
        Launch{events[i].at, duration, i + 1, events.size(), relaunch->bootstrapOnLaunch});
  }
  return out;
}

}  // namespace zem::simulator
