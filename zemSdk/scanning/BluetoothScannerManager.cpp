/*
 * Keeps the registry of ranged beacons in one map keyed by BeaconKey. recordRanged enters a beacon
 * or refreshes its heard time. markValidated and recordFailure only stamp entries that already
 * exist, and beginRangingWindow prunes entries and resets the failure state of each window.
 * isLinkedToAnotherBeacon scans every entry for another heard beacon that carries the same
 * peripheral.
 */
#include "zemSdk/scanning/BluetoothScannerManager.h"

namespace zem {

BluetoothScannerManager& BluetoothScannerManager::shared() {
  // Allocated once and never deleted, so the reference stays valid while the process exits.
  static auto* instance = new BluetoothScannerManager();
  return *instance;
}

void BluetoothScannerManager::recordRanged(const platform::Beacon& beacon) {
  BeaconInfo fresh;
  fresh.beacon = beacon;
  // try_emplace moves `fresh` in only when the key is absent, so an existing entry keeps its first
  // report and its validation time.
  auto [it, inserted] = _foundBeaconsToConnect.try_emplace(BeaconKey::of(beacon), std::move(fresh));
  // A platform may learn or change the link later (a device's address rotates).
  if (!inserted) it->second.beacon.peripheral = beacon.peripheral;
  it->second.lastHeardAt = runtime::SdkClock::now();
}

void BluetoothScannerManager::beginRangingWindow() {
  // An entry last heard at or before this instant does not count as heard.
  const auto dueEitherWay = runtime::SdkClock::now() - BeaconInfo::kRevalidationInterval;
  std::erase_if(_foundBeaconsToConnect, [&](const auto& item) {
    const auto& info = item.second;
    const bool heard = info.lastHeardAt && *info.lastHeardAt > dueEitherWay;
    // An entry is dropped only when it is unheard within the interval and isAvailable() holds; an
    // unheard entry whose isAvailable() is false stays.
    return !heard && info.isAvailable();
  });
  // Runs after pruning, so only the surviving entries are reset.
  for (auto& [key, info] : _foundBeaconsToConnect) {
    info.failuresInWindow = 0;
    info.failedPeripherals.clear();
  }
}

std::optional<BeaconInfo> BluetoothScannerManager::entry(const BeaconKey& key) const {
  auto it = _foundBeaconsToConnect.find(key);
  if (it == _foundBeaconsToConnect.end()) return std::nullopt;
  // Returned by value, so later changes to the registry do not reach the caller's copy.
  return it->second;
}

void BluetoothScannerManager::markValidated(const BeaconKey& key) {
  auto it = _foundBeaconsToConnect.find(key);
  if (it != _foundBeaconsToConnect.end()) it->second.lastValidationAt = runtime::SdkClock::now();
}

void BluetoothScannerManager::recordFailure(const BeaconKey& key,
                                            const std::optional<Uuid>& peripheral) {
  auto it = _foundBeaconsToConnect.find(key);
  if (it == _foundBeaconsToConnect.end()) return;
  ++it->second.failuresInWindow;
  // The count grows on every call, but each peripheral is listed once however often it fails; a
  // call without a peripheral only counts.
  if (peripheral && !it->second.hasFailedWith(*peripheral))
    it->second.failedPeripherals.push_back(*peripheral);
}

bool BluetoothScannerManager::isLinkedToAnotherBeacon(const Uuid& peripheral,
                                                      const BeaconKey& key) const {
  const auto now = runtime::SdkClock::now();
  for (const auto& [other, info] : _foundBeaconsToConnect) {
    // The entry under `key` itself is skipped, and an entry not heard at `now` does not count.
    if (!(other == key) && info.beacon.peripheral == peripheral && info.isHeard(now)) return true;
  }
  return false;
}

}  // namespace zem
