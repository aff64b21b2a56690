#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/sim/Ed25519KeyPair.h"
#include "platform/sim/SimFailCount.h"
#include "platform/sim/SimScheduler.h"
#include "zem/platform/BluetoothCentral.h"
#include "zem/platform/LocationManager.h"
#include "zem/platform/NotificationCenter.h"

namespace zem::platform::sim {

class SimLocationManager;
class SimBluetoothCentral;
class SimCentralManager;
class SimPeripheral;
class SimNetworkPathMonitor;
class SimNotificationCenter;
class MemoryKeychain;

using Millis = std::chrono::milliseconds;

// How long the radio takes for each step of an exchange with a device. The defaults model a
// 15 ms connection interval.
struct SimLatencies {
  // From the start of a scan (or the device appearing) to its discovery, at the soonest...
  Millis advertising{100};
  Millis connection{30};
  Millis discovery{30};  // services, and characteristics
  Millis read{15};
  Millis write{15};
  Millis notification{15};  // notification-state changes, and a notification's way to the phone
  // ...and up to this much later: where the scan falls in the device's advertising interval,
  // drawn for each discovery from the world's seed, so devices are not all found at one instant.
  Millis advertisingJitter{100};
};

// What a device does wrong; each switch independent.
struct SimDeviceFaults {
  bool neverNotifies = false;           // takes the nonce and never sends a signature
  bool disconnectsMidExchange = false;  // drops the connection after the nonce was written
  bool failsToConnect = false;          // every connection attempt fails...
  bool failsToConnectWithError = true;  // ...with an error object, or without one
  bool lacksService = false;
  std::optional<Uuid> lacksCharacteristic;
  bool failsWrite = false;
  bool readsReturnNoValue = false;
  bool notifiesWithoutValue = false;  // the signature notification carries no value
  bool stopsAdvertisingWhileConnected = false;
};

// One beacon at an event location: its iBeacon identity and signal, and the GATT device behind it.
struct SimBeaconProfile {
  Uuid uuid;  // the proximity UUID
  std::uint16_t major = 1;
  std::uint16_t minor = 1;
  double accuracy = 1.5;  // metres
  int rssi = -60;
  int rssiJitter = 0;  // each report's RSSI varies by up to this much, drawn from the world's seed
  bool inRange = false;
  // The presence service comes from a second peripheral of the device, which advertises no
  // beacon frame: the platform cannot link the two, so ranged beacons name no peripheral.
  bool serviceOnSeparatePeripheral = false;
  std::optional<std::string> name;
  std::optional<Ed25519KeyPair::Seed> keySeed;  // drawn from the world's seed when absent
  SimLatencies latencies;
  Millis signingDelay{50};  // from the nonce written to the signature sent
  SimDeviceFaults faults;
  // Fails the Nth GATT step of this device's exchanges; shared, so a test reads it afterwards.
  std::shared_ptr<SimFailCount> failCount;
  bool answerByHand = false;  // the test answers this device's GATT requests (see SimRequest)
};

// A request the phone made to a device that answers by hand.
struct SimRequest {
  enum class Kind { connect, discoverServices, discoverCharacteristics, read, write, setNotify };
  std::uint64_t id = 0;
  std::size_t beacon = 0;
  Kind kind = Kind::connect;
  std::optional<Uuid> characteristic;
  Bytes data;           // written bytes
  bool enable = false;  // setNotify
};

// A test's answer to a SimRequest: an error, or success with a value where one is read.
struct SimAnswer {
  std::optional<PlatformError> error;
  std::optional<Bytes> value;
};

// The simulated radio world of one phone: beacons and their GATT devices, the phone's position
// relative to them, the phone's permissions, its network path and its notifications. It hands out
// the platform services the SDK runs on and offers a test-facing API that reads as the story of
// what happened ("simulate…").
//
// Deterministic: everything it does happens on one executor (the SDK's main executor), on the SDK
// clock, so virtual time drives it; everything it draws (device keys and identifiers, RSSI jitter)
// comes from `seed`. Use it from that executor only (the keychain, notification center and
// authorization reads are also safe from any thread). REQUIRES: the world outlives the services
// it handed out.
class SimWorld {
 public:
  // The world's own pace, apart from the devices' latencies.
  struct Timing {
    Millis monitoringStart{20};
    Millis stateAnswer{100};
    Millis regionEntry{1000};
    Millis regionExit{30000};  // phones report an exit only after a while without signal
    Millis rangingInterval{1000};
    Millis authorizationAnswer{2000};  // the user reading the permission prompt
    Millis supervisionTimeout{2000};   // a connected device out of range is noticed after this
    Millis centralStartup{0};  // a new central manager's state reads unknown until it reports
  };

