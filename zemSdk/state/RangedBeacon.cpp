/*
 * Sorts a beacon's estimated distance into a proximity band and names each band.
 */
#include "zem/RangedBeacon.h"

namespace zem {

// The bands are half-open: -1 gives unknown, 0.49 gives immediate, 0.5 gives near, 3.99 gives near
// and 4.0 gives far.
BeaconProximity RangedBeacon::proximityOf(double accuracy) {
  if (accuracy < 0) return BeaconProximity::unknown;
  if (accuracy < 0.5) return BeaconProximity::immediate;
  if (accuracy < 4.0) return BeaconProximity::near;
  return BeaconProximity::far;
}

std::string_view toString(BeaconProximity proximity) {
  switch (proximity) {
    case BeaconProximity::immediate:
      return "immediate";
    case BeaconProximity::near:
      return "near";
    case BeaconProximity::far:
      return "far";
    case BeaconProximity::unknown:
      break;
  }
  return "unknown";
}

}  // namespace zem
