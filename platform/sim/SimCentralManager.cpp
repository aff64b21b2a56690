/*
 * Simulates a phone's Bluetooth central on the world's timeline. The constructor registers with
 * the world so the world can call surroundingsChanged, bluetoothChanged and the device hooks.
 * Scans schedule one delayed discovery per device, and connections pass through connect,
 * attemptConnection and finishConnection until disconnect ends them. Every scheduled callback
 * holds a weak_ptr to alive_ and returns if the manager is gone. Most callbacks also hold a
 * generation number, either scanGeneration_ or the peripheral's generation_, so work left over
 * from a stopped scan or an earlier attempt is ignored.
 */
#include "platform/sim/SimCentralManager.h"

#include <algorithm>

#include "platform/sim/SimPeripheral.h"
#include "platform/sim/SimWorld.h"

namespace zem::platform::sim {

SimCentralManager::SimCentralManager(SimWorld& world, CentralManagerDelegate& delegate, Post queue)
    : world_(world), delegate_(delegate), queue_(std::move(queue)) {
  // Registration happens before any work is scheduled; the destructor erases it so the world stops
  // calling a destroyed manager.
  world_.centrals_.insert(this);
  // The first state report comes only after the start-up delay; until then state() reads unknown.
  world_.after(world_.timing().centralStartup, [this, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.expired()) return;
    deliver([this](CentralManagerDelegate& d) {
      // started_ is set inside the queued event, so state() reports its real value only once the
      // delegate is told.
      started_ = true;
      d.didUpdateState(*this);
    });
  });
}

SimCentralManager::~SimCentralManager() {
  world_.centrals_.erase(this);
  // Resetting alive_ expires every weak_ptr held by pending timers and queued events, so none of
  // them touch this object afterwards.
  alive_.reset();
}

CentralManagerState SimCentralManager::state() const {
  // Authorization is checked before power, so a denied or restricted app reads unauthorized even
  // with the radio on.
  if (!started_) return CentralManagerState::unknown;
  auto a = world_.bluetoothAuthorization();
  if (a == BluetoothAuthorization::denied || a == BluetoothAuthorization::restricted) {
    return CentralManagerState::unauthorized;
  }
  return world_.bluetoothPoweredOn() ? CentralManagerState::poweredOn
                                     : CentralManagerState::poweredOff;
}

void SimCentralManager::deliver(std::function<void(CentralManagerDelegate&)> event) {
  queue_([this, alive = std::weak_ptr<bool>(alive_), event = std::move(event)] {
    // The check runs when the queue executes the event, so an event posted just before destruction
    // is dropped.
    if (alive.lock()) event(delegate_);
  });
}

std::shared_ptr<SimPeripheral> SimCentralManager::peripheralFor(std::size_t device) {
  // operator[] creates an empty slot on the first lookup; one SimPeripheral is kept per device and
  // reused, so the delegate sees the same object across discoveries and connects.
  auto& p = peripherals_[device];
  if (!p) p = std::make_shared<SimPeripheral>(*this, world_, device, alive_);
  return p;
}

bool SimCentralManager::matchesScan() const {
  // Every device advertises the presence service, and nothing else.
  return scanFilter_.empty() || std::find(scanFilter_.begin(), scanFilter_.end(),
                                          SimWorld::serviceUuid()) != scanFilter_.end();
}

void SimCentralManager::scanForPeripherals(const std::vector<Uuid>& serviceUuids,
                                           ScanOptions options) {
  if (state() != CentralManagerState::poweredOn) {
    world_.note("ble: scan dropped: Bluetooth is not powered on");
    return;
  }
  std::string filter;
  // Builds a comma-separated list for the log; for example, two UUIDs give "[a,b]".
  for (const auto& u : serviceUuids)
    filter += (filter.empty() ? "" : ",") + u.text();
  world_.note("ble: scan for [" + filter + "]");
  scanning_ = true;
  // A new scan bumps the generation so discoveries still pending from an earlier scan are dropped;
  // clearing reported_ lets every device be found again.
  ++scanGeneration_;
  scanFilter_ = serviceUuids;
  allowDuplicates_ = options.allowDuplicates;
  reported_.clear();
  discoveryPending_.clear();
  // Schedules discovery of every device at once, as if the surroundings had just changed.
  surroundingsChanged();
}

