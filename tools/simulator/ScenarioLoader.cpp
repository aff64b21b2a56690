#include "ScenarioLoader.h"

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/stream_parser.hpp>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "JsonFields.h"
#include "KeySeeds.h"
#include "ScenarioError.h"
#include "zem/ProtocolUuids.h"
#include "zem/platform/Uuid.h"

namespace zem::simulator {
namespace {

using platform::BluetoothAuthorization;
using platform::LocationAuthorizationStatus;
using platform::NotificationAuthorizationStatus;

const std::vector<std::string_view>& kLocationStatuses = locationStatusNames();
const std::vector<std::string_view>& kBluetoothAuthorizations = bluetoothAuthorizationNames();
const std::vector<std::string_view>& kNotificationStatuses = notificationStatusNames();
const std::vector<std::string_view> kPresenceStates = {
    "unknown",           "scanningNotStarted",   "scanningInProgress",
    "insideBeaconRange", "validationInProgress", "permissionError",
    "networkError"};
const std::vector<std::string_view> kScanningStates = {"unknown", "scanningNotStarted",
                                                       "scanningInProgress"};
const std::vector<std::string_view> kEventKinds = {"initSession",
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

// Text positions for a JSON syntax error: the line and column where parsing stopped.
std::string positionOf(std::string_view text, std::size_t offset) {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

boost::json::value parseJson(std::string_view text) {
  boost::json::stream_parser parser;
  boost::system::error_code ec;
  const std::size_t used = parser.write_some(text.data(), text.size(), ec);
  if (!ec) parser.finish(ec);
  if (ec) throw ScenarioError(positionOf(text, used), "not valid JSON (" + ec.message() + ")");
  return parser.release();
}

class Reader {
 public:
  explicit Reader(Scenario& s) : s_(s) {}

  void read(JsonFields& top) {
    if (auto name = top.optionalString("name")) {
      const bool plain = !name->empty() && name->size() <= 64 &&
                         name->find_first_not_of(
                             "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                             "0123456789._-") == std::string::npos &&
                         name->front() != '.';
      if (!plain)
        throw ScenarioError(
            top.pathOf("name"),
            "must be 1 to 64 letters, digits, '.', '_' or '-', not starting with '.'");
      s_.name = *name;
    }
    s_.description = top.optionalString("description").value_or("");
    if (auto seed = top.optionalInteger("seed", 0, INT64_MAX))
      s_.seed = static_cast<std::uint64_t>(*seed);
    if (const auto* v = top.find("start")) s_.start = readStart(*v, top.pathOf("start"));
    if (const auto* v = top.find("utcOffset"))
      s_.utcOffset = readOffset(*v, top.pathOf("utcOffset"));
    s_.duration = top.requireDuration("duration");
    if (s_.duration.count() <= 0)
      throw ScenarioError(top.pathOf("duration"), "must be longer than 0");
    if (s_.duration > std::chrono::hours(24 * 31))
      throw ScenarioError(top.pathOf("duration"), "must be at most 31 days");

    readUsers(top);
    if (auto host = top.optionalObject("host")) readHost(*host);
    if (auto phone = top.optionalObject("phone")) readPhone(*phone);
    readBeacons(top);
    readEvents(top);
    if (auto expect = top.optionalObject("expect")) readExpectations(*expect);
    top.rejectUnknown();
  }

 private:
  static std::chrono::system_clock::time_point readStart(const boost::json::value& v,
                                                         const std::string& path) {
    const std::string text = JsonFields::asString(v, path);
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    char z = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &sec, &z) !=
            7 ||
        z != 'Z' || text.size() != 20) {
      throw ScenarioError(path, "must be a UTC date and time such as \"2026-03-02T08:00:00Z\"");
    }
    const std::chrono::year_month_day date{std::chrono::year(y), std::chrono::month(mo),
                                           std::chrono::day(d)};
    if (!date.ok() || h > 23 || mi > 59 || sec > 59)
      throw ScenarioError(path, "is not a valid date and time");
    return std::chrono::sys_days(date) + std::chrono::hours(h) + std::chrono::minutes(mi) +
           std::chrono::seconds(sec);
  }

  static std::chrono::minutes readOffset(const boost::json::value& v, const std::string& path) {
    const std::string text = JsonFields::asString(v, path);
    int h = 0, m = 0;
    char sign = 0;
    if (text.size() != 6 || std::sscanf(text.c_str(), "%c%2d:%2d", &sign, &h, &m) != 3 ||
        (sign != '+' && sign != '-') || h > 14 || m > 59) {
      throw ScenarioError(path, "must be an offset from UTC such as \"+01:00\" or \"-05:30\"");
    }
    const auto minutes = std::chrono::minutes(h * 60 + m);
    return sign == '-' ? -minutes : minutes;
  }

  void readUsers(JsonFields& top) {
    const auto* users = top.optionalArray("users");
    if (!users || users->empty())
      throw ScenarioError(top.pathOf("users"), "must list at least one user");
    for (std::size_t i = 0; i < users->size(); ++i) {
      JsonFields u((*users)[i], top.pathOf("users", i));
      User user;
      user.name = u.requireString("name");
      user.apiKey = u.requireString("apiKey");
      user.refreshToken = u.requireString("refreshToken");
      user.registered = u.optionalBool("registered").value_or(true);
      u.rejectUnknown();
      for (const auto& other : s_.users) {
        if (other.name == user.name)
          throw ScenarioError(u.pathOf("name"), "repeats the user name \"" + user.name + "\"");
      }
      s_.users.push_back(std::move(user));
    }
  }

  static void readOptions(JsonFields& o, HostOptions& options) {
    if (auto v = o.optionalBool("debugMode")) options.debugMode = v;
    if (auto v = o.optionalBool("bootAutoScan")) options.bootAutoScan = v;
    if (auto n = o.optionalObject("notifications")) {
      options.scanningTitle = n->optionalString("scanningTitle");
      options.scanningMessage = n->optionalString("scanningMessage");
      options.proximityTitle = n->optionalString("proximityTitle");
      options.proximityMessage = n->optionalString("proximityMessage");
      n->rejectUnknown();
    }
  }

  void readHost(JsonFields& h) {
    if (auto id = h.optionalString("identifier")) s_.host.identifier = *id;
    readOptions(h, s_.host.options);
    s_.host.bootstrapOnLaunch = h.optionalBool("bootstrapOnLaunch").value_or(true);
    h.rejectUnknown();
  }

  void readPhone(JsonFields& p) {
    if (auto i = p.optionalChoice("location", kLocationStatuses))
      s_.phone.location = static_cast<LocationAuthorizationStatus>(*i);
    if (const auto* v = p.find("locationAnswer"))
      s_.phone.answer = readAnswer(*v, p.pathOf("locationAnswer"));
    if (auto i = p.optionalChoice("bluetoothAuthorization", kBluetoothAuthorizations))
      s_.phone.bluetoothAuthorization = static_cast<BluetoothAuthorization>(*i);
    if (auto on = p.optionalBool("bluetoothOn")) s_.phone.bluetoothOn = *on;
    if (auto i = p.optionalChoice("notifications", kNotificationStatuses))
      s_.phone.notifications = static_cast<NotificationAuthorizationStatus>(*i);
    if (auto up = p.optionalBool("network")) s_.phone.network = *up;
    if (auto r = p.optionalBool("rangingAvailable")) s_.phone.rangingAvailable = *r;
    p.rejectUnknown();
  }

  static std::optional<LocationAuthorizationStatus> readAnswer(const boost::json::value& v,
                                                               const std::string& path) {
    if (v.is_null()) return std::nullopt;
    const std::string text = JsonFields::asString(v, path);
    for (std::size_t i = 0; i < kLocationStatuses.size(); ++i) {
      if (kLocationStatuses[i] == text) return static_cast<LocationAuthorizationStatus>(i);
    }
    throw ScenarioError(
        path, "must be null (never answers) or one of: " + JsonFields::choices(kLocationStatuses));
  }

  static BeaconFaults readFaults(JsonFields& f) {
    BeaconFaults faults;
    faults.neverNotifies = f.optionalBool("neverNotifies").value_or(false);
    faults.disconnectsMidExchange = f.optionalBool("disconnectsMidExchange").value_or(false);
    faults.failsToConnect = f.optionalBool("failsToConnect").value_or(false);
    faults.lacksService = f.optionalBool("lacksService").value_or(false);
    if (auto c = f.optionalChoice("lacksCharacteristic", {"info", "rx", "tx"}))
      faults.lacksCharacteristic =
          std::string(std::vector<std::string_view>{"info", "rx", "tx"}[*c]);
    faults.failsWrite = f.optionalBool("failsWrite").value_or(false);
    faults.readsReturnNoValue = f.optionalBool("readsReturnNoValue").value_or(false);
    faults.notifiesWithoutValue = f.optionalBool("notifiesWithoutValue").value_or(false);
    faults.stopsAdvertisingWhileConnected =
        f.optionalBool("stopsAdvertisingWhileConnected").value_or(false);
    f.rejectUnknown();
    return faults;
  }

  void readBeacons(JsonFields& top) {
    const auto* beacons = top.optionalArray("beacons");
    if (!beacons) return;
    for (std::size_t i = 0; i < beacons->size(); ++i) {
      const std::string path = top.pathOf("beacons", i);
      JsonFields b((*beacons)[i], path);
      BeaconSpec spec;
      spec.name = b.requireString("name");
      if (spec.name.empty() || spec.name == "all")
        throw ScenarioError(b.pathOf("name"), "must be a non-empty text other than \"all\"");
      const std::string uuidText =
          b.optionalString("uuid").value_or(std::string(protocol::kProximityUuid));
      auto uuid = platform::Uuid::parse(uuidText);
      if (!uuid)
        throw ScenarioError(b.pathOf("uuid"),
                            "must be a UUID such as 2C1CB000-FD03-4B10-A8F9-325096B39F47");
      spec.uuid = uuid->text();
      spec.major = static_cast<std::uint16_t>(b.optionalInteger("major", 0, 65535).value_or(1));
      spec.minor = static_cast<std::uint16_t>(b.optionalInteger("minor", 0, 65535).value_or(1));
      std::optional<KeySeed> seed;
      if (auto hex = b.optionalString("keySeed")) {
        seed = parseKeySeed(*hex);
        if (!seed) throw ScenarioError(b.pathOf("keySeed"), "must be 64 hexadecimal digits");
      }
      spec.accuracy = b.optionalNumber("accuracy", 0, 1000).value_or(spec.accuracy);
      spec.rssi = static_cast<int>(b.optionalInteger("rssi", -127, 0).value_or(spec.rssi));
      spec.rssiJitter = static_cast<int>(b.optionalInteger("rssiJitter", 0, 60).value_or(0));
      spec.inRange = b.optionalBool("inRange").value_or(false);
      if (auto l = b.optionalObject("latencies")) readLatencies(*l, spec.latencies);
      if (auto f = b.optionalObject("faults")) spec.faults = readFaults(*f);
      if (auto d = b.optionalObject("dropouts")) {
        Dropouts dropouts{d->requireDuration("every"), d->requireDuration("length")};
        if (dropouts.length.count() <= 0 || dropouts.length >= dropouts.every)
          throw ScenarioError(d->pathOf("length"),
                              "must be longer than 0 and shorter than \"every\"");
        d->rejectUnknown();
        spec.dropouts = dropouts;
      }
      spec.registered = b.optionalBool("registered").value_or(true);
      if (const auto* events = b.optionalArray("events")) {
        for (std::size_t e = 0; e < events->size(); ++e)
          spec.events.push_back(JsonFields::asString((*events)[e], b.pathOf("events", e)));
      } else {
        spec.events.emplace_back(ScenarioLoader::kDefaultEventId);
      }
      const auto count = b.optionalInteger("count", 1, 1000).value_or(1);
      b.rejectUnknown();

      for (std::int64_t copy = 0; copy < count; ++copy) {
        BeaconSpec one = spec;
        if (count > 1) {
          one.name = spec.name + std::to_string(copy + 1);
          if (spec.minor + copy > 65535)
            throw ScenarioError(b.pathOf("count"), "runs the minor past 65535");
          one.minor = static_cast<std::uint16_t>(spec.minor + copy);
        }
        one.keySeed = seed ? *seed : deriveKeySeed(s_.seed, one.name);
        if (auto other = s_.beaconNamed(one.name))
          throw ScenarioError(b.pathOf("name"), "repeats the beacon name \"" + one.name + "\"");
        for (const auto& other : s_.beacons) {
          if (other.uuid == one.uuid && other.major == one.major && other.minor == one.minor)
            throw ScenarioError(path, "has the identity of beacon \"" + other.name +
                                          "\" (same uuid, major and minor)");
        }
        s_.beacons.push_back(std::move(one));
      }
    }
  }

  static void readLatencies(JsonFields& l, BeaconLatencies& latencies) {
    auto read = [&](std::string_view key, Micros& field) {
      if (auto d = l.optionalDuration(key)) field = *d;
    };
    read("advertising", latencies.advertising);
    read("connection", latencies.connection);
    read("discovery", latencies.discovery);
    read("read", latencies.read);
    read("write", latencies.write);
    read("notification", latencies.notification);
    read("signing", latencies.signing);
    l.rejectUnknown();
  }

  std::vector<std::size_t> readBeaconList(JsonFields& e) {
    const auto& v = e.require("beacons");
    std::vector<std::size_t> out;
    if (v.is_string() && v.get_string() == "all") {
      for (std::size_t i = 0; i < s_.beacons.size(); ++i)
        out.push_back(i);
      return out;
    }
    if (!v.is_array() || v.get_array().empty())
      throw ScenarioError(e.pathOf("beacons"),
                          "must be \"all\" or a non-empty array of beacon names");
    for (std::size_t i = 0; i < v.get_array().size(); ++i) {
      const std::string path = e.pathOf("beacons", i);
      const std::string name = JsonFields::asString(v.get_array()[i], path);
      auto index = s_.beaconNamed(name);
      if (!index) throw ScenarioError(path, "names no beacon of this scenario");
      out.push_back(*index);
    }
    return out;
  }

  static std::optional<CountRange> readCount(const boost::json::value* v, const std::string& path) {
    if (!v) return std::nullopt;
    if (v->is_int64() && v->get_int64() >= 0) return CountRange{v->get_int64(), v->get_int64()};
    if (v->is_object()) {
      JsonFields f(*v, path);
      CountRange range;
      range.min = f.optionalInteger("min", 0, INT64_MAX);
      range.max = f.optionalInteger("max", 0, INT64_MAX);
      f.rejectUnknown();
      if (!range.min && !range.max) throw ScenarioError(path, "must give \"min\", \"max\" or both");
      if (range.min && range.max && *range.min > *range.max)
        throw ScenarioError(path, "has \"min\" above \"max\"");
      return range;
    }
    throw ScenarioError(path, "must be a count (an integer from 0) or {\"min\": n, \"max\": m}");
  }

  static StartExpectation readStartExpectation(const boost::json::value& v,
                                               const std::string& path) {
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
    if (colon != std::string::npos) e.detail = text.substr(colon + 1);
    return e;
  }

  EventAction readAction(JsonFields& e, std::string_view kind) {
    if (kind == "initSession") {
      InitSession a;
      if (auto user = e.optionalString("user")) {
        auto it = std::find_if(s_.users.begin(), s_.users.end(),
                               [&](const User& u) { return u.name == *user; });
        if (it == s_.users.end())
          throw ScenarioError(e.pathOf("user"), "names no user of this scenario");
        a.user = static_cast<std::size_t>(it - s_.users.begin());
      }
      a.expect = e.optionalBool("expect");
      return a;
    }
    if (kind == "startPresence") {
      StartPresence a;
      if (const auto* v = e.find("expect")) a.expect = readStartExpectation(*v, e.pathOf("expect"));
      return a;
    }
    if (kind == "stopPresence") return StopPresence{};
    if (kind == "logout") return Logout{};
    if (kind == "relaunch")
      return Relaunch{e.optionalBool("bootstrapOnLaunch").value_or(s_.host.bootstrapOnLaunch)};
    if (kind == "options") {
      SetOptions a;
      readOptions(e, a.options);
      return a;
    }
    if (kind == "getValidationRecords")
      return GetValidationRecords{readCount(e.find("expect"), e.pathOf("expect"))};
    if (kind == "deleteRecords") return DeleteRecords{e.optionalBool("expect")};
    if (kind == "getMissingPermission") {
      GetMissingPermission a;
      if (const auto* v = e.find("expect"))
        a.expect = v->is_null() ? std::string() : JsonFields::asString(*v, e.pathOf("expect"));
      return a;
    }
    if (kind == "enter" || kind == "leave") return Move{kind == "enter", readBeaconList(e)};
    if (kind == "faults") {
      SetFaults a;
      a.beacons = readBeaconList(e);
      JsonFields f(e.require("faults"), e.pathOf("faults"));
      a.faults = readFaults(f);
      return a;
    }
    if (kind == "advertising") return SetAdvertising{readBeaconList(e), requireBool(e, "on")};
    if (kind == "locationAuthorization")
      return SetLocationAuthorization{
          static_cast<LocationAuthorizationStatus>(requireChoice(e, "status", kLocationStatuses))};
    if (kind == "managerAuthorization")
      return SetManagerAuthorization{
          static_cast<LocationAuthorizationStatus>(requireChoice(e, "status", kLocationStatuses))};
    if (kind == "locationAnswer")
      return SetLocationAnswer{readAnswer(e.require("answer"), e.pathOf("answer"))};
    if (kind == "bluetoothPower") return SetBluetoothPower{requireBool(e, "on")};
    if (kind == "bluetoothAuthorization")
      return SetBluetoothAuthorization{static_cast<BluetoothAuthorization>(
          requireChoice(e, "status", kBluetoothAuthorizations))};
    if (kind == "notificationAuthorization")
      return SetNotificationAuthorization{static_cast<NotificationAuthorizationStatus>(
          requireChoice(e, "status", kNotificationStatuses))};
    return SetNetwork{requireBool(e, "up")};
  }

  static bool requireBool(JsonFields& e, std::string_view key) {
    e.require(key);
    return *e.optionalBool(key);
  }

  static std::size_t requireChoice(JsonFields& e, std::string_view key,
                                   const std::vector<std::string_view>& allowed) {
    e.require(key);
    return *e.optionalChoice(key, allowed);
  }

  void readEvents(JsonFields& top) {
    const auto* events = top.optionalArray("events");
    if (!events) return;
    for (std::size_t i = 0; i < events->size(); ++i) {
      const std::string path = top.pathOf("events", i);
      JsonFields e((*events)[i], path);
      ScenarioEvent event;
      event.path = path;
      event.at = e.requireDuration("at");
      if (event.at > s_.duration)
        throw ScenarioError(e.pathOf("at"), "lies after the scenario's end (\"duration\")");
      e.require("do");
      event.name = std::string(kEventKinds[*e.optionalChoice("do", kEventKinds)]);
      event.action = readAction(e, event.name);
      if (std::holds_alternative<Relaunch>(event.action) && event.at.count() == 0)
        throw ScenarioError(e.pathOf("at"), "must be later than 0: the first launch begins at 0");
      e.rejectUnknown();
      s_.events.push_back(std::move(event));
    }
    std::stable_sort(s_.events.begin(), s_.events.end(),
                     [](const ScenarioEvent& a, const ScenarioEvent& b) { return a.at < b.at; });
  }

  void readExpectations(JsonFields& x) {
    auto& ex = s_.expect;
    ex.proofsValidated = readCount(x.find("proofsValidated"), x.pathOf("proofsValidated"));
    ex.proofsFailed = readCount(x.find("proofsFailed"), x.pathOf("proofsFailed"));
    ex.recordsStored = readCount(x.find("recordsStored"), x.pathOf("recordsStored"));
    ex.regionEntries = readCount(x.find("regionEntries"), x.pathOf("regionEntries"));
    ex.regionExits = readCount(x.find("regionExits"), x.pathOf("regionExits"));
    if (const auto* ids = x.optionalArray("recordIds")) {
      ex.recordIds.emplace();
      for (std::size_t i = 0; i < ids->size(); ++i)
        ex.recordIds->push_back(JsonFields::asString((*ids)[i], x.pathOf("recordIds", i)));
    }
    if (auto i = x.optionalChoice("finalPresenceState", kPresenceStates))
      ex.finalPresenceState = static_cast<ZemPresenceState>(*i);
    if (auto i = x.optionalChoice("finalScanningState", kScanningStates))
      ex.finalScanningState = static_cast<ZemScanningState>(*i);
    ex.noSecretInOutput = x.optionalBool("noSecretInOutput").value_or(true);
    ex.quietAfterStop = x.optionalBool("quietAfterStop").value_or(false);
    x.rejectUnknown();
  }

  Scenario& s_;
};

}  // namespace

Scenario ScenarioLoader::parse(std::string_view json, std::string fallbackName) {
  const boost::json::value root = parseJson(json);
  Scenario scenario;
  // The name becomes a directory name: keep it plain.
  for (auto& c : fallbackName) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') c = '_';
  }
  scenario.name = fallbackName.empty() ? std::string("scenario") : std::move(fallbackName);
  scenario.start = std::chrono::sys_days(std::chrono::year(2026) / std::chrono::March / 2) +
                   std::chrono::hours(8);
  JsonFields top(root, "");
  Reader(scenario).read(top);
  return scenario;
}

Scenario ScenarioLoader::load(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw ScenarioError(file.string(), "cannot be read");
  std::stringstream text;
  text << in.rdbuf();
  return parse(text.str(), file.stem().string());
}

}  // namespace zem::simulator
