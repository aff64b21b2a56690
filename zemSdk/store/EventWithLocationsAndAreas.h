#pragma once

#include <optional>
#include <vector>

#include "zemSdk/store/EventEntity.h"
#include "zemSdk/store/LocationWithAreas.h"

namespace zem {

// One stored event with everything under it: the unit that is saved and read. `locations` is
// absent only for a converted reply that had none; a read from the store always gives a list.
struct EventWithLocationsAndAreas {
  EventEntity event;
  std::optional<std::vector<LocationWithAreas>> locations{};

  bool operator==(const EventWithLocationsAndAreas&) const = default;
};

}  // namespace zem
