// The simulator's scenario loader: a scenario file as a user writes it.
//
// Property: a file either fails with ScenarioError (naming a rule) and nothing else, or gives a
// scenario that keeps every promise the rest of the simulator relies on without checking: events
// in time order within the scenario, every beacon and user an event names present, beacons named
// once with canonical upper-case UUIDs, and launches that follow one another, meeting at the
// relaunch events.
#include <algorithm>
#include <set>

#include "ScenarioError.h"
#include "ScenarioLoader.h"
#include "support/FuzzCheck.h"
#include "zem/platform/Uuid.h"

namespace {
using namespace zem::simulator;
using zem::fuzz::require;

void checkBeacons(const Scenario& s, const std::vector<std::size_t>& beacons) {
  for (const std::size_t b : beacons)
    require(b < s.beacons.size(), "an event names a beacon the scenario lacks");
}

void checkEvent(const Scenario& s, const ScenarioEvent& e) {
  require(e.at >= Micros(0) && e.at <= s.duration, "an event falls outside the scenario");
  if (const auto* init = std::get_if<InitSession>(&e.action))
    require(init->user < s.users.size(), "an event names a user the scenario lacks");
  if (const auto* move = std::get_if<Move>(&e.action)) checkBeacons(s, move->beacons);
  if (const auto* faults = std::get_if<SetFaults>(&e.action)) checkBeacons(s, faults->beacons);
  if (const auto* on = std::get_if<SetAdvertising>(&e.action)) checkBeacons(s, on->beacons);
}

void checkScenario(const Scenario& s) {
  require(s.duration > Micros(0), "a scenario without duration");
  std::set<std::string> names;
  for (const auto& beacon : s.beacons) {
    require(names.insert(beacon.name).second, "two beacons of one name");
    require(zem::platform::Uuid::isCanonicalText(beacon.uuid), "a beacon's UUID is not canonical");
    require(s.beaconNamed(beacon.name).has_value(), "a beacon cannot be found by its name");
  }
  require(std::is_sorted(s.events.begin(), s.events.end(),
                         [](const auto& a, const auto& b) { return a.at < b.at; }),
          "events out of time order");
  for (const auto& event : s.events)
    checkEvent(s, event);

  const auto launches = s.launches();
  require(!launches.empty() && launches.front().start == Micros(0) &&
              launches.front().firstEvent == 0 && launches.back().endEvent == s.events.size(),
          "the launches do not cover the scenario's events");
  for (std::size_t i = 0; i < launches.size(); ++i) {
    require(launches[i].firstEvent <= launches[i].endEvent && launches[i].start <= launches[i].end,
            "a launch ends before it starts");
    if (i > 0) {
      // Launches meet at a relaunch event, which belongs to neither.
      const std::size_t boundary = launches[i - 1].endEvent;
      require(boundary < s.events.size() &&
                  std::holds_alternative<Relaunch>(s.events[boundary].action) &&
                  launches[i].firstEvent == boundary + 1 &&
                  launches[i].start == s.events[boundary].at &&
                  launches[i - 1].end == launches[i].start,
              "launches overlap or leave a gap");
    }
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::optional<Scenario> scenario;
  try {
    scenario = ScenarioLoader::parse(zem::fuzz::textOf(data, size), "fuzzed");
  } catch (const ScenarioError& e) {
    require(!e.rule().empty(), "a refusal names no rule");
    return 0;
  }
  checkScenario(*scenario);
  return 0;
}
