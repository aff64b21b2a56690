#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Duration.h"
#include "zem/ZemPresenceState.h"
#include "zem/platform/BluetoothCentral.h"
#include "zem/platform/LocationManager.h"
#include "zem/platform/NotificationCenter.h"

namespace zem::simulator {

// A scenario as read from its JSON file: the world (beacons, the phone's permissions and
// network), the host's credentials and options, the timed events, and what must hold at the end.
// ScenarioLoader builds it and has checked every rule, so the rest of the simulator trusts it.

using KeySeed = std::array<std::uint8_t, 32>;

// How long a device takes for each step of an exchange.
struct BeaconLatencies {
  Micros advertising = std::chrono::milliseconds(100);
  Micros connection = std::chrono::milliseconds(30);
  Micros discovery = std::chrono::milliseconds(30);
  Micros read = std::chrono::milliseconds(15);
  Micros write = std::chrono::milliseconds(15);
  Micros notification = std::chrono::milliseconds(15);
  Micros signing = std::chrono::milliseconds(50);
  // Each discovery comes up to this much after `advertising`, drawn from the scenario's seed.
  Micros advertisingJitter = std::chrono::milliseconds(100);
};

// What a device does wrong; each switch independent.
struct BeaconFaults {
  bool neverNotifies = false;
  bool disconnectsMidExchange = false;
  bool failsToConnect = false;
  bool lacksService = false;
  std::optional<std::string> lacksCharacteristic;  // "info", "rx" or "tx"
  bool failsWrite = false;
  bool readsReturnNoValue = false;
  bool notifiesWithoutValue = false;
  bool stopsAdvertisingWhileConnected = false;

  bool operator==(const BeaconFaults&) const = default;
};

// The phone misses the beacon now and then: every `every` it hears nothing for `length`.
struct Dropouts {
  Micros every{0};
  Micros length{0};
};

struct ScenarioBeacon {
  std::string name;
  std::string uuid;  // canonical upper-case text
  std::uint16_t major = 1;
  std::uint16_t minor = 1;
  KeySeed keySeed{};  // given, or derived from the scenario's seed and the beacon's name
  double accuracy = 1.5;
  int rssi = -60;
  int rssiJitter = 0;
  bool inRange = false;  // at the scenario's start
  // The device offers the presence service from a second peripheral that the phone cannot link
  // to the beacon it ranges.
  bool serviceOnSeparatePeripheral = false;
  BeaconLatencies latencies;
  BeaconFaults faults;
  std::optional<Dropouts> dropouts;
  // Registered with the embedded backend, for these events.
  bool registered = true;
  std::vector<std::string> events;
};

struct User {
  std::string name;
  std::string apiKey;
  std::string refreshToken;
  bool registered = true;  // known to the embedded backend
};

// The host application's options; each absent one is left as stored.
struct HostOptions {
  std::optional<bool> debugMode;
  std::optional<bool> bootAutoScan;
  std::optional<std::string> scanningTitle, scanningMessage, proximityTitle, proximityMessage;
};

struct Host {
  std::string identifier = "com.example.zem-sim";
  HostOptions options;  // set at every launch
  bool bootstrapOnLaunch = true;
};

// The phone's state at the start.
struct Phone {
  platform::LocationAuthorizationStatus location =
      platform::LocationAuthorizationStatus::authorizedAlways;
  // The user's answer to a request for permission at all times; nullopt: never answers.
  std::optional<platform::LocationAuthorizationStatus> answer =
      platform::LocationAuthorizationStatus::authorizedAlways;
  platform::BluetoothAuthorization bluetoothAuthorization =
      platform::BluetoothAuthorization::allowedAlways;
  bool bluetoothOn = true;
  platform::NotificationAuthorizationStatus notifications =
      platform::NotificationAuthorizationStatus::authorized;
  bool network = true;
  bool rangingAvailable = true;
};

// An inclusive range of counts; an exact count has min == max.
struct CountRange {
  std::optional<std::int64_t> min;
  std::optional<std::int64_t> max;

