#pragma once

#include "JsonFields.h"
#include "Scenario.h"

namespace zem::simulator {

// Reads the "events" of a scenario file into `scenario.events`, in time order (file order among
// equal times), checking the names they refer to and that each lies within the scenario.
// REQUIRES: the scenario's duration, users, host and beacons are read.
class EventReader {
 public:
  static void read(JsonFields& top, Scenario& scenario);

  // The texts "do" may take.
  static const std::vector<std::string_view>& kinds();
};

}  // namespace zem::simulator
