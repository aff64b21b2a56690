#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zem/Export.h"

namespace zem {

// What became of one attempt to prove presence at a beacon.
enum class ProofResult : int {
  accepted = 0,  // the backend validated the proof
  refused = 1,   // the backend refused the proof (a device or key it does not know for the beacon)
  failed = 2,    // no proof reached a verdict
};

// Why an attempt did not end accepted.
enum class ProofFailureCause : int {
  none = 0,              // accepted
  noSession = 1,         // no credentials are stored: initSession first
  unauthorized = 2,      // the backend refuses the credentials
  network = 3,           // offline, or the backend did not answer in time
  backend = 4,           // the backend failed or answered something unreadable
  refused = 5,           // the backend refused the proof itself
  bluetoothOff = 6,      // Bluetooth is off, unavailable or not permitted
  deviceNotFound = 7,    // no device of the beacon showed within the scan wait
  deviceFailed = 8,      // the device's connection or GATT exchange failed
  signatureTimeout = 9,  // the device never sent its signature
};

// One attempt's outcome, as the host's listener hears it.
struct ZEM_EXPORT ProofOutcome {
  std::string uuid;  // the beacon's proximity UUID, canonical upper-case text
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  ProofResult result = ProofResult::failed;
  ProofFailureCause cause = ProofFailureCause::none;
  std::string message;  // the failure as the SDK's log describes it; empty when accepted
};

ZEM_EXPORT std::string_view toString(ProofResult result);
ZEM_EXPORT std::string_view toString(ProofFailureCause cause);

}  // namespace zem