  bool contains(std::int64_t n) const { return (!min || n >= *min) && (!max || n <= *max); }
};

// What a startPresence must return: its kind and, when given, the message or permission name.
struct StartExpectation {
  enum class Kind { success, error, missingPermission };
  Kind kind = Kind::success;
  std::optional<std::string> detail;
};

// The events, one type per kind.
struct InitSession {
  std::size_t user = 0;
  std::optional<bool> expect;
};
struct StartPresence {
  std::optional<StartExpectation> expect;
};
struct StopPresence {};
struct Logout {};
// The application's process ends as the system ends it, and a new one starts.
struct Relaunch {
  bool bootstrapOnLaunch = true;
};
struct SetOptions {
  HostOptions options;
};
struct GetValidationRecords {
  std::optional<CountRange> expect;
};
struct DeleteRecords {
  std::optional<bool> expect;
};
struct GetMissingPermission {
  // The expected answer when set; an empty text stands for "none missing".
  std::optional<std::string> expect;
};
struct Move {
  bool enters = true;
  std::vector<std::size_t> beacons;
};
struct SetFaults {
  std::vector<std::size_t> beacons;
  BeaconFaults faults;
};
struct SetAdvertising {
  std::vector<std::size_t> beacons;
  bool on = true;
};
struct SetLocationAuthorization {
  platform::LocationAuthorizationStatus status;
};
// The location manager's own status lags behind the application's and reads `status` until the
// next authorization change reaches it.
struct SetManagerAuthorization {
  platform::LocationAuthorizationStatus status;
};
struct SetLocationAnswer {
  std::optional<platform::LocationAuthorizationStatus> answer;
};
struct SetBluetoothPower {
  bool on = true;
};
struct SetBluetoothAuthorization {
  platform::BluetoothAuthorization authorization;
};
struct SetNotificationAuthorization {
  platform::NotificationAuthorizationStatus status;
};
struct SetNetwork {
  bool up = true;
};

using EventAction =
    std::variant<InitSession, StartPresence, StopPresence, Logout, Relaunch, SetOptions,
                 GetValidationRecords, DeleteRecords, GetMissingPermission, Move, SetFaults,
                 SetAdvertising, SetLocationAuthorization, SetManagerAuthorization,
                 SetLocationAnswer, SetBluetoothPower, SetBluetoothAuthorization,
                 SetNotificationAuthorization, SetNetwork>;

struct ScenarioEvent {
  Micros at{0};
  std::string path;  // where it stands in the file, e.g. "events[3]"
  std::string name;  // its "do" text
  EventAction action;

  // Whether the host application makes this call (rather than the world changing).
  bool isHostCall() const;
};

// An inclusive range of spans of time, measured within [from, to) of the run.
struct SpanRange {
  std::optional<Micros> min;
  std::optional<Micros> max;
  Micros from{0};
  std::optional<Micros> to;  // the run's end when absent

  bool contains(Micros d) const { return (!min || d >= *min) && (!max || d <= *max); }
};

struct Expectations {
  std::optional<CountRange> proofsValidated;
  std::optional<CountRange> proofsFailed;
  // Proofs the backend accepted for each beacon of the scenario.
  std::optional<CountRange> proofsPerBeacon;
  // Proofs the backend refused (a 4xx answer to "validate").
  std::optional<CountRange> refusedProofs;
  // Proofs sent for a beacon the phone was not in range of during the exchange.
  std::optional<CountRange> proofsOutOfRange;
  // The time GATT scans ran.
  std::optional<SpanRange> gattScanTime;
  std::optional<CountRange> recordsStored;
  std::optional<CountRange> regionEntries;
  std::optional<CountRange> regionExits;
  std::optional<std::vector<std::string>> recordIds;
  std::optional<ZemPresenceState> finalPresenceState;
  std::optional<ZemScanningState> finalScanningState;
  bool noSecretInOutput = true;
  // After a stopPresence or logout, nothing starts (no ranging, scan, connection or request)
  // until the next startPresence or launch.
  bool quietAfterStop = false;
};

// The names a scenario file gives the platform's statuses, indexed by their raw values.
const std::vector<std::string_view>& locationStatusNames();
const std::vector<std::string_view>& bluetoothAuthorizationNames();
const std::vector<std::string_view>& notificationStatusNames();

struct Scenario {
  std::string name;
  std::string description;
  std::uint64_t seed = 1;
  std::chrono::system_clock::time_point start;
  std::chrono::minutes utcOffset{0};
  Micros duration{0};
  std::vector<User> users;
  Host host;
  Phone phone;
  std::vector<ScenarioBeacon> beacons;
  std::vector<ScenarioEvent> events;  // ordered by time, file order among equal times
  Expectations expect;

  // The index of the beacon named `name`, if any.
  std::optional<std::size_t> beaconNamed(std::string_view name) const;
  // The launches: the first starts at 0, each relaunch event starts another. Returns the start
  // time of launch `index` and the range [first, last) of its events.
  struct Launch {
    Micros start{0};
    Micros end{0};
    std::size_t firstEvent = 0;
    std::size_t endEvent = 0;
    bool bootstrapOnLaunch = true;
  };
  std::vector<Launch> launches() const;
};

}  // namespace zem::simulator