void SimCentralManager::stopScan() {
  if (scanning_) world_.note("ble: stop scan");
  scanning_ = false;
  // Pending discovery timers keep running, but the new generation makes them return when they
  // fire.
  ++scanGeneration_;
  discoveryPending_.clear();
}

void SimCentralManager::scheduleDiscovery(std::size_t device) {
  // Skips a device that is already pending, or already reported when duplicates are off, so
  // without duplicates each device is reported at most once per scan.
  if (!scanning_ || discoveryPending_.count(device) ||
      (!allowDuplicates_ && reported_.count(device)))
    return;
  if (!world_.discoverable(device) || !matchesScan()) return;
  discoveryPending_.insert(device);
  // Each device draws its delay from its own profile's latencies.
  const auto delay = world_.drawAdvertisingDelay(world_.devices_[device].profile.latencies);
  world_.after(delay, [this, alive = std::weak_ptr<bool>(alive_), device,
                       generation = scanGeneration_] {
    if (alive.expired() || generation != scanGeneration_) return;
    discoveryPending_.erase(device);
    // A device that stopped being discoverable during the delay is not reported; it is also not
    // marked reported, so a later surroundingsChanged can schedule it again.
    if (!world_.discoverable(device)) return;
    reported_.insert(device);
    const auto& s = world_.devices_[device].profile;
    AdvertisementData ad{s.name, {SimWorld::serviceUuid()}, true};
    // For example, a profile rssi of -60 and a drawn jitter of 3 give -57.
    const int rssi = s.rssi + world_.drawJitter(s.rssiJitter);
    world_.note("ble: didDiscover " + world_.deviceLabel(device) + " rssi=" + std::to_string(rssi));
    // peripheralFor runs now rather than inside the event, so the peripheral exists in
    // peripherals_ before the delegate hears of it.
    deliver([this, p = peripheralFor(device), ad, rssi](CentralManagerDelegate& d) {
      d.didDiscover(*this, p, ad, rssi);
    });
    // With duplicates allowed, the device is rescheduled after each report while it stays
    // discoverable; discoveryPending_ was erased above, so this call is not skipped.
    if (allowDuplicates_) scheduleDiscovery(device);
  });
}

void SimCentralManager::surroundingsChanged() {
  for (std::size_t i = 0; i < world_.beaconCount(); ++i) {
    // Discovery is considered for every device; the connection handling below applies only to
    // devices that already have a peripheral.
    scheduleDiscovery(i);
    auto it = peripherals_.find(i);
    if (it == peripherals_.end()) continue;
    auto p = it->second;
    // A connect that found the device out of reach is retried here once the device is reachable
    // again.
    if (waitingToConnect_.count(i) && world_.reachable(i)) {
      waitingToConnect_.erase(i);
      attemptConnection(p);
    }
    // Repeated calls while the device stays unreachable can schedule several timers; the first
    // disconnect bumps generation_, so the later timers return without acting.
    if (p->state_ == PeripheralState::connected && !world_.reachable(i)) {
      // The link supervision notices the lost device a while later, unless it came back.
      world_.after(world_.timing().supervisionTimeout, [this, alive = std::weak_ptr<bool>(alive_),
                                                        p, generation = p->generation_] {
        if (alive.expired() || p->generation_ != generation || world_.reachable(p->device_)) return;
        world_.note("ble: connection to " + world_.deviceLabel(p->device_) + " timed out");
        // notify is true, so the delegate receives didDisconnect carrying error 6.
        disconnect(p, PlatformError{6, "The connection has timed out unexpectedly."}, true);
      });
    }
  }
}

