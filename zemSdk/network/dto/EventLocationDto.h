#pragma once

#include <optional>
#include <string>
#include <vector>

#include "zemSdk/network/dto/EventAreaDto.h"
#include "zemSdk/network/dto/GeofenceDto.h"

namespace zem {

// One location of an event, as the backend sends it.
struct EventLocationDto {
  std::string id;
  std::string name;
  std::string address;
  std::string mapLink;
  std::optional<std::vector<std::string>> beacons;
  std::optional<bool> allowUserBeacons;
  std::optional<GeofenceDto> geofence;
  std::optional<std::vector<EventAreaDto>> areas;

  bool operator==(const EventLocationDto&) const = default;
};

}  // namespace zem