  SimWorld(boost::asio::any_io_executor main, std::uint64_t seed);
  SimWorld(boost::asio::any_io_executor main, std::uint64_t seed, Timing timing);
  ~SimWorld();
  SimWorld(const SimWorld&) = delete;
  SimWorld& operator=(const SimWorld&) = delete;

  // The services; each call returns the same object.
  std::shared_ptr<SimLocationManager> locationManager();
  std::shared_ptr<SimBluetoothCentral> bluetoothCentral();
  std::shared_ptr<SimNetworkPathMonitor> networkPathMonitor();
  std::shared_ptr<SimNotificationCenter> notificationCenter();
  std::shared_ptr<MemoryKeychain> keychain();
  // Returns a new path monitor on this world's network, for another observer; the world keeps it.
  std::shared_ptr<SimNetworkPathMonitor> makeNetworkPathMonitor();

  // Beacons. Returns the new beacon's index.
  std::size_t addBeacon(SimBeaconProfile profile);
  std::size_t beaconCount() const { return devices_.size(); }
  SimBeaconProfile& beacon(std::size_t index);
  // The identifier of the device's peripheral that offers the presence service, and its public key.
  Uuid deviceIdentifier(std::size_t index) const;
  // The peripheral that ranged reports of the beacon name: the device's, unless its service comes
  // from a separate peripheral.
  std::optional<Uuid> linkedPeripheral(std::size_t index) const;
  const Bytes& devicePublicKey(std::size_t index) const;
  // Returns how many centrals are connected to the device now.
  int connectionCount(std::size_t index) const;

  // The story: the phone and its surroundings.
  void simulatePhoneEntersRange(std::size_t beacon);
  void simulatePhoneLeavesRange(std::size_t beacon);
  void simulateSignal(std::size_t beacon, double accuracy, int rssi);
  void simulateDeviceStopsAdvertising(std::size_t beacon);
  void simulateDeviceStartsAdvertising(std::size_t beacon);
  // The device drops every connection, with `error` (or none).
  void simulateDisconnection(std::size_t beacon, std::optional<PlatformError> error = std::nullopt);
  // The device notifies `value` on `characteristic` to every central subscribed to it; a
  // notification may carry no value.
  void simulateNotification(std::size_t beacon, Uuid characteristic, std::optional<Bytes> value);

  // The story: the user and the system.
  void simulateLocationAuthorization(LocationAuthorizationStatus status);
  // What the user answers to the next request for permission at all times; nullopt: never answers.
  void simulateUserAnswersLocationRequest(std::optional<LocationAuthorizationStatus> answer);
  void simulateRangingAvailable(bool available);
  void simulateBluetoothAuthorization(BluetoothAuthorization authorization);
  void simulateBluetoothPower(bool on);
  void simulateNotificationAuthorization(NotificationAuthorizationStatus status);
  // The network path goes up or down; every call is one path update, also when nothing changed.
  void simulateNetworkPath(bool satisfied);

  // Answering by hand: the requests waiting for an answer, oldest first, and the answer.
  std::vector<SimRequest> pendingRequests() const;
  // Answers request `id`. Returns false when no such request waits.
  bool answer(std::uint64_t id, SimAnswer answer);

