/*
 * Sits between the SDK's delegate and the simulated central manager: calls go down to the
 * simulated manager, and callbacks come back through this object, which is that manager's
 * delegate. Both directions record timeline events. The scanning flag turns repeated scan or stop
 * calls into a single event, and the connecting set pairs each connection request with at most one
 * ending event.
 */
#include "launch/RecordingCentralManager.h"

namespace zem::simulator {

using Kind = TimelineEvent::Kind;

RecordingCentralManager::RecordingCentralManager(platform::BluetoothCentral& target,
                                                 platform::CentralManagerDelegate& delegate,
                                                 platform::Post queue, EventRecorder& recorder,
                                                 const BeaconNames& names)
    : delegate_(delegate),
      recorder_(recorder),
      names_(names),
      target_(target.makeCentralManager(*this, std::move(queue))) {}

RecordingCentralManager::~RecordingCentralManager() = default;

platform::CentralManagerState RecordingCentralManager::state() const {
  return target_->state();
}

void RecordingCentralManager::scanForPeripherals(const std::vector<platform::Uuid>& serviceUuids,
                                                 platform::ScanOptions options) {
  // Scanning again while already scanning, e.g. with new service UUIDs, records nothing.
  if (!scanning_) recorder_.record(Kind::scanStarted);
  scanning_ = true;
  target_->scanForPeripherals(serviceUuids, options);
}

void RecordingCentralManager::stopScan() {
  if (scanning_) recorder_.record(Kind::scanStopped);
  scanning_ = false;
  target_->stopScan();
}

bool RecordingCentralManager::isScanning() const {
  // Answers from the simulated manager, not from scanning_.
  return target_->isScanning();
}

void RecordingCentralManager::connect(const std::shared_ptr<platform::Peripheral>& peripheral) {
  // Only the first request for a peripheral is recorded; a second connect before that connection
  // ends adds nothing.
  if (connecting_.insert(peripheral->identifier()).second)
    recorder_.record(Kind::connectStarted, names_.device(peripheral->identifier()));
  target_->connect(peripheral);
}

void RecordingCentralManager::cancelPeripheralConnection(
    const std::shared_ptr<platform::Peripheral>& peripheral) {
  // Nothing is recorded here; the ending is recorded when the disconnect or failure callback
  // arrives.
  target_->cancelPeripheralConnection(peripheral);
}

std::vector<std::shared_ptr<platform::Peripheral>>
RecordingCentralManager::retrieveConnectedPeripherals(
    const std::vector<platform::Uuid>& serviceUuids) {
  return target_->retrieveConnectedPeripherals(serviceUuids);
}

void RecordingCentralManager::connectionEnded(
    const std::shared_ptr<platform::Peripheral>& peripheral, Kind kind,
    const std::optional<platform::PlatformError>& error) {
  // An ending with no open request, e.g. a second disconnect, is not recorded.
  if (connecting_.erase(peripheral->identifier()) == 0) return;
  recorder_.record(kind, names_.device(peripheral->identifier()),
                   error ? error->description : std::string());
}

void RecordingCentralManager::didUpdateState(platform::CentralManager&) {
  delegate_.didUpdateState(*this);
}

void RecordingCentralManager::didDiscover(platform::CentralManager&,
                                          const std::shared_ptr<platform::Peripheral>& peripheral,
                                          const platform::AdvertisementData& advertisement,
                                          int rssi) {
  delegate_.didDiscover(*this, peripheral, advertisement, rssi);
}

void RecordingCentralManager::didConnect(platform::CentralManager&,
                                         const std::shared_ptr<platform::Peripheral>& peripheral) {
  // Every connection is recorded, but the peripheral stays in connecting_ until its disconnect.
  recorder_.record(Kind::connected, names_.device(peripheral->identifier()));
  delegate_.didConnect(*this, peripheral);
}

void RecordingCentralManager::didFailToConnect(
    platform::CentralManager&, const std::shared_ptr<platform::Peripheral>& peripheral,
    const std::optional<platform::PlatformError>& error) {
  connectionEnded(peripheral, Kind::connectFailed,
                  error ? error : platform::PlatformError{0, "no error given"});
  // The delegate gets the original error, which may be empty.
  delegate_.didFailToConnect(*this, peripheral, error);
}

void RecordingCentralManager::didDisconnect(platform::CentralManager&,
                                            const std::shared_ptr<platform::Peripheral>& peripheral,
                                            const std::optional<platform::PlatformError>& error) {
  connectionEnded(peripheral, Kind::disconnected, error);
  delegate_.didDisconnect(*this, peripheral, error);
}

}  // namespace zem::simulator
