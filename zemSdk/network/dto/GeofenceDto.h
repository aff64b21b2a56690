#pragma once

#include <optional>

namespace zem {

// The geofence of an event location, as the backend sends it.
struct GeofenceDto {
  std::optional<double> lat;
  std::optional<double> lng;
  std::optional<double> radius;

  bool operator==(const GeofenceDto&) const = default;
};

}  // namespace zem
