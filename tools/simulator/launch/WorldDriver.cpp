/*
 * Turns a scenario and a launch's snapshot into the state of the simulated world, then applies the
 * scenario's world events to it, recording each on the timeline. The constructor adds the beacons
 * in scenario order, so a beacon's index means the same thing in the scenario, the snapshot and
 * the world; it then sets the phone's permissions, power and network. Dropouts are time-ordered
 * toggles held in the snapshot's range model, and a cursor stored in the snapshot advances as
 * `applyTogglesUntil` consumes them. Moves and toggles both pass through `moved`, which pushes
 * each range change into the world and records it.
 */
#include "launch/WorldDriver.h"

#include "platform/sim/SimLocationManager.h"

namespace zem::simulator {
namespace {
using Kind = TimelineEvent::Kind;
using platform::sim::SimWorld;

// `duration_cast` truncates toward zero, so any part smaller than a millisecond is dropped.
std::chrono::milliseconds ms(Micros d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d);
}

// Indexes the names table by the enum's value. `.at` throws if the value lies past the table's
// end.
std::string locationName(platform::LocationAuthorizationStatus s) {
  return std::string(locationStatusNames().at(static_cast<std::size_t>(s)));
}

// Joins the names of the given beacon indices in the order given. For beacons ["door", "desk"],
// the indices {1, 0} give "desk, door".
std::string names(const Scenario& s, const std::vector<std::size_t>& beacons) {
  std::string out;
  for (auto b : beacons)
    out += (out.empty() ? "" : ", ") + s.beacons[b].name;
  return out;
}
}  // namespace

// Only "info", "rx" and "tx" map to a characteristic UUID; any other text leaves
// `lacksCharacteristic` at its default.
platform::sim::SimDeviceFaults WorldDriver::toSim(const BeaconFaults& f) {
  platform::sim::SimDeviceFaults out;
  out.neverNotifies = f.neverNotifies;
  out.disconnectsMidExchange = f.disconnectsMidExchange;
  out.failsToConnect = f.failsToConnect;
  out.lacksService = f.lacksService;
  if (f.lacksCharacteristic == "info") out.lacksCharacteristic = SimWorld::infoUuid();
  if (f.lacksCharacteristic == "rx") out.lacksCharacteristic = SimWorld::rxUuid();
  if (f.lacksCharacteristic == "tx") out.lacksCharacteristic = SimWorld::txUuid();
  out.failsWrite = f.failsWrite;
  out.readsReturnNoValue = f.readsReturnNoValue;
  out.notifiesWithoutValue = f.notifiesWithoutValue;
  out.stopsAdvertisingWhileConnected = f.stopsAdvertisingWhileConnected;
  return out;
}

// The parse result is dereferenced unchecked, so the scenario's UUID text must be well formed. The
// signing latency goes into `signingDelay` rather than into `latencies`.
platform::sim::SimBeaconProfile WorldDriver::profile(const ScenarioBeacon& beacon) {
  platform::sim::SimBeaconProfile p;
  p.uuid = *platform::Uuid::parse(beacon.uuid);
  p.major = beacon.major;
  p.minor = beacon.minor;
  p.accuracy = beacon.accuracy;
  p.rssi = beacon.rssi;
  p.rssiJitter = beacon.rssiJitter;
  p.name = beacon.name;
  p.keySeed = beacon.keySeed;
  p.latencies.advertising = ms(beacon.latencies.advertising);
  p.latencies.connection = ms(beacon.latencies.connection);
  p.latencies.discovery = ms(beacon.latencies.discovery);
  p.latencies.read = ms(beacon.latencies.read);
  p.latencies.write = ms(beacon.latencies.write);
  p.latencies.notification = ms(beacon.latencies.notification);
  p.signingDelay = ms(beacon.latencies.signing);
  p.latencies.advertisingJitter = ms(beacon.latencies.advertisingJitter);
  p.serviceOnSeparatePeripheral = beacon.serviceOnSeparatePeripheral;
  p.faults = toSim(beacon.faults);
  return p;
}

WorldDriver::WorldDriver(const Scenario& scenario, SimWorld& world, WorldSnapshot snapshot,
                         EventRecorder& recorder)
    : scenario_(scenario), world_(world), snapshot_(std::move(snapshot)), recorder_(recorder) {
  // The snapshot's range and faults override the profile's own faults, so a later launch resumes
  // the world as the snapshot left it.
  for (std::size_t i = 0; i < scenario.beacons.size(); ++i) {
    auto p = profile(scenario.beacons[i]);
    p.inRange = snapshot_.range.inRange(i);
    p.faults = toSim(snapshot_.faults[i]);
    world_.addBeacon(std::move(p));
    // The beacon is added first and then told to stop advertising, because the simulate call
    // addresses an index that must already exist.
    if (!snapshot_.advertising[i]) world_.simulateDeviceStopsAdvertising(i);
  }
  const auto& phone = snapshot_.phone;
  world_.simulateLocationAuthorization(phone.location);
  world_.simulateUserAnswersLocationRequest(phone.answer);
  world_.simulateBluetoothAuthorization(phone.bluetoothAuthorization);
  world_.simulateBluetoothPower(phone.bluetoothOn);
  world_.simulateNotificationAuthorization(phone.notifications);
  world_.simulateNetworkPath(phone.network);
  world_.simulateRangingAvailable(phone.rangingAvailable);
}

