/*
 * Simulates one phone's surroundings for the SDK. At construction it builds the platform services
 * on this world and hands them out. Beacons are kept in `devices_` and addressed by their index.
 * Each `simulate…` call changes the world's state, usually writes a timestamped story line, and
 * then tells the location manager, the registered centrals or the path monitors. Keys, identifiers
 * and RSSI jitter come from `random_`, and advertising delays come from `advertisingRandom_`, so
 * one seed always gives the same world. Answer-by-hand requests wait in `held_` until the test
 * calls `answer`.
 */
#include "platform/sim/SimWorld.h"

#include <boost/asio/post.hpp>
#include <cstdio>

#include "platform/sim/MemoryKeychain.h"
#include "platform/sim/SimBluetoothCentral.h"
#include "platform/sim/SimCentralManager.h"
#include "platform/sim/SimLocationManager.h"
#include "platform/sim/SimNetworkPathMonitor.h"
#include "platform/sim/SimNotificationCenter.h"
#include "platform/sim/SimPeripheral.h"
#include "zem/ProtocolUuids.h"

namespace zem::platform::sim {
namespace {
// Dereferences the parse result without checking it, so `text` must be valid UUID text; the
// protocol constants are what gets passed here.
Uuid uuidOf(std::string_view text) {
  return *Uuid::parse(text);
}
}  // namespace

// Each call parses the constant again; nothing is cached.
Uuid SimWorld::serviceUuid() {
  return uuidOf(protocol::kServiceUuid);
}
Uuid SimWorld::infoUuid() {
  return uuidOf(protocol::kInfoCharacteristicUuid);
}
Uuid SimWorld::rxUuid() {
  return uuidOf(protocol::kRxCharacteristicUuid);
}
Uuid SimWorld::txUuid() {
  return uuidOf(protocol::kTxCharacteristicUuid);
}

SimWorld::SimWorld(boost::asio::any_io_executor main, std::uint64_t seed)
    : SimWorld(main, seed, Timing{}) {}

// The advertising stream is seeded from `seed` XORed with a fixed constant, so it still follows
// the seed but differs from `random_`.
SimWorld::SimWorld(boost::asio::any_io_executor main, std::uint64_t seed, Timing timing)
    : main_(main),
      timing_(timing),
      scheduler_(main),
      random_(seed),
      advertisingRandom_(seed ^ 0x9e3779b97f4a7c15ULL),
      born_(runtime::SdkClock::now()) {
  // The notification center's jobs are posted to the main executor, so they run after the current
  // handler instead of inside the caller.
  Post post = [main](std::function<void()> job) { boost::asio::post(main, std::move(job)); };
  // Every service holds a reference to this world, which is why the world must outlive them.
  locationManager_ = std::make_shared<SimLocationManager>(*this);
  bluetoothCentral_ = std::make_shared<SimBluetoothCentral>(*this);
  notificationCenter_ = std::make_shared<SimNotificationCenter>(*this, post);
  keychain_ = std::make_shared<MemoryKeychain>();
  // Made through `makeNetworkPathMonitor` so that the default monitor is in `pathMonitors_` too
  // and receives every `simulateNetworkPath` update.
  pathMonitor_ = makeNetworkPathMonitor();
}

SimWorld::~SimWorld() = default;

std::shared_ptr<SimLocationManager> SimWorld::locationManager() {
  return locationManager_;
}
std::shared_ptr<SimBluetoothCentral> SimWorld::bluetoothCentral() {
  return bluetoothCentral_;
}
std::shared_ptr<SimNetworkPathMonitor> SimWorld::networkPathMonitor() {
  return pathMonitor_;
}
std::shared_ptr<SimNotificationCenter> SimWorld::notificationCenter() {
  return notificationCenter_;
}
std::shared_ptr<MemoryKeychain> SimWorld::keychain() {
  return keychain_;
}

std::shared_ptr<SimNetworkPathMonitor> SimWorld::makeNetworkPathMonitor() {
  auto monitor = std::make_shared<SimNetworkPathMonitor>(*this);
  pathMonitors_.push_back(monitor);
  return monitor;
}

void SimWorld::after(SimScheduler::Duration delay, std::function<void()> job) {
  scheduler_.after(delay, std::move(job));
}

// Time is measured on the SDK clock, so under virtual time it is virtual seconds: 12.3456 s since
// `born_` prints as "+12.346s ".
void SimWorld::note(const std::string& line) {
  const double seconds = std::chrono::duration<double>(runtime::SdkClock::now() - born_).count();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "+%.3fs ", seconds);
  story_.push_back(stamp + line);
  // Each call adds one line, so removing at most one keeps the story at `kStoryLines`.
  if (story_.size() > kStoryLines) story_.pop_front();
}

// Case-sensitive substring match; the result keeps the story's order.
std::vector<std::string> SimWorld::storyLinesWith(const std::string& text) const {
  std::vector<std::string> out;
  for (const auto& line : story_) {
    if (line.find(text) != std::string::npos) out.push_back(line);
  }
  return out;
}

