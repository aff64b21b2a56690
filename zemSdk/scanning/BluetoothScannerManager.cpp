#include "zemSdk/scanning/BluetoothScannerManager.h"

namespace zem {

BluetoothScannerManager& BluetoothScannerManager::shared() {
  static auto* instance = new BluetoothScannerManager();
  return *instance;
}

void BluetoothScannerManager::addIfAbsent(const platform::Beacon& beacon) {
  _foundBeaconsToConnect.try_emplace(BeaconKey::of(beacon), BeaconInfo{beacon, std::nullopt});
}

std::optional<BeaconInfo> BluetoothScannerManager::entry(const BeaconKey& key) const {
  auto it = _foundBeaconsToConnect.find(key);
  if (it == _foundBeaconsToConnect.end()) return std::nullopt;
  return it->second;
}

void BluetoothScannerManager::markValidated(const BeaconKey& key) {
  auto it = _foundBeaconsToConnect.find(key);
  if (it != _foundBeaconsToConnect.end()) it->second.lastValidationAt = runtime::SdkClock::now();
}

}  // namespace zem
