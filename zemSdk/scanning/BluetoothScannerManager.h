#pragma once

#include <optional>
#include <unordered_map>

#include "zem/platform/LocationManager.h"
#include "zemSdk/scanning/BeaconInfo.h"
#include "zemSdk/scanning/BeaconKey.h"

namespace zem {

// The registry of every beacon ranging has reported since the process started, with the time of
// its last validated proof. Entries are only added and stamped, never removed, so a beacon
// validated shortly before a stop and a start stays unavailable for the rest of its interval.
//
// Runs on the SDK's main executor only: no lock.
class BluetoothScannerManager {
 public:
  using Registry = std::unordered_map<BeaconKey, BeaconInfo, BeaconKeyHash>;

  BluetoothScannerManager() = default;
  BluetoothScannerManager(const BluetoothScannerManager&) = delete;
  BluetoothScannerManager& operator=(const BluetoothScannerManager&) = delete;

  // Returns the process-wide registry, created on first use and never destroyed.
  static BluetoothScannerManager& shared();

  // Enters `beacon` under its key unless the key is there already; an entry present keeps its
  // beacon and its validation time.
  void addIfAbsent(const platform::Beacon& beacon);
  // Returns a copy of the whole registry, in no particular order.
  Registry snapshot() const { return _foundBeaconsToConnect; }
  // Returns the current entry of `key`, if any.
  std::optional<BeaconInfo> entry(const BeaconKey& key) const;
  // Stamps `key`'s entry as validated now; an absent key is not entered.
  void markValidated(const BeaconKey& key);

 private:
  Registry _foundBeaconsToConnect;
};

}  // namespace zem