void SimCentralManager::bluetoothChanged() {
  // On power-off or lost authorization, scanning, waiting connects and every open or opening link
  // end together; disconnect with notify false sends no didDisconnect. The state report below is
  // sent in either case, including when power comes back.
  if (state() != CentralManagerState::poweredOn) {
    // Switching the radio off ends everything without per-peripheral callbacks; the state says it.
    stopScan();
    waitingToConnect_.clear();
    for (auto& [device, p] : peripherals_) {
      // This also covers peripherals that are still connecting; the generation bump inside
      // disconnect voids their pending attempts.
      if (p->state_ != PeripheralState::disconnected) disconnect(p, std::nullopt, false);
    }
  }
  deliver([this](CentralManagerDelegate& d) { d.didUpdateState(*this); });
}

void SimCentralManager::connect(const std::shared_ptr<Peripheral>& peripheral) {
  auto p = std::dynamic_pointer_cast<SimPeripheral>(peripheral);
  // Ignores peripherals of another type or ones that belong to another manager.
  if (!p || &p->central_ != this) return;
  if (state() != CentralManagerState::poweredOn) {
    world_.note("ble: connect dropped: Bluetooth is not powered on");
    return;
  }
  // A repeated connect while connecting or connected does nothing.
  if (p->state_ == PeripheralState::connected || p->state_ == PeripheralState::connecting) return;
  world_.note("ble: connect " + world_.deviceLabel(p->device_));
  p->state_ = PeripheralState::connecting;
  // The new generation ties the upcoming attempt to this connect, so callbacks from any earlier
  // attempt are dropped.
  ++p->generation_;
  // With answerByHand, the test decides the outcome: an error in the answer makes the connect
  // fail, and reachability and faults are not consulted.
  if (p->profile().answerByHand) {
    SimRequest request;
    request.kind = SimRequest::Kind::connect;
    request.beacon = p->device_;
    world_.holdRequest(request, [this, alive = std::weak_ptr<bool>(alive_), p,
                                 generation = p->generation_](const SimAnswer& a) {
      if (alive.expired()) return;
      finishConnection(p, generation, a.error, true);
    });
    return;
  }
  if (!world_.reachable(p->device_)) {
    // The peripheral stays in the connecting state with no timeout until surroundingsChanged finds
    // the device reachable.
    waitingToConnect_.insert(p->device_);
    return;
  }
  attemptConnection(p);
}

void SimCentralManager::attemptConnection(const std::shared_ptr<SimPeripheral>& p) {
  // Success or failure is decided only after the connection latency has elapsed, in
  // finishConnection.
  world_.after(p->profile().latencies.connection,
               [this, alive = std::weak_ptr<bool>(alive_), p, generation = p->generation_] {
                 if (alive.expired()) return;
                 finishConnection(p, generation, std::nullopt, false);
               });
}

void SimCentralManager::finishConnection(const std::shared_ptr<SimPeripheral>& p,
                                         std::uint64_t generation,
                                         const std::optional<PlatformError>& handError,
                                         bool byHand) {
  // Drops a stale attempt whose peripheral was cancelled, disconnected or reconnected after the
  // attempt was scheduled.
  if (p->generation_ != generation || p->state_ != PeripheralState::connecting) return;
  // If the device went out of reach during the latency, the peripheral goes back to waiting
  // instead of failing.
  if (!byHand && !world_.reachable(p->device_)) {
    waitingToConnect_.insert(p->device_);
    return;
  }
  const auto& faults = p->profile().faults;
  std::optional<PlatformError> error = handError;
  // The profile's failsToConnect is checked first and gives error 14 only with
  // failsToConnectWithError, otherwise no error; the injected failure counts a connect step only
  // when the profile lets the attempt through.
  bool fails = byHand ? handError.has_value() : faults.failsToConnect;
  if (!byHand && fails && faults.failsToConnectWithError)
    error = PlatformError{14, "Peer removed pairing information."};
  if (!byHand && !fails) {
    error = p->injectedFailure(SimFailCount::Step::connect);
    fails = error.has_value();
  }
  if (fails) {
    // A failed attempt returns straight to disconnected, so a fresh connect is accepted
    // afterwards.
    p->state_ = PeripheralState::disconnected;
    world_.note("ble: didFailToConnect " + world_.deviceLabel(p->device_) +
                (error ? " error=" + error->description : " without error"));
    deliver([this, p, error](CentralManagerDelegate& d) { d.didFailToConnect(*this, p, error); });
    return;
  }
  p->connected();
  world_.note("ble: didConnect " + world_.deviceLabel(p->device_));
  world_.surroundingsChanged();  // a device may stop advertising once connected
  deliver([this, p](CentralManagerDelegate& d) { d.didConnect(*this, p); });
}