// An amplitude of 3 draws uniformly from -3 to 3 inclusive. A non-positive amplitude returns 0
// without drawing, so `random_`, which also feeds beacon keys, is left untouched.
int SimWorld::drawJitter(int amplitude) {
  if (amplitude <= 0) return 0;
  return std::uniform_int_distribution<int>(-amplitude, amplitude)(random_);
}

// With 100 ms jitter the draw is 0 to 100000 µs inclusive, so the delay is 100 to 200 ms after the
// base latency. Zero jitter draws nothing from the stream.
SimScheduler::Duration SimWorld::drawAdvertisingDelay(const SimLatencies& latencies) {
  const auto jitter =
      std::chrono::duration_cast<std::chrono::microseconds>(latencies.advertisingJitter);
  std::chrono::microseconds drawn{0};
  if (jitter.count() > 0) {
    drawn = std::chrono::microseconds(
        std::uniform_int_distribution<std::int64_t>(0, jitter.count())(advertisingRandom_));
  }
  return latencies.advertising + drawn;
}

// The seed comes from the profile, or from `random_` at eight bytes per draw, least significant
// byte first.
std::size_t SimWorld::addBeacon(SimBeaconProfile profile) {
  Ed25519KeyPair::Seed seed{};
  if (profile.keySeed) {
    seed = *profile.keySeed;
  } else {
    for (std::size_t i = 0; i < seed.size(); i += 8) {
      auto word = random_();
      for (std::size_t b = 0; b < 8; ++b)
        seed[i + b] = static_cast<std::uint8_t>(word >> (8 * b));
    }
  }
  // The identifier is always drawn after the seed, from the same stream. A profile that supplies
  // `keySeed` therefore skips the seed draws and changes this identifier and those of later
  // beacons.
  Uuid identifier;
  for (std::size_t i = 0; i < 16; i += 8) {
    auto word = random_();
    for (std::size_t b = 0; b < 8; ++b)
      identifier.bytes[i + b] = static_cast<std::uint8_t>(word >> (8 * b));
  }
  identifier.bytes[6] =
      static_cast<std::uint8_t>((identifier.bytes[6] & 0x0F) | 0x40);  // version 4
  identifier.bytes[8] = static_cast<std::uint8_t>((identifier.bytes[8] & 0x3F) | 0x80);  // variant
  devices_.push_back(Device{std::move(profile), identifier, Ed25519KeyPair(seed), false});
  const std::size_t index = devices_.size() - 1;
  note("world: " + deviceLabel(index) + " placed" +
       (devices_[index].profile.inRange ? ", in range" : ""));
  // A beacon placed out of range can't be heard, so only an in-range placement tells the services.
  if (devices_[index].profile.inRange) surroundingsChanged();
  return index;
}

SimBeaconProfile& SimWorld::beacon(std::size_t index) {
  return devices_.at(index).profile;
}
Uuid SimWorld::deviceIdentifier(std::size_t index) const {
  return devices_.at(index).identifier;
}
std::optional<Uuid> SimWorld::linkedPeripheral(std::size_t index) const {
  const auto& d = devices_.at(index);
  if (d.profile.serviceOnSeparatePeripheral) return std::nullopt;
  return d.identifier;
}
const Bytes& SimWorld::devicePublicKey(std::size_t index) const {
  return devices_.at(index).keys.publicKey();
}

// Uses unchecked indexing, so `index` must be valid. For example, index 2 with major 1 and minor 7
// gives "beacon#2(1/7)".
std::string SimWorld::deviceLabel(std::size_t index) const {
  const auto& s = devices_[index].profile;
  return "beacon#" + std::to_string(index) + "(" + std::to_string(s.major) + "/" +
         std::to_string(s.minor) + ")";
}

// Each central counts once if it reports a connection to the device.
int SimWorld::connectionCount(std::size_t index) const {
  int count = 0;
  for (auto* central : centrals_) {
    if (central->connectedTo(index)) ++count;
  }
  return count;
}

// False when the device is out of range or switched off, or when it has the
// stop-advertising-while-connected fault and any central is connected.
bool SimWorld::discoverable(std::size_t index) const {
  const auto& d = devices_[index];
  if (!d.profile.inRange || d.advertisingSwitchedOff) return false;
  return !(d.profile.faults.stopsAdvertisingWhileConnected && connectionCount(index) > 0);
}

// The location manager is told before the centrals.
void SimWorld::surroundingsChanged() {
  locationManager_->positionChanged();
  // A central may go away while another is told; copy the set first.
  auto centrals = std::vector<SimCentralManager*>(centrals_.begin(), centrals_.end());
  for (auto* c : centrals) {
    // Skips a central that left `centrals_` during an earlier call in this loop.
    if (centrals_.count(c)) c->surroundingsChanged();
  }
}

