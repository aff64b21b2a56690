#pragma once

#include <chrono>
#include <optional>

#include "runtime/SdkClock.h"
#include "zem/platform/LocationManager.h"

namespace zem {

// What is known about one beacon: the ranged beacon as first reported, and when a proof for it
// was last validated, on the SDK's monotonic clock (a wall-clock jump neither shortens nor
// stretches the wait for the next proof).
struct BeaconInfo {
  // A beacon validated less than this long ago is not signed again.
  static constexpr std::chrono::seconds kRevalidationInterval{240};

  platform::Beacon beacon;
  std::optional<runtime::SdkClock::time_point> lastValidationAt;

  // Returns whether a proof is due: never validated, or validated at least 240 s before `now`.
  bool isAvailable(runtime::SdkClock::time_point now = runtime::SdkClock::now()) const {
    return !lastValidationAt || *lastValidationAt <= now - kRevalidationInterval;
  }
};

}  // namespace zem
