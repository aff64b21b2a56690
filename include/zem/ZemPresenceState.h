#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "zem/Export.h"

namespace zem {

// The SDK's presence state, as the host's listener hears it. The raw value is the integer the
// state is encoded as.
enum class ZemPresenceState : std::int64_t {
  unknown = 0,
  scanningNotStarted = 1,
  scanningInProgress = 2,
  insideBeaconRange = 3,
  validationInProgress = 4,
  permissionError = 5,
  networkError = 6,
};

// Whether the SDK is scanning for beacons, derived from the presence state.
enum class ZemScanningState : std::int64_t {
  unknown = 0,
  scanningNotStarted = 1,
  scanningInProgress = 2,
};

constexpr std::int64_t rawValue(ZemPresenceState s) {
  return static_cast<std::int64_t>(s);
}
constexpr std::int64_t rawValue(ZemScanningState s) {
  return static_cast<std::int64_t>(s);
}

// Returns the state with raw value `raw`, or nullopt outside 0...6.
ZEM_EXPORT std::optional<ZemPresenceState> zemPresenceStateFromRawValue(std::int64_t raw);
// Returns the state with raw value `raw`, or nullopt outside 0...2.
ZEM_EXPORT std::optional<ZemScanningState> zemScanningStateFromRawValue(std::int64_t raw);

// Returns the case's name, e.g. "insideBeaconRange".
ZEM_EXPORT std::string_view toString(ZemPresenceState s);
ZEM_EXPORT std::string_view toString(ZemScanningState s);

}  // namespace zem