// Each change is pushed to the world before it is recorded. `why` names the cause: "dropout" for
// toggles, or the event's name for a move.
void WorldDriver::moved(const std::vector<RangeModel::Change>& changes, const std::string& why) {
  for (const auto& [beacon, inRange] : changes) {
    const auto& name = scenario_.beacons[beacon].name;
    if (inRange) {
      world_.simulatePhoneEntersRange(beacon);
    } else {
      world_.simulatePhoneLeavesRange(beacon);
    }
    TimelineEvent e;
    e.kind = Kind::world;
    e.name = why;
    e.text = (inRange ? "the phone hears " : "the phone no longer hears ") + name;
    recorder_.record(std::move(e));
  }
}

// Returns nothing once the cursor has passed the last toggle.
std::optional<Micros> WorldDriver::nextToggle() const {
  const auto& toggles = snapshot_.range.toggles();
  if (snapshot_.nextToggle >= toggles.size()) return std::nullopt;
  return toggles[snapshot_.nextToggle].at;
}

// With toggles at 100 and 200 and `until` at 200, the inclusive form applies both and the strict
// form applies only 100. The cursor is advanced before the toggle is applied.
void WorldDriver::applyTogglesUntil(Micros until, bool inclusive) {
  const auto& toggles = snapshot_.range.toggles();
  while (snapshot_.nextToggle < toggles.size()) {
    const auto& t = toggles[snapshot_.nextToggle];
    if (inclusive ? t.at > until : t.at >= until) break;
    ++snapshot_.nextToggle;
    moved(snapshot_.range.apply(t), "dropout");
  }
}

// Dispatches on the action's variant alternative. An alternative not matched below changes nothing
// and records nothing.
void WorldDriver::apply(const ScenarioEvent& event) {
  const auto& action = event.action;
  auto note = [&](std::string text) { recorder_.record(Kind::world, event.name, std::move(text)); };
  if (const auto* a = std::get_if<Move>(&action)) {
    moved(snapshot_.range.apply(*a), event.name);
  } else if (const auto* a = std::get_if<SetFaults>(&action)) {
    // The fault set replaces the current faults of each listed beacon in the world directly.
    for (auto b : a->beacons)
      world_.beacon(b).faults = toSim(a->faults);
    note("faults of " + names(scenario_, a->beacons) + " changed");
  } else if (const auto* a = std::get_if<SetAdvertising>(&action)) {
    for (auto b : a->beacons) {
      if (a->on) {
        world_.simulateDeviceStartsAdvertising(b);
      } else {
        world_.simulateDeviceStopsAdvertising(b);
      }
    }
    note(names(scenario_, a->beacons) + (a->on ? " advertise again" : " stop advertising"));
  } else if (const auto* a = std::get_if<SetLocationAuthorization>(&action)) {
    world_.simulateLocationAuthorization(a->status);
    note("location access is now " + locationName(a->status));
  } else if (const auto* a = std::get_if<SetManagerAuthorization>(&action)) {
    // Changes only what the simulated location manager reports as its own status, not the system's
    // authorization set above.
    world_.locationManager()->simulateOwnAuthorizationStatus(a->status);
    note("the location manager's own status reads " + locationName(a->status));
  } else if (const auto* a = std::get_if<SetLocationAnswer>(&action)) {
    world_.simulateUserAnswersLocationRequest(a->answer);
    // The answer is optional; when it is absent, the note says the user will answer with
    // "nothing".
    note("the user will answer a location request with " +
         (a->answer ? locationName(*a->answer) : std::string("nothing")));
  } else if (const auto* a = std::get_if<SetBluetoothPower>(&action)) {
    world_.simulateBluetoothPower(a->on);
    note(std::string("Bluetooth is switched ") + (a->on ? "on" : "off"));
  } else if (const auto* a = std::get_if<SetBluetoothAuthorization>(&action)) {
    world_.simulateBluetoothAuthorization(a->authorization);
    note("Bluetooth permission is now " +
         std::string(bluetoothAuthorizationNames().at(static_cast<std::size_t>(a->authorization))));
  } else if (const auto* a = std::get_if<SetNotificationAuthorization>(&action)) {
    world_.simulateNotificationAuthorization(a->status);
    note("notification permission is now " +
         std::string(notificationStatusNames().at(static_cast<std::size_t>(a->status))));
  } else if (const auto* a = std::get_if<SetNetwork>(&action)) {
    world_.simulateNetworkPath(a->up);
    note(std::string("the network goes ") + (a->up ? "up" : "down"));
  }
}

}  // namespace zem::simulator
