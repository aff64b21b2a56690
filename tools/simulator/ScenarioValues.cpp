/*
 * Turns the pieces that several parts of a scenario share into typed values. Objects are read
 * through JsonFields, one accepted key at a time, followed by rejectUnknown. Every failure throws
 * ScenarioError carrying the JSON path of the offending value or field. count and span return
 * nullopt when handed a null pointer rather than failing, so callers can pass a field that may be
 * absent. requireBool and requireChoice call require before reading the key with the optional
 * reader.
 */
#include "ScenarioValues.h"

#include <cstdint>

#include "ScenarioError.h"

namespace zem::simulator {

std::optional<CountRange> ScenarioValues::count(const boost::json::value* v,
                                                const std::string& path) {
  if (!v) return std::nullopt;
  // A bare integer n from 0 becomes the closed range {n, n}: 3 gives min 3 and max 3. A negative
  // integer is neither this case nor an object, so it reaches the final error.
  if (v->is_int64() && v->get_int64() >= 0) return CountRange{v->get_int64(), v->get_int64()};
  if (v->is_object()) {
    JsonFields f(*v, path);
    CountRange range;
    // Each bound may be given alone, so {"min": 2} leaves max empty.
    range.min = f.optionalInteger("min", 0, INT64_MAX);
    range.max = f.optionalInteger("max", 0, INT64_MAX);
    // Comes after the reads of every accepted key.
    f.rejectUnknown();
    if (!range.min && !range.max) throw ScenarioError(path, "must give \"min\", \"max\" or both");
    // Equal bounds pass: {"min": 5, "max": 5} is a valid range.
    if (range.min && range.max && *range.min > *range.max)
      throw ScenarioError(path, "has \"min\" above \"max\"");
    return range;
  }
  throw ScenarioError(path, "must be a count (an integer from 0) or {\"min\": n, \"max\": m}");
}

std::optional<SpanRange> ScenarioValues::span(const boost::json::value* v, const std::string& path,
                                              Micros runLength) {
  if (!v) return std::nullopt;
  if (!v->is_object())
    throw ScenarioError(path,
                        "must be {\"min\": span, \"max\": span, \"from\": time, \"to\": time}");
  JsonFields f(*v, path);
  SpanRange range;
  range.min = f.optionalDuration("min");
  range.max = f.optionalDuration("max");
  // "from" falls back to 0 when absent, while "to" stays empty.
  range.from = f.optionalDuration("from").value_or(Micros(0));
  range.to = f.optionalDuration("to");
  f.rejectUnknown();
  if (!range.min && !range.max) throw ScenarioError(path, "must give \"min\", \"max\" or both");
  if (range.min && range.max && *range.min > *range.max)
    throw ScenarioError(path, "has \"min\" above \"max\"");
  // "to" must be strictly later than "from", so equal times fail. The error names the "to" field
  // itself, not the whole object.
  if (range.to && *range.to <= range.from)
    throw ScenarioError(f.pathOf("to"), "must come after \"from\"");
  // "from" must lie strictly before the run's end, but "to" may equal it. With a runLength of 60
  // s, "from" at 60 s fails and "to" at 60 s passes.
  if (range.from >= runLength || (range.to && *range.to > runLength))
    throw ScenarioError(path, "must measure within the scenario's duration");
  return range;
}

void ScenarioValues::options(JsonFields& o, HostOptions& options) {
  // The two switches overwrite options only when present, so absent keys keep the values already
  // in options.
  if (auto v = o.optionalBool("debugMode")) options.debugMode = v;
  if (auto v = o.optionalBool("bootAutoScan")) options.bootAutoScan = v;
  if (auto n = o.optionalObject("notifications")) {
    // Unlike the switches, these four are assigned unconditionally once "notifications" is given,
    // so each takes whatever that object holds for it.
    options.scanningTitle = n->optionalString("scanningTitle");
    options.scanningMessage = n->optionalString("scanningMessage");
    options.proximityTitle = n->optionalString("proximityTitle");
    options.proximityMessage = n->optionalString("proximityMessage");
    n->rejectUnknown();
  }
}

std::optional<platform::LocationAuthorizationStatus> ScenarioValues::locationAnswer(
    const boost::json::value& v, const std::string& path) {
  // JSON null means the user never answers; any other value must be a string naming a status.
  if (v.is_null()) return std::nullopt;
  const std::string text = JsonFields::asString(v, path);
  const auto& names = locationStatusNames();
  // The status is the position of its name in locationStatusNames, cast to the enum. That list's
  // order must therefore follow the enum's values: the third name yields the value 2.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return static_cast<platform::LocationAuthorizationStatus>(i);
  }
  throw ScenarioError(path,
                      "must be null (never answers) or one of: " + JsonFields::choices(names));
}

BeaconFaults ScenarioValues::faults(JsonFields& f) {
  // The stored text is copied from this list, using the index that optionalChoice returns.
  static const std::vector<std::string_view> kCharacteristics = {"info", "rx", "tx"};
  BeaconFaults faults;
  // Each fault switch is false when absent.
  faults.neverNotifies = f.optionalBool("neverNotifies").value_or(false);
  faults.disconnectsMidExchange = f.optionalBool("disconnectsMidExchange").value_or(false);
  faults.failsToConnect = f.optionalBool("failsToConnect").value_or(false);
  faults.lacksService = f.optionalBool("lacksService").value_or(false);
  if (auto c = f.optionalChoice("lacksCharacteristic", kCharacteristics))
    faults.lacksCharacteristic = std::string(kCharacteristics[*c]);
  faults.failsWrite = f.optionalBool("failsWrite").value_or(false);
  faults.readsReturnNoValue = f.optionalBool("readsReturnNoValue").value_or(false);
  faults.notifiesWithoutValue = f.optionalBool("notifiesWithoutValue").value_or(false);
  faults.stopsAdvertisingWhileConnected =
      f.optionalBool("stopsAdvertisingWhileConnected").value_or(false);
  f.rejectUnknown();
  return faults;
}

bool ScenarioValues::requireBool(JsonFields& e, std::string_view key) {
  // require comes first, so the optional returned below is dereferenced only after the key's
  // presence has been checked.
  e.require(key);
  return *e.optionalBool(key);
}

std::size_t ScenarioValues::requireChoice(JsonFields& e, std::string_view key,
                                          const std::vector<std::string_view>& allowed) {
  // Same order as requireBool: require runs before the dereferenced choice.
  e.require(key);
  return *e.optionalChoice(key, allowed);
}

}  // namespace zem::simulator
