#pragma once

#include <optional>

namespace zem {

// The geofence of an event location, as the backend gave it; each value may be absent.
struct EventGeofence {
  std::optional<double> lat;
  std::optional<double> lng;
  std::optional<double> radius;

  bool operator==(const EventGeofence&) const = default;
};

}  // namespace zem
