/*
 * Wraps one JSON object of a scenario file with typed accessors that all go through find. find
 * records every key asked for in known_, and every key that is present in read_. rejectUnknown
 * then checks the object's keys against read_ and lists known_ in its error. It must therefore run
 * after all the fields a caller accepts have been looked up. Type and range failures throw
 * ScenarioError with the dotted path built by pathOf.
 */
#include "JsonFields.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ScenarioError.h"

namespace zem::simulator {
namespace {
constexpr const char* kDurationRule =
    "must be a duration such as \"250ms\", \"90s\", \"5m\" or \"1h30m\" (a number is seconds)";
}  // namespace

JsonFields::JsonFields(const boost::json::value& value, std::string path)
    : object_(value.if_object()), path_(std::move(path)) {
  // An empty path stands for the top-level object.
  if (!object_) throw ScenarioError(path_.empty() ? "(top level)" : path_, "must be an object");
}

std::string JsonFields::pathOf(std::string_view key) const {
  return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
}

std::string JsonFields::pathOf(std::string_view key, std::size_t index) const {
  return pathOf(key) + "[" + std::to_string(index) + "]";
}

const boost::json::value* JsonFields::find(std::string_view key) {
  // known_ keeps the order of first asking, without repeats, so error messages list fields in the
  // order the caller asks for them.
  if (std::find(known_.begin(), known_.end(), key) == known_.end()) known_.emplace_back(key);
  const auto* v = object_->if_contains(key);
  // Only keys that are present are marked read; an absent optional key is known but not read.
  if (v) read_.emplace(key);
  return v;
}

const boost::json::value& JsonFields::require(std::string_view key) {
  const auto* v = find(key);
  if (!v) throw ScenarioError(pathOf(key), "is required");
  return *v;
}

std::string JsonFields::asString(const boost::json::value& v, const std::string& path) {
  if (!v.is_string()) throw ScenarioError(path, "must be a text");
  return std::string(v.get_string());
}

std::optional<Micros> JsonFields::asDuration(const boost::json::value& v, const std::string& path) {
  // A text goes through parseDuration. A JSON number is taken as seconds and must be finite and
  // non-negative, e.g. 1.5 becomes 1500000 µs.
  std::optional<Micros> d;
  if (v.is_string()) {
    d = parseDuration(v.get_string());
  } else if (v.is_int64() || v.is_uint64() || v.is_double()) {
    const double seconds = v.to_number<double>();
    if (seconds >= 0 && std::isfinite(seconds)) d = Micros(std::llround(seconds * 1e6));
  }
  if (!d) throw ScenarioError(path, kDurationRule);
  // The result is always set, since failure throws; requireDuration relies on this when it
  // dereferences it.
  return d;
}

std::string JsonFields::choices(const std::vector<std::string_view>& allowed) {
  std::string out;
  for (auto name : allowed) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

std::string JsonFields::requireString(std::string_view key) {
  return asString(require(key), pathOf(key));
}

std::optional<std::string> JsonFields::optionalString(std::string_view key) {
  const auto* v = find(key);
  if (!v) return std::nullopt;
  return asString(*v, pathOf(key));
}

std::optional<bool> JsonFields::optionalBool(std::string_view key) {
  const auto* v = find(key);
  if (!v) return std::nullopt;
  if (!v->is_bool()) throw ScenarioError(pathOf(key), "must be true or false");
  return v->get_bool();
}

std::optional<std::int64_t> JsonFields::optionalInteger(std::string_view key, std::int64_t min,
                                                        std::int64_t max) {
  const auto* v = find(key);
  if (!v) return std::nullopt;
  const std::string rule =
      "must be an integer from " + std::to_string(min) + " to " + std::to_string(max);
  std::int64_t n = 0;
  if (v->is_int64()) {
    n = v->get_int64();
  } else if (v->is_uint64() && v->get_uint64() <= static_cast<std::uint64_t>(max)) {
    n = static_cast<std::int64_t>(v->get_uint64());
  } else {
    throw ScenarioError(pathOf(key), rule);
  }
  if (n < min || n > max) throw ScenarioError(pathOf(key), rule);
  return n;
}

std::optional<double> JsonFields::optionalNumber(std::string_view key, double min, double max) {
  const auto* v = find(key);
  if (!v) return std::nullopt;
  // Any JSON number kind is compared as a double. With %g, a max of 1e6 prints as "1e+06" in the
  // message.
  if (!(v->is_int64() || v->is_uint64() || v->is_double()) || v->to_number<double>() < min ||
      v->to_number<double>() > max) {
    char rule[96];
    std::snprintf(rule, sizeof rule, "must be a number from %g to %g", min, max);
    throw ScenarioError(pathOf(key), rule);
  }
  return v->to_number<double>();
}

Micros JsonFields::requireDuration(std::string_view key) {
  return *asDuration(require(key), pathOf(key));
}

std::optional<Micros> JsonFields::optionalDuration(std::string_view key) {
  const auto* v = find(key);
  if (!v) return std::nullopt;
  return asDuration(*v, pathOf(key));
}

const boost::json::array* JsonFields::optionalArray(std::string_view key) {
  const auto* v = find(key);
  if (!v) return nullptr;
  if (!v->is_array()) throw ScenarioError(pathOf(key), "must be an array");
  return &v->get_array();
}

std::optional<JsonFields> JsonFields::optionalObject(std::string_view key) {
  const auto* v = find(key);
  if (!v) return std::nullopt;
  // The key is marked read in this object; the nested reader's own fields need its own
  // rejectUnknown call.
  return JsonFields(*v, pathOf(key));
}

std::optional<std::size_t> JsonFields::optionalChoice(
    std::string_view key, const std::vector<std::string_view>& allowed) {
  // A non-text value throws "must be a text" before matching; the match is exact and
  // case-sensitive.
  auto text = optionalString(key);
  if (!text) return std::nullopt;
  for (std::size_t i = 0; i < allowed.size(); ++i) {
    if (allowed[i] == *text) return i;
  }
  throw ScenarioError(pathOf(key), "must be one of: " + choices(allowed));
}

void JsonFields::rejectUnknown() const {
  for (const auto& [key, value] : *object_) {
    if (read_.count(key)) continue;
    // "comment" is skipped only when it is a text; any other type is reported as unknown.
    if (key == "comment" && value.is_string()) continue;
    // Only the first unread key is reported.
    std::vector<std::string_view> known(known_.begin(), known_.end());
    throw ScenarioError(pathOf(key), "is not a known field here (known: " + choices(known) + ")");
  }
}

}  // namespace zem::simulator
