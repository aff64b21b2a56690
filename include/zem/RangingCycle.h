#pragma once

#include <chrono>

#include "zem/Export.h"

namespace zem {

// The rhythm of presence detection while the phone is inside the beacon region: ranging windows
// of `window`, `pause` apart, and at most one proof per beacon per `revalidation`.
struct ZEM_EXPORT RangingCycle {
  static constexpr std::chrono::seconds kMinWindow{1}, kMaxWindow{60};
  static constexpr std::chrono::seconds kMaxPause{3600};
  static constexpr std::chrono::seconds kMinRevalidation{240}, kMaxRevalidation{86400};

  std::chrono::seconds window{10};
  std::chrono::seconds pause{300};
  std::chrono::seconds revalidation{240};

  // Whether the cycle is within the safe bounds: a window of 1 s to 60 s, a pause from the
  // window to one hour, a revalidation of 240 s to one day.
  bool isWithinBounds() const {
    return window >= kMinWindow && window <= kMaxWindow && pause >= window && pause <= kMaxPause &&
           revalidation >= kMinRevalidation && revalidation <= kMaxRevalidation;
  }

  friend bool operator==(const RangingCycle&, const RangingCycle&) = default;
};

}  // namespace zem
