#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zem/Export.h"

namespace zem {

// How near a ranged beacon is, from its estimated distance: within half a metre, within four
// metres, farther, or not known.
enum class BeaconProximity : int { unknown = 0, immediate = 1, near = 2, far = 3 };

// One beacon of a ranging report, as the host's listener hears it.
struct ZEM_EXPORT RangedBeacon {
  std::string uuid;  // the proximity UUID, canonical upper-case text
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  int rssi = 0;          // dBm; 0 when unknown
  double accuracy = -1;  // estimated distance in metres; negative when unknown
  BeaconProximity proximity = BeaconProximity::unknown;

  // Returns the proximity of a beacon `accuracy` metres away.
  static BeaconProximity proximityOf(double accuracy);
};

ZEM_EXPORT std::string_view toString(BeaconProximity proximity);

}  // namespace zem
