#pragma once

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "runtime/SdkClock.h"
#include "zem/platform/LocationManager.h"

namespace zem {

// What is known about one beacon: the ranged beacon as first reported (with the advertiser link
// of the latest report), when ranging last heard it, when a proof for it was last validated, and
// how its attempts fared in the current ranging window. Times are on the SDK's monotonic clock (a
// wall-clock jump neither shortens nor stretches a wait).
struct BeaconInfo {
  using TimePoint = runtime::SdkClock::time_point;

  // A beacon validated less than this long ago is not signed again.
  static constexpr std::chrono::seconds kRevalidationInterval{240};
  // A beacon counts as heard now when ranging reported it this recently: one ranging window, with
  // a margin for the exchanges queued behind it when the window closes.
  static constexpr std::chrono::seconds kHeardWithin{15};
  // Failed attempts a beacon may have in one ranging window.
  static constexpr int kFailuresPerWindow = 2;

  platform::Beacon beacon;
  std::optional<TimePoint> lastValidationAt;
  std::optional<TimePoint> lastHeardAt;
  // This ranging window's failed attempts, and the peripherals that failed or were refused.
  int failuresInWindow = 0;
  std::vector<platform::Uuid> failedPeripherals;

  // Returns whether the rate limit lets a proof through: never validated, or validated at least
  // 240 s before `now`.
  bool isAvailable(TimePoint now = runtime::SdkClock::now()) const {
    return !lastValidationAt || *lastValidationAt <= now - kRevalidationInterval;
  }
  // Returns whether ranging reported the beacon within kHeardWithin before `now`.
  bool isHeard(TimePoint now = runtime::SdkClock::now()) const {
    return lastHeardAt && *lastHeardAt > now - kHeardWithin;
  }
  bool hasAttemptsLeft() const { return failuresInWindow < kFailuresPerWindow; }
  bool hasFailedWith(const platform::Uuid& peripheral) const {
    return std::find(failedPeripherals.begin(), failedPeripherals.end(), peripheral) !=
           failedPeripherals.end();
  }
};

}  // namespace zem
