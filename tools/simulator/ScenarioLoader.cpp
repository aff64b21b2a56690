/*
 * Turns a scenario's JSON text into a Scenario, throwing a ScenarioError that names the JSON path
 * and the broken rule. parseJson parses the whole text and reports a syntax error as a line and a
 * column. Reader then walks the top-level object in a fixed order, filling each section and
 * handing beacons to BeaconReader and events to EventReader. Each section calls rejectUnknown
 * after every key it accepts has been looked up. load reads a file and passes its stem to parse,
 * which cleans that name and sets the defaults that the file may override.
 */
#include "ScenarioLoader.h"

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/stream_parser.hpp>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "BeaconReader.h"
#include "EventReader.h"
#include "JsonFields.h"
#include "ScenarioError.h"
#include "ScenarioValues.h"

namespace zem::simulator {
namespace {

using platform::BluetoothAuthorization;
using platform::LocationAuthorizationStatus;
using platform::NotificationAuthorizationStatus;

// The index of the chosen name is cast to ZemPresenceState, so this order must follow the enum's
// raw values.
const std::vector<std::string_view> kPresenceStates = {
    "unknown",           "scanningNotStarted",   "scanningInProgress",
    "insideBeaconRange", "validationInProgress", "permissionError",
    "networkError"};
// Cast the same way to ZemScanningState, so these names match that enum's first values.
const std::vector<std::string_view> kScanningStates = {"unknown", "scanningNotStarted",
                                                       "scanningInProgress"};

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
  // On an error, `used` is where the parser stopped. finish reports input that ends too soon, such
  // as an unclosed object, and that error's position is then the end of the text.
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
      // "run-1.b" passes the check, but ".run", an empty name and a 65-character name are all
      // refused.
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
    // The seed is limited to the range 0 to INT64_MAX before it is cast, so no negative value can
    // wrap to a large unsigned seed.
    if (auto seed = top.optionalInteger("seed", 0, INT64_MAX))
      s_.seed = static_cast<std::uint64_t>(*seed);
    if (const auto* v = top.find("start")) s_.start = readStart(*v, top.pathOf("start"));
    if (const auto* v = top.find("utcOffset"))
      s_.utcOffset = readOffset(*v, top.pathOf("utcOffset"));
    s_.duration = top.requireDuration("duration");
    if (s_.duration.count() <= 0)
      throw ScenarioError(top.pathOf("duration"), "must be longer than 0");
    // The limit of 24 * 31 hours comes to 744 hours.
    if (s_.duration > std::chrono::hours(24 * 31))
      throw ScenarioError(top.pathOf("duration"), "must be at most 31 days");

    readUsers(top);
    if (auto host = top.optionalObject("host")) readHost(*host);
    if (auto phone = top.optionalObject("phone")) readPhone(*phone);
    BeaconReader::read(top, s_);
    EventReader::read(top, s_);
    if (auto expect = top.optionalObject("expect")) readExpectations(*expect);
    top.rejectUnknown();
  }