void SimWorld::simulatePhoneEntersRange(std::size_t index) {
  note("world: phone comes into range of " + deviceLabel(index));
  devices_.at(index).profile.inRange = true;
  surroundingsChanged();
}

void SimWorld::simulatePhoneLeavesRange(std::size_t index) {
  note("world: phone leaves the range of " + deviceLabel(index));
  devices_.at(index).profile.inRange = false;
  surroundingsChanged();
}

// Writes no story line and tells no service; only the profile's values change.
void SimWorld::simulateSignal(std::size_t index, double accuracy, int rssi) {
  devices_.at(index).profile.accuracy = accuracy;
  devices_.at(index).profile.rssi = rssi;
}

void SimWorld::simulateDeviceStopsAdvertising(std::size_t index) {
  note("world: " + deviceLabel(index) + " stops advertising");
  devices_.at(index).advertisingSwitchedOff = true;
  surroundingsChanged();
}

void SimWorld::simulateDeviceStartsAdvertising(std::size_t index) {
  note("world: " + deviceLabel(index) + " starts advertising");
  devices_.at(index).advertisingSwitchedOff = false;
  surroundingsChanged();
}

// Same copy-and-recheck pattern as `surroundingsChanged`, but without a story line.
void SimWorld::simulateDisconnection(std::size_t index, std::optional<PlatformError> error) {
  auto centrals = std::vector<SimCentralManager*>(centrals_.begin(), centrals_.end());
  for (auto* c : centrals) {
    if (centrals_.count(c)) c->deviceDropsConnections(index, error);
  }
}

void SimWorld::simulateNotification(std::size_t index, Uuid characteristic,
                                    std::optional<Bytes> value) {
  note("world: " + deviceLabel(index) + " notifies " +
       (value ? std::to_string(value->size()) + " bytes" : std::string("no value")) + " on " +
       characteristic.text());
  for (auto* central : centrals_)
    central->deviceNotifies(index, characteristic, value);
}

void SimWorld::simulateLocationAuthorization(LocationAuthorizationStatus status) {
  note("world: location authorization " + std::to_string(static_cast<int>(status)));
  // Stored before the manager is told, so it reads the new status.
  locationAuthorization_ = status;
  locationManager_->authorizationChanged();
}

void SimWorld::simulateUserAnswersLocationRequest(
    std::optional<LocationAuthorizationStatus> answer) {
  // Only stored here; nothing is notified.
  userAnswer_ = answer;
}

void SimWorld::simulateRangingAvailable(bool available) {
  rangingAvailable_ = available;
}

void SimWorld::simulateBluetoothAuthorization(BluetoothAuthorization authorization) {
  note("world: Bluetooth authorization " + std::to_string(static_cast<int>(authorization)));
  bluetoothAuthorization_ = authorization;
  for (auto* c : std::vector<SimCentralManager*>(centrals_.begin(), centrals_.end()))
    c->bluetoothChanged();
}

void SimWorld::simulateBluetoothPower(bool on) {
  note(std::string("world: Bluetooth powered ") + (on ? "on" : "off"));
  bluetoothPowered_ = on;
  for (auto* c : std::vector<SimCentralManager*>(centrals_.begin(), centrals_.end()))
    c->bluetoothChanged();
}

void SimWorld::simulateNotificationAuthorization(NotificationAuthorizationStatus status) {
  note("world: notification authorization " + std::to_string(static_cast<int>(status)));
  // Only stored; no service is told.
  notificationAuthorization_ = status;
}

void SimWorld::simulateNetworkPath(bool satisfied) {
  note(std::string("world: network path ") + (satisfied ? "up" : "down"));
  networkSatisfied_ = satisfied;
  // Every registered monitor gets the update, also when the value is unchanged.
  for (auto& m : pathMonitors_)
    m->deliver(satisfied);
}

void SimWorld::holdRequest(SimRequest request, std::function<void(SimAnswer)> complete) {
  // Ids start at 1 and only grow, so the map's key order is arrival order, which is what
  // `pendingRequests` reports as oldest first.
  request.id = nextRequestId_++;
  note("world: request #" + std::to_string(request.id) + " waits for an answer by hand");
  held_.emplace(request.id, std::make_pair(std::move(request), std::move(complete)));
}

std::vector<SimRequest> SimWorld::pendingRequests() const {
  std::vector<SimRequest> out;
  for (const auto& [id, entry] : held_)
    out.push_back(entry.first);
  return out;
}

bool SimWorld::answer(std::uint64_t id, SimAnswer answer) {
  auto it = held_.find(id);
  if (it == held_.end()) return false;
  // The completion is moved out and its entry erased before it runs, so a second `answer` for the
  // same id returns false. Work done inside `complete` also no longer sees this request as
  // waiting.
  auto complete = std::move(it->second.second);
  held_.erase(it);
  note("world: request #" + std::to_string(id) + " answered" +
       (answer.error ? " with an error" : ""));
  // Runs inline on the caller's thread.
  complete(std::move(answer));
  return true;
}

}  // namespace zem::platform::sim
