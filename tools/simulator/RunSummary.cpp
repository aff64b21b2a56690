/*
 * Builds the RunSummary from the event list in one pass. Each event goes to a ProofAssembler and
 * also updates counters, final states, and the interval sets for ranging, scans, connections and
 * region presence. Activity still open is closed at each launch end and at the scenario's end, and
 * radio time combines the three activity sets. Proof attempts are then judged against ProofTruth
 * for outcome counts and latencies, round trips give a median and a maximum, and ExpectationCheck
 * runs last on the finished summary.
 */
#include "RunSummary.h"

#include <algorithm>
#include <cstdlib>

#include "ExpectationCheck.h"
#include "ProofTruth.h"

namespace zem::simulator {
namespace {
using Kind = TimelineEvent::Kind;

// Names a log line's beacon key, "BeaconKey(uuid: U, major: M, minor: N)", by the scenario.
std::string resolveKey(const Scenario& scenario, std::string_view key) {
  // strtol stops at the first non-digit: "major: 12, minor: 3)" gives 12 for "major: ".
  auto number = [&](std::string_view label) -> std::optional<long> {
    const auto at = key.find(label);
    if (at == std::string_view::npos) return std::nullopt;
    return std::strtol(std::string(key.substr(at + label.size())).c_str(), nullptr, 10);
  };
  const auto major = number("major: "), minor = number("minor: ");
  for (const auto& b : scenario.beacons) {
    // The first beacon whose major and minor match and whose uuid appears in the key text wins; if
    // none matches, the key text itself is returned.
    if (major && minor && b.major == *major && b.minor == *minor &&
        key.find(b.uuid) != std::string_view::npos)
      return b.name;
  }
  return std::string(key);
}

// Tracks the open intervals of one kind of radio activity.
struct OpenSince {
  std::optional<Micros> since;
  void begin(Micros at) {
    // A repeated begin keeps the earliest start.
    if (!since) since = at;
  }
  // An end with nothing open adds no interval.
  void end(Micros at, IntervalSet& into) {
    if (since) into.add(*since, at);
    since.reset();
  }
};

}  // namespace

// Radio time while inside, scaled to one hour: 90 s of radio in 30 min inside gives 9e7 / 0.5 =
// 1.8e8 µs, or 3 min per hour.
std::optional<Micros> RunSummary::radioPerHourInside() const {
  const Micros insideTime = inside.total();
  if (insideTime.count() <= 0) return std::nullopt;
  const double perHour = static_cast<double>(radio.overlap(inside).count()) /
                         (static_cast<double>(insideTime.count()) / 3.6e9);
  return Micros(static_cast<std::int64_t>(perHour));
}

std::optional<Micros> RunSummary::radioPerProof() const {
  if (validated == 0) return std::nullopt;
  // Divides all radio time of the run, not only the time spent inside, with integer division.
  return Micros(radio.total().count() / validated);
}

std::optional<std::uintmax_t> RunSummary::logBytesPerProof() const {
  // Empty when the log size was never measured.
  if (validated == 0 || !logBytes) return std::nullopt;
  return *logBytes / static_cast<std::uintmax_t>(validated);
}

void RunSummary::takeAttempts(const Scenario& scenario, std::vector<ProofAttempt> proofs) {
  const ProofTruth truth(scenario);
  // Every beacon starts at 0, so beacons never validated still appear; validations for other names
  // are not counted per beacon.
  for (const auto& b : scenario.beacons)
    validatedByBeacon[b.name] = 0;
  std::vector<Micros> latencies;
  for (auto& a : proofs) {
    truth.judge(a);
    const bool accepted = a.outcome == ProofAttempt::Outcome::validated;
    if (accepted) {
      latencies.push_back(a.latency());
      if (auto it = validatedByBeacon.find(a.beacon); it != validatedByBeacon.end()) ++it->second;
    }
    validated += accepted ? 1 : 0;
    rejected += a.outcome == ProofAttempt::Outcome::rejected ? 1 : 0;
    failed += a.outcome == ProofAttempt::Outcome::failed ? 1 : 0;
    cancelled += a.outcome == ProofAttempt::Outcome::cancelled ? 1 : 0;
    refused += a.refused() ? 1 : 0;
    // Attempts whose range is unknown are not counted as out of range.
    if (a.inRange && !*a.inRange) {
      ++outOfRange;
      outOfRangeAccepted += accepted ? 1 : 0;
    }
  }
  attempts = std::move(proofs);
  if (latencies.empty()) return;
  std::sort(latencies.begin(), latencies.end());
  latencyMin = latencies.front();
  latencyMax = latencies.back();
  // For an even count this takes the upper middle value: with 4 latencies, index 2.
  latencyMedian = latencies[latencies.size() / 2];
}

bool RunSummary::passed() const {
  return std::all_of(expectations.begin(), expectations.end(),
                     [](const ExpectationResult& r) { return r.passed; });
}

RunSummary RunSummary::build(const Scenario& scenario, const std::vector<TimelineEvent>& events,
                             double wallSeconds) {
  RunSummary s;
  s.scenario = scenario.name;
  s.duration = scenario.duration;
  s.wallSeconds = wallSeconds;

  std::vector<Micros> roundTrips;
  ProofAssembler proofs([&scenario](std::string_view key) { return resolveKey(scenario, key); });
  OpenSince ranging, scan, insideRegion;
  // emplace keeps the first start if a device connects again before it ends.
  std::map<std::string, Micros> connecting;  // by device
  bool stopped = false;                      // presence stopped by the host, not yet restarted

  auto endAll = [&](Micros at) {
    ranging.end(at, s.ranging);
    scan.end(at, s.scans);
    insideRegion.end(at, s.inside);
    for (const auto& [device, since] : connecting)
      s.connections.add(since, at);
    connecting.clear();
  };
  auto noteActivity = [&](const TimelineEvent& e, const std::string& what) {
    if (stopped) s.activityAfterStop.push_back(formatClock(e.at) + " " + what);
  };

  for (const auto& e : events) {
    // The assembler sees every event before the switch below.
    proofs.feed(e);
    switch (e.kind) {
      case Kind::launch:
        ++s.launches;
        // Final states are reset on each launch, so they describe the last launch only.
        s.finalPresence = s.finalScanning = "unknown";
        stopped = false;
        break;
      case Kind::launchEnded:
        endAll(e.at);
        break;
      case Kind::hostCall:
        if (e.name == "startPresence") stopped = false;
        break;
      case Kind::hostResult:
        if (e.name == "stopPresence" || e.name == "logout") stopped = true;
        if (!e.detail.empty())
          s.expectations.push_back({e.ref + " " + e.name, e.detail, e.text, e.ok});
        break;
      case Kind::presence:
        s.finalPresence = e.text;
        break;
      case Kind::scanning:
        s.finalScanning = e.text;
        break;
      case Kind::notificationShown:
        ++s.notificationsShown;
        break;
      case Kind::notificationDropped:
        ++s.notificationsDropped;
        break;
      case Kind::notificationRemoved:
        ++s.notificationsRemoved;
        break;
      case Kind::regionEntered:
      case Kind::regionInside:
        // An entry counts only when not already inside, so regionInside after regionEntered is not
        // counted twice.
        if (!insideRegion.since) ++s.regionEntries;
        insideRegion.begin(e.at);
        break;
      case Kind::regionExited:
      case Kind::regionOutside:
        if (insideRegion.since) ++s.regionExits;
        insideRegion.end(e.at, s.inside);
        break;
      case Kind::monitoringStopped:
        insideRegion.end(e.at, s.inside);
        break;
      case Kind::rangingStarted:
        noteActivity(e, "ranging started");
        ranging.begin(e.at);
        break;
      case Kind::rangingStopped:
        ranging.end(e.at, s.ranging);
        break;
      case Kind::scanStarted:
        noteActivity(e, "GATT scan started");
        scan.begin(e.at);
        break;
      case Kind::scanStopped:
        scan.end(e.at, s.scans);
        break;
      case Kind::connectStarted:
        noteActivity(e, "connection to " + e.name);
        connecting.emplace(e.name, e.at);
        break;
      case Kind::disconnected:
      case Kind::connectFailed:
        if (auto it = connecting.find(e.name); it != connecting.end()) {
          s.connections.add(it->second, e.at);
          connecting.erase(it);
        }
        break;
      case Kind::requestSent:
        noteActivity(e, e.name + " request");
        ++s.requests[e.name];
        break;
      case Kind::requestAnswered:
        if (e.number < 200 || e.number > 299) ++s.requestFailures[e.name];
        // The detail holds the round trip as integer text.
        if (!e.detail.empty()) roundTrips.emplace_back(std::strtoll(e.detail.c_str(), nullptr, 10));
        break;
      case Kind::sdkError:
        // SDK errors named "notice" are not counted.
        if (e.name != "notice") ++s.sdkErrors;
        break;
      case Kind::secretFound:
        s.secretFindings.push_back(e.text);
        break;
      case Kind::finalRecords:
        s.recordsStored = e.number;
        s.recordIds.clear();
        // Splits the ids on commas: "a,b" gives "a" and "b", and empty text gives none.
        for (std::size_t from = 0; from < e.text.size();) {
          auto comma = e.text.find(',', from);
          if (comma == std::string::npos) comma = e.text.size();
          s.recordIds.push_back(e.text.substr(from, comma - from));
          from = comma + 1;
        }
        break;
      default:
        break;
    }
  }
  // Activity and any exchange still open at the end close at the scenario's duration.
  endAll(scenario.duration);
  proofs.finish(scenario.duration);

  s.radio.add(s.ranging);
  s.radio.add(s.scans);
  s.radio.add(s.connections);

  s.takeAttempts(scenario, proofs.attempts());

  if (!roundTrips.empty()) {
    std::sort(roundTrips.begin(), roundTrips.end());
    s.roundTripMedian = roundTrips[roundTrips.size() / 2];
    s.roundTripMax = roundTrips.back();
  }

  // Runs last, because the expectations read the finished summary.
  ExpectationCheck::check(scenario.expect, s);
  return s;
}

}  // namespace zem::simulator
