#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "Scenario.h"

namespace zem::simulator {

// Reads a scenario file and checks every rule the simulator relies on: required fields, types
// and ranges, known field names, beacon and user names that events refer to, times within the
// scenario. tools/simulator/README.md describes the format.
class ScenarioLoader {
 public:
  // Throws ScenarioError naming the place and the rule; a file that cannot be read is named by
  // its path.
  static Scenario load(const std::filesystem::path& file);

  // Parses scenario text; `fallbackName` names a scenario that gives no "name".
  static Scenario parse(std::string_view json, std::string fallbackName);

  // The event ids a beacon belongs to when it names none: the emulator's demo event.
  static constexpr std::string_view kDefaultEventId = "evt-harbour-2027";
};

}  // namespace zem::simulator
