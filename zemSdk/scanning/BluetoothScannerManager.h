#pragma once

#include <optional>
#include <unordered_map>

#include "zem/platform/LocationManager.h"
#include "zemSdk/scanning/BeaconInfo.h"
#include "zemSdk/scanning/BeaconKey.h"

namespace zem {

// The registry of the beacons ranging has reported, with when each was last heard, when a proof
// for it was last validated, and its failed attempts in the current ranging window. A beacon is
// proven only while it is heard; an entry neither heard nor validated within the revalidation
// interval is dropped at the next window, since it would be due either way: the registry stays
// bounded for a phone that passes thousands of beacons. A validation younger than the interval
// is never forgotten, so a beacon validated shortly before a stop and a start stays unavailable
// for the rest of its interval.
//
// Runs on the SDK's main executor only: no lock.
class BluetoothScannerManager {
 public:
  using Registry = std::unordered_map<BeaconKey, BeaconInfo, BeaconKeyHash>;
  using Uuid = platform::Uuid;

  BluetoothScannerManager() = default;
  BluetoothScannerManager(const BluetoothScannerManager&) = delete;
  BluetoothScannerManager& operator=(const BluetoothScannerManager&) = delete;

  // Returns the process-wide registry, created on first use and never destroyed.
  static BluetoothScannerManager& shared();

  // Notes that ranging heard `beacon` now: enters it under its key unless the key is there, and
  // takes the report's advertiser link. An entry present keeps its first report otherwise, and
  // its validation time.
  void recordRanged(const platform::Beacon& beacon);
  // A new ranging window opened: forgets every beacon's failed attempts and drops the entries
  // that are due either way.
  void beginRangingWindow();
  // Returns a copy of the whole registry, in no particular order.
  Registry snapshot() const { return _foundBeaconsToConnect; }
  // Returns the current entry of `key`, if any.
  std::optional<BeaconInfo> entry(const BeaconKey& key) const;
  // Stamps `key`'s entry as validated now; an absent key is not entered.
  void markValidated(const BeaconKey& key);
  // Counts a failed attempt for `key` in this ranging window, and the peripheral that failed or
  // was refused for it, if one was reached.
  void recordFailure(const BeaconKey& key, const std::optional<Uuid>& peripheral);
  // Returns whether a beacon other than `key`, heard now, names `peripheral` as its advertiser:
  // that device signs for its own beacon.
  bool isLinkedToAnotherBeacon(const Uuid& peripheral, const BeaconKey& key) const;

 private:
  Registry _foundBeaconsToConnect;
};

}  // namespace zem
