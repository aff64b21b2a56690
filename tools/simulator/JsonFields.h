#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Duration.h"

namespace zem::simulator {

// Reads the fields of one JSON object of a scenario file and remembers which were read, so that
// a misspelt key is reported instead of silently ignored. Every failure throws ScenarioError
// naming the field's JSON path and the rule it breaks. A "comment" text is allowed anywhere.
class JsonFields {
 public:
  // REQUIRES: `value` outlives this reader. Throws when it is not an object.
  JsonFields(const boost::json::value& value, std::string path);

  const std::string& path() const { return path_; }
  // The path of field `key`, e.g. "beacons[2].major".
  std::string pathOf(std::string_view key) const;
  // The path of element `index` of array field `key`.
  std::string pathOf(std::string_view key, std::size_t index) const;

  // Returns the field, marking it read; nullptr when absent.
  const boost::json::value* find(std::string_view key);
  // Returns the field, marking it read; throws when absent.
  const boost::json::value& require(std::string_view key);

  std::string requireString(std::string_view key);
  std::optional<std::string> optionalString(std::string_view key);
  std::optional<bool> optionalBool(std::string_view key);
  std::optional<std::int64_t> optionalInteger(std::string_view key, std::int64_t min,
                                              std::int64_t max);
  std::optional<double> optionalNumber(std::string_view key, double min, double max);
  Micros requireDuration(std::string_view key);
  std::optional<Micros> optionalDuration(std::string_view key);
  // The array field, or nullptr when absent.
  const boost::json::array* optionalArray(std::string_view key);
  std::optional<JsonFields> optionalObject(std::string_view key);
  // Reads a text field that must be one of `allowed`; returns its index there.
  std::optional<std::size_t> optionalChoice(std::string_view key,
                                            const std::vector<std::string_view>& allowed);

  // Throws for the first field that was never read.
  void rejectUnknown() const;

  // Helpers for values met outside an object field.
  static std::string asString(const boost::json::value& v, const std::string& path);
  static std::optional<Micros> asDuration(const boost::json::value& v, const std::string& path);
  static std::string choices(const std::vector<std::string_view>& allowed);

 private:
  const boost::json::object* object_;
  std::string path_;
  std::set<std::string, std::less<>> read_;
  std::vector<std::string> known_;  // every key asked for, in order: the fields allowed here
};

}  // namespace zem::simulator