  // What happened, one line per event, each prefixed with the virtual time since the world began
  // ("+12.345s "). The line formats are for people; tests match on their words. Only the last
  // kStoryLines lines are kept, so a long run holds no more than a short one.
  static constexpr std::size_t kStoryLines = 10000;
  const std::deque<std::string>& story() const { return story_; }
  // Returns the story lines that contain `text`.
  std::vector<std::string> storyLinesWith(const std::string& text) const;

  LocationAuthorizationStatus locationAuthorization() const {
    return locationAuthorization_.load();
  }
  BluetoothAuthorization bluetoothAuthorization() const { return bluetoothAuthorization_.load(); }
  bool bluetoothPoweredOn() const { return bluetoothPowered_.load(); }
  NotificationAuthorizationStatus notificationAuthorization() const {
    return notificationAuthorization_.load();
  }
  bool networkSatisfied() const { return networkSatisfied_.load(); }
  bool rangingAvailable() const { return rangingAvailable_; }

  // The fixed GATT interface of the beacon devices.
  static Uuid serviceUuid();
  static Uuid infoUuid();
  static Uuid rxUuid();
  static Uuid txUuid();

  const Timing& timing() const { return timing_; }

 private:
  friend class SimLocationManager;
  friend class SimBluetoothCentral;
  friend class SimCentralManager;
  friend class SimPeripheral;
  friend class SimNetworkPathMonitor;
  friend class SimNotificationCenter;

  struct Device {
    SimBeaconProfile profile;
    Uuid identifier;
    Ed25519KeyPair keys;
    bool advertisingSwitchedOff = false;
  };

  // Runs `job` after `delay` on the world's executor.
  void after(SimScheduler::Duration delay, std::function<void()> job);
  void note(const std::string& line);
  // Whether the phone can reach the device (for connections) and hear its advertising (for scans).
  bool reachable(std::size_t index) const { return devices_[index].profile.inRange; }
  bool discoverable(std::size_t index) const;
  // Tells every service that the phone moved or a device's advertising changed.
  void surroundingsChanged();
  std::string deviceLabel(std::size_t index) const;
  // Parks an answer-by-hand request; `complete` runs with the test's answer.
  void holdRequest(SimRequest request, std::function<void(SimAnswer)> complete);
  int drawJitter(int amplitude);
  // How long after a scan's start the device is discovered: its advertising latency plus jitter.
  SimScheduler::Duration drawAdvertisingDelay(const SimLatencies& latencies);

  boost::asio::any_io_executor main_;
  Timing timing_;
  SimScheduler scheduler_;
  std::mt19937_64 random_;
  // Advertising delays come from a stream of their own, so the devices' keys and identifiers
  // do not depend on how many scans ran before a beacon was placed.
  std::mt19937_64 advertisingRandom_;
  runtime::SdkClock::time_point born_;
  std::vector<Device> devices_;
  std::deque<std::string> story_;

  std::atomic<LocationAuthorizationStatus> locationAuthorization_{
      LocationAuthorizationStatus::notDetermined};
  std::optional<LocationAuthorizationStatus> userAnswer_ =
      LocationAuthorizationStatus::authorizedAlways;
  bool rangingAvailable_ = true;
  std::atomic<BluetoothAuthorization> bluetoothAuthorization_{
      BluetoothAuthorization::allowedAlways};
  std::atomic<bool> bluetoothPowered_{true};
  std::atomic<NotificationAuthorizationStatus> notificationAuthorization_{
      NotificationAuthorizationStatus::authorized};
  std::atomic<bool> networkSatisfied_{true};

  std::shared_ptr<SimLocationManager> locationManager_;
  std::shared_ptr<SimBluetoothCentral> bluetoothCentral_;
  std::shared_ptr<SimNotificationCenter> notificationCenter_;
  std::shared_ptr<MemoryKeychain> keychain_;
  std::vector<std::shared_ptr<SimNetworkPathMonitor>> pathMonitors_;
  std::shared_ptr<SimNetworkPathMonitor> pathMonitor_;
  std::set<SimCentralManager*> centrals_;

  std::uint64_t nextRequestId_ = 1;
  std::map<std::uint64_t, std::pair<SimRequest, std::function<void(SimAnswer)>>> held_;
};

}  // namespace zem::platform::sim
