#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zem {

// One area of an event location, as the backend sends it.
struct EventAreaDto {
  std::string id;
  std::string name;
  std::string description;
  std::string image;
  std::optional<std::vector<std::string>> beacons;

  bool operator==(const EventAreaDto&) const = default;
};

}  // namespace zem
