/*
 * Serves one CentralManagerDelegate from the shared BluezRadio. The state comes from the radio's
 * presence and its chosen adapter, a scan holds one share of the radio's discovery, and sightings
 * and device changes arrive as listener calls. Peripherals are made lazily per device object path
 * and kept in peripherals_, which also decides whether a given Peripheral belongs to this manager.
 * Every delegate call is posted through queue_ and guarded by alive_, a shared flag also handed to
 * each peripheral.
 */
#include "platform/linux/bluez/BluezCentralManager.h"

#include <algorithm>

#include "platform/linux/bluez/BluezDiscovery.h"
#include "platform/linux/bluez/BluezPeripheral.h"

namespace zem::platform::bluez {
namespace {
CentralManagerState stateOf(const BluezRadio& radio) {
  switch (radio.presence()) {
    case BluezRadio::Presence::unknown:
      return CentralManagerState::unknown;
    case BluezRadio::Presence::absent:
      return CentralManagerState::unsupported;
    case BluezRadio::Presence::refused:
      return CentralManagerState::unauthorized;
    case BluezRadio::Presence::present:
      break;
  }
  const auto* adapter = radio.adapter();
  // BlueZ present but no adapter chosen still reads unsupported.
  if (!adapter) return CentralManagerState::unsupported;
  return adapter->powered ? CentralManagerState::poweredOn : CentralManagerState::poweredOff;
}

// True when any wanted UUID is among those held; an empty wanted list gives false.
bool anyOf(const std::vector<Uuid>& have, const std::vector<Uuid>& wanted) {
  return std::any_of(wanted.begin(), wanted.end(), [&](const Uuid& u) {
    return std::find(have.begin(), have.end(), u) != have.end();
  });
}
}  // namespace

BluezCentralManager::BluezCentralManager(std::shared_ptr<BluezRadio> radio,
                                         CentralManagerDelegate& delegate, Post queue)
    : radio_(std::move(radio)),
      delegate_(delegate),
      queue_(std::move(queue)),
      lastState_(stateOf(*radio_)) {
  radio_->addListener(this);
  // A state not known yet is told once BlueZ has answered.
  if (lastState_ != CentralManagerState::unknown)
    deliver([](CentralManager& c, CentralManagerDelegate& d) { d.didUpdateState(c); });
}

BluezCentralManager::~BluezCentralManager() {
  *alive_ = false;
  // Releases this manager's discovery share and cancels connections still open; the flag cleared
  // just above drops anything they post through deliver.
  setScanning(false);
  radio_->removeListener(this);
  for (const auto& [path, p] : peripherals_) {
    if (p->state() != PeripheralState::disconnected) p->cancelConnection();
  }
}

CentralManagerState BluezCentralManager::state() const {
  return stateOf(*radio_);
}

void BluezCentralManager::deliver(
    std::function<void(CentralManager&, CentralManagerDelegate&)> event) {
  // The weak pointer covers the manager being gone, since the flag goes with it; the flag's value
  // covers the destructor's own calls before that.
  queue_([this, alive = std::weak_ptr<bool>(alive_), event = std::move(event)] {
    auto a = alive.lock();
    if (a && *a) event(*this, delegate_);
  });
}

bool BluezCentralManager::ofAdapter(const BluezDevice& device) const {
  // A device counts as this adapter's only when the radio gives it a peripheral identifier, which
  // peripheralFor then dereferences.
  return radio_->peripheralIdentifierOf(device).has_value();
}

std::shared_ptr<BluezPeripheral> BluezCentralManager::peripheralFor(const BluezDevice& device) {
  // operator[] inserts an empty entry on first sight; later sightings of the same path get the
  // same peripheral object.
  auto& p = peripherals_[device.path];
  if (!p) {
    p = std::make_shared<BluezPeripheral>(*this, alive_, device.path,
                                          *radio_->peripheralIdentifierOf(device));
  }
  return p;
}

std::shared_ptr<BluezPeripheral> BluezCentralManager::mine(
    const std::shared_ptr<Peripheral>& peripheral) const {
  auto p = std::dynamic_pointer_cast<BluezPeripheral>(peripheral);
  if (!p) return nullptr;
  auto it = peripherals_.find(p->path());
  // Rejects a peripheral of another manager, or of another kind, by comparing it with the stored
  // pointer.
  return it != peripherals_.end() && it->second == p ? p : nullptr;
}

void BluezCentralManager::setScanning(bool on) {
  // Keeps acquire and release paired: each manager holds at most one share of the radio's
  // discovery.
  if (on == scanning_) return;
  scanning_ = on;
  if (on) {
    radio_->discovery().acquire();
  } else {
    radio_->discovery().release();
  }
}

void BluezCentralManager::scanForPeripherals(const std::vector<Uuid>& serviceUuids,
                                             ScanOptions options) {
  // Ignored unless powered on, as connect is; a new scan replaces the filter and forgets the
  // devices already reported.
  if (state() != CentralManagerState::poweredOn) return;
  scanFilter_ = serviceUuids;
  allowDuplicates_ = options.allowDuplicates;
  reported_.clear();
  setScanning(true);
}

void BluezCentralManager::stopScan() {
  setScanning(false);
}

bool BluezCentralManager::advertisesScanned(const BluezDevice& device) const {
  return scanFilter_.empty() || anyOf(device.uuids, scanFilter_);
}

void BluezCentralManager::deviceSighted(const BluezDevice& device) {
  if (!scanning_ || !ofAdapter(device) || !advertisesScanned(device)) return;
  // Without duplicates, each device path is reported once per scan; reported_ is cleared only when
  // a new scan starts.
  if (!allowDuplicates_ && !reported_.insert(device.path).second) return;
  auto p = peripheralFor(device);
  AdvertisementData advertisement{device.name, device.uuids, true};
  // An unknown RSSI is told as 0.
  const int rssi = device.rssi.value_or(0);
  deliver([p, advertisement, rssi](CentralManager& c, CentralManagerDelegate& d) {
    d.didDiscover(c, p, advertisement, rssi);
  });
}

void BluezCentralManager::connect(const std::shared_ptr<Peripheral>& peripheral) {
  if (state() != CentralManagerState::poweredOn) return;
  if (auto p = mine(peripheral)) p->connect();
}

void BluezCentralManager::cancelPeripheralConnection(
    const std::shared_ptr<Peripheral>& peripheral) {
  if (auto p = mine(peripheral)) p->cancelConnection();
}

std::vector<std::shared_ptr<Peripheral>> BluezCentralManager::retrieveConnectedPeripherals(
    const std::vector<Uuid>& serviceUuids) {
  std::vector<std::shared_ptr<Peripheral>> out;
  for (const auto& [path, device] : radio_->objects().devices()) {
    if (!device.connected || !ofAdapter(device)) continue;
    // Matches both the advertised UUIDs and the services the object tree lists under the device.
    std::vector<Uuid> services = device.uuids;
    for (const auto* s : radio_->objects().servicesOf(path))
      services.push_back(s->uuid);
    if (serviceUuids.empty() || anyOf(services, serviceUuids)) out.push_back(peripheralFor(device));
  }
  return out;
}

void BluezCentralManager::adapterChanged() {
  const auto now = state();
  // Adapter events that leave the state as it was tell nothing.
  if (now == lastState_) return;
  lastState_ = now;
  // Leaving poweredOn stops the scan and tells each known peripheral the radio is lost, before the
  // new state is posted.
  if (now != CentralManagerState::poweredOn) {
    setScanning(false);
    for (const auto& [path, p] : peripherals_)
      p->radioLost();
  }
  deliver([](CentralManager& c, CentralManagerDelegate& d) { d.didUpdateState(c); });
}

void BluezCentralManager::deviceChanged(const BluezDevice& device,
                                        const std::set<std::string>& names) {
  // Devices never turned into peripherals are ignored here and in deviceRemoved.
  if (auto it = peripherals_.find(device.path); it != peripherals_.end())
    it->second->deviceChanged(device, names);
}

void BluezCentralManager::deviceRemoved(const std::string& path) {
  if (auto it = peripherals_.find(path); it != peripherals_.end()) it->second->deviceRemoved();
}

void BluezCentralManager::characteristicValueChanged(const std::string& path, const Bytes& value) {
  for (const auto& [devicePath, p] : peripherals_) {
    // Stops at the first peripheral that owns the characteristic path; with none, the value is
    // dropped.
    if (p->owns(path)) {
      p->valueChanged(path, value);
      return;
    }
  }
}

}  // namespace zem::platform::bluez