 private:
  static std::chrono::system_clock::time_point readStart(const boost::json::value& v,
                                                         const std::string& path) {
    const std::string text = JsonFields::asString(v, path);
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    char z = 0;
    // All seven fields must convert and the text must end in 'Z'. The length of exactly 20 refuses
    // shortened forms, such as a one-digit month, which the field widths alone would let through.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &sec, &z) !=
            7 ||
        z != 'Z' || text.size() != 20) {
      throw ScenarioError(path, "must be a UTC date and time such as \"2026-03-02T08:00:00Z\"");
    }
    const std::chrono::year_month_day date{std::chrono::year(y), std::chrono::month(mo),
                                           std::chrono::day(d)};
    // date.ok() refuses days that do not exist in their month, such as February 30. Seconds stop
    // at 59.
    if (!date.ok() || h > 23 || mi > 59 || sec > 59)
      throw ScenarioError(path, "is not a valid date and time");
    // The clocks count nanoseconds in 64 bits, which reach from 1677 to 2262 only.
    if (y < 1970 || y > 2200) throw ScenarioError(path, "must lie between the years 1970 and 2200");
    // Midnight of the date plus the time of day, read as UTC.
    return std::chrono::sys_days(date) + std::chrono::hours(h) + std::chrono::minutes(mi) +
           std::chrono::seconds(sec);
  }

  static std::chrono::minutes readOffset(const boost::json::value& v, const std::string& path) {
    const std::string text = JsonFields::asString(v, path);
    int h = 0, m = 0;
    char sign = 0;
    // Only the six-character form with a sign, such as "+HH:MM", is accepted. Hours may go up to
    // 14.
    if (text.size() != 6 || std::sscanf(text.c_str(), "%c%2d:%2d", &sign, &h, &m) != 3 ||
        (sign != '+' && sign != '-') || h > 14 || m > 59) {
      throw ScenarioError(path, "must be an offset from UTC such as \"+01:00\" or \"-05:30\"");
    }
    const auto minutes = std::chrono::minutes(h * 60 + m);
    // The sign applies to the whole offset, so "-05:30" gives 5 * 60 + 30 = 330 minutes, negated
    // to -330.
    return sign == '-' ? -minutes : minutes;
  }

  void readUsers(JsonFields& top) {
    const auto* users = top.optionalArray("users");
    // A missing "users" key and an empty list are refused alike.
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
      // Each name is compared with the users already read, so the error points at the later of the
      // two repeated names.
      for (const auto& other : s_.users) {
        if (other.name == user.name)
          throw ScenarioError(u.pathOf("name"), "repeats the user name \"" + user.name + "\"");
      }
      s_.users.push_back(std::move(user));
    }
  }

  void readHost(JsonFields& h) {
    if (auto id = h.optionalString("identifier")) s_.host.identifier = *id;
    ScenarioValues::options(h, s_.host.options);
    // When the key is absent, this resets to true rather than keeping the earlier value.
    s_.host.bootstrapOnLaunch = h.optionalBool("bootstrapOnLaunch").value_or(true);
    h.rejectUnknown();
  }

  void readPhone(JsonFields& p) {
    // Each key that is absent keeps the Phone default.
    if (auto i = p.optionalChoice("location", locationStatusNames()))
      s_.phone.location = static_cast<LocationAuthorizationStatus>(*i);
    // The value is read through find, so the presence of the key, not its value, decides whether
    // the default answer is replaced.
    if (const auto* v = p.find("locationAnswer"))
      s_.phone.answer = ScenarioValues::locationAnswer(*v, p.pathOf("locationAnswer"));
    if (auto i = p.optionalChoice("bluetoothAuthorization", bluetoothAuthorizationNames()))
      s_.phone.bluetoothAuthorization = static_cast<BluetoothAuthorization>(*i);
    if (auto on = p.optionalBool("bluetoothOn")) s_.phone.bluetoothOn = *on;
    if (auto i = p.optionalChoice("notifications", notificationStatusNames()))
      s_.phone.notifications = static_cast<NotificationAuthorizationStatus>(*i);
    if (auto up = p.optionalBool("network")) s_.phone.network = *up;
    if (auto r = p.optionalBool("rangingAvailable")) s_.phone.rangingAvailable = *r;
    p.rejectUnknown();
  }

  void readExpectations(JsonFields& x) {
    auto& ex = s_.expect;
    using Count = std::optional<CountRange> Expectations::*;
    // A table of member pointers lets all eight count keys be read the same way.
    // ScenarioValues::count is given the lookup result even when the key is absent.
    const std::pair<std::string_view, Count> counts[] = {
        {"proofsValidated", &Expectations::proofsValidated},
        {"proofsFailed", &Expectations::proofsFailed},
        {"proofsPerBeacon", &Expectations::proofsPerBeacon},
        {"refusedProofs", &Expectations::refusedProofs},
        {"proofsOutOfRange", &Expectations::proofsOutOfRange},
        {"recordsStored", &Expectations::recordsStored},
        {"regionEntries", &Expectations::regionEntries},
        {"regionExits", &Expectations::regionExits}};
    for (const auto& [key, field] : counts)
      ex.*field = ScenarioValues::count(x.find(key), x.pathOf(key));
    // The span is read against the run's duration, which read() has already set before it calls
    // this.
    ex.gattScanTime =
        ScenarioValues::span(x.find("gattScanTime"), x.pathOf("gattScanTime"), s_.duration);
    if (const auto* ids = x.optionalArray("recordIds")) {
      // A "recordIds" list that is present but empty still gives an engaged, empty list, which is
      // distinct from an absent key.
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
  // A fixed default start time, which the file's "start" key replaces when it is given.
  scenario.start = std::chrono::sys_days(std::chrono::year(2026) / std::chrono::March / 2) +
                   std::chrono::hours(8);
  JsonFields top(root, "");
  Reader(scenario).read(top);
  return scenario;
}

Scenario ScenarioLoader::load(const std::filesystem::path& file) {
  // Binary mode reads the bytes unchanged, so the offsets that positionOf counts match the file's
  // own characters.
  std::ifstream in(file, std::ios::binary);
  if (!in) throw ScenarioError(file.string(), "cannot be read");
  std::stringstream text;
  text << in.rdbuf();
  // The stem drops the directory and the extension, so "walk.json" yields the fallback name
  // "walk".
  return parse(text.str(), file.stem().string());
}

}  // namespace zem::simulator
