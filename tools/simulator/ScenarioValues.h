#pragma once

#include <boost/json/value.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "JsonFields.h"
#include "Scenario.h"

namespace zem::simulator {

// The values that several parts of a scenario file share: counts, host options, a user's answer
// to a location request, a device's faults, required switches and choices. Each throws
// ScenarioError naming the place and the rule.
class ScenarioValues {
 public:
  // An integer from 0 (exactly) or {"min": n, "max": m}; nullopt when `value` is null.
  static std::optional<CountRange> count(const boost::json::value* value, const std::string& path);
  // {"min": span, "max": span} (either or both), measured from "from" (default 0) to "to"
  // (default the run's end, `runLength`); nullopt when `value` is null.
  static std::optional<SpanRange> span(const boost::json::value* value, const std::string& path,
                                       Micros runLength);
  // Reads "debugMode", "bootAutoScan" and "notifications" of `fields` into `options`.
  static void options(JsonFields& fields, HostOptions& options);
  // A location status, or null for "never answers".
  static std::optional<platform::LocationAuthorizationStatus> locationAnswer(
      const boost::json::value& value, const std::string& path);
  static BeaconFaults faults(JsonFields& fields);
  static bool requireBool(JsonFields& fields, std::string_view key);
  static std::size_t requireChoice(JsonFields& fields, std::string_view key,
                                   const std::vector<std::string_view>& allowed);
};

}  // namespace zem::simulator