void SimCentralManager::disconnect(const std::shared_ptr<SimPeripheral>& p,
                                   const std::optional<PlatformError>& error, bool notify) {
  // Only ending an established link changes the surroundings; cancelling a connect that is still
  // in progress does not.
  const bool wasConnected = p->state_ == PeripheralState::connected;
  p->state_ = PeripheralState::disconnected;
  // The new generation voids any pending connection attempt and supervision timer for this
  // peripheral.
  ++p->generation_;
  waitingToConnect_.erase(p->device_);
  // The subscription on rx_ ends with the link.
  if (p->rx_) p->rx_->setNotifying(false);
  world_.note("ble: didDisconnect " + world_.deviceLabel(p->device_) +
              (error ? " error=" + error->description : ""));
  if (wasConnected) world_.surroundingsChanged();
  if (notify)
    deliver([this, p, error](CentralManagerDelegate& d) { d.didDisconnect(*this, p, error); });
}

void SimCentralManager::cancelPeripheralConnection(const std::shared_ptr<Peripheral>& peripheral) {
  auto p = std::dynamic_pointer_cast<SimPeripheral>(peripheral);
  if (!p || &p->central_ != this || p->state_ == PeripheralState::disconnected) return;
  world_.note("ble: cancel connection " + world_.deviceLabel(p->device_));
  // A cancel is reported to the delegate with no error, including for a peripheral that is still
  // connecting.
  disconnect(p, std::nullopt, true);
}

void SimCentralManager::deviceDropsConnections(std::size_t device,
                                               const std::optional<PlatformError>& error) {
  auto it = peripherals_.find(device);
  // Only established links are dropped here; a peripheral that is still connecting is left to its
  // attempt.
  if (it != peripherals_.end() && it->second->state_ == PeripheralState::connected)
    disconnect(it->second, error, true);
}

bool SimCentralManager::connectedTo(std::size_t device) const {
  auto it = peripherals_.find(device);
  return it != peripherals_.end() && it->second->state() == PeripheralState::connected;
}

void SimCentralManager::deviceNotifies(std::size_t device, const Uuid& characteristic,
                                       const std::optional<Bytes>& value) {
  // A device's values reach only the managers connected to it; other managers ignore them.
  if (connectedTo(device)) peripherals_.at(device)->notifySubscribed(characteristic, value);
}

std::vector<std::shared_ptr<Peripheral>> SimCentralManager::retrieveConnectedPeripherals(
    const std::vector<Uuid>& serviceUuids) {
  std::vector<std::shared_ptr<Peripheral>> out;
  // The presence service is the only one that can match; if the list lacks it, the result is
  // empty.
  const bool wantsService = std::find(serviceUuids.begin(), serviceUuids.end(),
                                      SimWorld::serviceUuid()) != serviceUuids.end();
  for (std::size_t i = 0; i < world_.beaconCount(); ++i) {
    // The test uses the world's connection count rather than this manager's state, and
    // peripheralFor creates a peripheral object if this manager has none for the device.
    if (world_.connectionCount(i) > 0 && wantsService &&
        !world_.devices_[i].profile.faults.lacksService) {
      out.push_back(peripheralFor(i));
    }
  }
  return out;
}

}  // namespace zem::platform::sim
