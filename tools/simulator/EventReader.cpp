/*
 * Turns each entry of a scenario's "events" array into a ScenarioEvent: a time from "at", a kind
 * from "do", and an action that a kind-specific branch builds from the remaining fields. Beacon
 * and user names are resolved to indexes into the scenario already read, so its beacons, users,
 * host defaults and duration must be in place before read runs. Each event's object is checked for
 * unknown fields only after its action has looked up its own fields, so every key an action asks
 * for counts as allowed. The events are then stable-sorted by time.
 */
#include "EventReader.h"

#include <algorithm>

#include "ScenarioError.h"
#include "ScenarioValues.h"

namespace zem::simulator {
namespace {

using platform::BluetoothAuthorization;
using platform::LocationAuthorizationStatus;
using platform::NotificationAuthorizationStatus;

// "all" expands to every beacon index, so a scenario with three beacons gives {0, 1, 2}. Otherwise
// each name must resolve, and repeated names are kept as given.
std::vector<std::size_t> beaconList(JsonFields& e, const Scenario& s) {
  const auto& v = e.require("beacons");
  std::vector<std::size_t> out;
  if (v.is_string() && v.get_string() == "all") {
    for (std::size_t i = 0; i < s.beacons.size(); ++i)
      out.push_back(i);
    return out;
  }
  if (!v.is_array() || v.get_array().empty())
    throw ScenarioError(e.pathOf("beacons"),
                        "must be \"all\" or a non-empty array of beacon names");
  // Errors point at the element itself, e.g. "events[4].beacons[1]" when the event's path is
  // "events[4]".
  for (std::size_t i = 0; i < v.get_array().size(); ++i) {
    const std::string path = e.pathOf("beacons", i);
    auto index = s.beaconNamed(JsonFields::asString(v.get_array()[i], path));
    if (!index) throw ScenarioError(path, "names no beacon of this scenario");
    out.push_back(*index);
  }
  return out;
}

// The text before the first colon picks the kind. "success" must have no colon at all, so
// "success:x" is rejected. "error" and "missingPermission" take an optional detail, e.g.
// "missingPermission:location" gives detail "location".
StartExpectation startExpectation(const boost::json::value& v, const std::string& path) {
  const std::string text = JsonFields::asString(v, path);
  const auto colon = text.find(':');
  const std::string kind = text.substr(0, colon);
  StartExpectation e;
  if (kind == "success" && colon == std::string::npos) {
    e.kind = StartExpectation::Kind::success;
  } else if (kind == "error") {
    e.kind = StartExpectation::Kind::error;
  } else if (kind == "missingPermission") {
    e.kind = StartExpectation::Kind::missingPermission;
  } else {
    throw ScenarioError(path,
                        "must be \"success\", \"error\", \"error:<message>\", "
                        "\"missingPermission\" or \"missingPermission:<permission>\"");
  }
  // The detail keeps everything after the first colon, further colons included.
  if (colon != std::string::npos) e.detail = text.substr(colon + 1);
  return e;
}

// Relies on read having matched `kind` against kinds() already. Fields a kind does not look up
// stay unread, and rejectUnknown reports them afterwards.
EventAction action(JsonFields& e, std::string_view kind, const Scenario& s) {
  using V = ScenarioValues;
  if (kind == "initSession") {
    InitSession a;
    if (auto user = e.optionalString("user")) {
      auto it = std::find_if(s.users.begin(), s.users.end(),
                             [&](const User& u) { return u.name == *user; });
      if (it == s.users.end())
        throw ScenarioError(e.pathOf("user"), "names no user of this scenario");
      // The user is kept as its index in s.users; with duplicate names the first match wins.
      a.user = static_cast<std::size_t>(it - s.users.begin());
    }
    a.expect = e.optionalBool("expect");
    return a;
  }
  if (kind == "startPresence") {
    StartPresence a;
    if (const auto* v = e.find("expect")) a.expect = startExpectation(*v, e.pathOf("expect"));
    return a;
  }
  if (kind == "stopPresence") return StopPresence{};
  if (kind == "logout") return Logout{};
  // A relaunch without "bootstrapOnLaunch" inherits the host's setting.
  if (kind == "relaunch")
    return Relaunch{e.optionalBool("bootstrapOnLaunch").value_or(s.host.bootstrapOnLaunch)};
  if (kind == "options") {
    SetOptions a;
    V::options(e, a.options);
    return a;
  }
  if (kind == "getValidationRecords")
    return GetValidationRecords{V::count(e.find("expect"), e.pathOf("expect"))};
  if (kind == "deleteRecords") return DeleteRecords{e.optionalBool("expect")};
  if (kind == "getMissingPermission") {
    GetMissingPermission a;
    // An explicit null is stored as an empty text, unlike an absent "expect", which leaves the
    // optional unset.
    if (const auto* v = e.find("expect"))
      a.expect = v->is_null() ? std::string() : JsonFields::asString(*v, e.pathOf("expect"));
    return a;
  }
  if (kind == "enter" || kind == "leave") return Move{kind == "enter", beaconList(e, s)};
  if (kind == "faults") {
    SetFaults a;
    a.beacons = beaconList(e, s);
    // The nested object gets its own reader and path, so errors inside it name e.g.
    // "events[2].faults.<key>".
    JsonFields f(e.require("faults"), e.pathOf("faults"));
    a.faults = V::faults(f);
    return a;
  }
  if (kind == "advertising") return SetAdvertising{beaconList(e, s), V::requireBool(e, "on")};
  if (kind == "locationAuthorization")
    return SetLocationAuthorization{static_cast<LocationAuthorizationStatus>(
        V::requireChoice(e, "status", locationStatusNames()))};
  if (kind == "managerAuthorization")
    return SetManagerAuthorization{static_cast<LocationAuthorizationStatus>(
        V::requireChoice(e, "status", locationStatusNames()))};
  if (kind == "locationAnswer")
    return SetLocationAnswer{V::locationAnswer(e.require("answer"), e.pathOf("answer"))};
  if (kind == "bluetoothPower") return SetBluetoothPower{V::requireBool(e, "on")};
  if (kind == "bluetoothAuthorization")
    return SetBluetoothAuthorization{static_cast<BluetoothAuthorization>(
        V::requireChoice(e, "status", bluetoothAuthorizationNames()))};
  if (kind == "notificationAuthorization")
    return SetNotificationAuthorization{static_cast<NotificationAuthorizationStatus>(
        V::requireChoice(e, "status", notificationStatusNames()))};
  // Every other kind ends here; only "network" can, because read accepted "do" from kinds() and
  // every other name is handled above.
  return SetNetwork{V::requireBool(e, "up")};
}

}  // namespace

// A function-local static, built once. Its order only sets the indexes requireChoice returns,
// which read maps back to the names.
const std::vector<std::string_view>& EventReader::kinds() {
  static const std::vector<std::string_view> names = {"initSession",
                                                      "startPresence",
                                                      "stopPresence",
                                                      "logout",
                                                      "relaunch",
                                                      "options",
                                                      "getValidationRecords",
                                                      "deleteRecords",
                                                      "getMissingPermission",
                                                      "enter",
                                                      "leave",
                                                      "faults",
                                                      "advertising",
                                                      "locationAuthorization",
                                                      "managerAuthorization",
                                                      "locationAnswer",
                                                      "bluetoothPower",
                                                      "bluetoothAuthorization",
                                                      "notificationAuthorization",
                                                      "network"};
  return names;
}

void EventReader::read(JsonFields& top, Scenario& s) {
  const auto* events = top.optionalArray("events");
  if (!events) return;
  for (std::size_t i = 0; i < events->size(); ++i) {
    const std::string path = top.pathOf("events", i);
    JsonFields e((*events)[i], path);
    ScenarioEvent event;
    event.path = path;
    // Comparing with s.duration needs the duration read first; an event exactly at the end is
    // accepted.
    event.at = e.requireDuration("at");
    if (event.at > s.duration)
      throw ScenarioError(e.pathOf("at"), "lies after the scenario's end (\"duration\")");
    // requireChoice yields an index into kinds(), which is turned back into the name so action can
    // branch on text.
    event.name = std::string(kinds()[ScenarioValues::requireChoice(e, "do", kinds())]);
    event.action = action(e, event.name, s);
    // The first launch takes time 0, so a relaunch must come strictly after it.
    if (std::holds_alternative<Relaunch>(event.action) && event.at.count() == 0)
      throw ScenarioError(e.pathOf("at"), "must be later than 0: the first launch begins at 0");
    // This runs after action, so that every field the kind reads is already marked read.
    e.rejectUnknown();
    s.events.push_back(std::move(event));
  }
  // A stable sort keeps file order among equal times: "enter" listed before "leave" at 10 s stays
  // first.
  std::stable_sort(s.events.begin(), s.events.end(),
                   [](const ScenarioEvent& a, const ScenarioEvent& b) { return a.at < b.at; });
}

}  // namespace zem::simulator
