#pragma once

#include <optional>
#include <vector>

#include "zemSdk/store/EventAreaEntity.h"
#include "zemSdk/store/EventLocationEntity.h"

namespace zem {

// One location with its areas. `areas` is absent only for a converted reply that had none; a
// read from the store always gives a list.
struct LocationWithAreas {
  EventLocationEntity location;
  std::optional<std::vector<EventAreaEntity>> areas{};

  bool operator==(const LocationWithAreas&) const = default;
};

}  // namespace zem
