#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "IntervalSet.h"
#include "ProofAssembler.h"
#include "Scenario.h"
#include "TimelineEvent.h"

namespace zem::simulator {

// One expectation of the scenario and how the run met it.
struct ExpectationResult {
  std::string what;      // e.g. "proofsValidated", or "events[4] startPresence"
  std::string expected;  // e.g. "at least 10"
  std::string actual;
  bool passed = false;
};

// What a run amounted to: proofs, presence, the radio's busy time, records, requests, leaks,
// and the scenario's expectations.
struct RunSummary {
  std::string scenario;
  Micros duration{0};
  double wallSeconds = 0;
  int launches = 0;

  std::vector<ProofAttempt> attempts;
  int validated = 0, rejected = 0, failed = 0, cancelled = 0;
  std::optional<Micros> latencyMin, latencyMedian, latencyMax;

  IntervalSet ranging, scans, connections, radio, inside;
  int regionEntries = 0, regionExits = 0;

  std::string finalPresence = "unknown";  // as the listener last heard it in the final launch
  std::string finalScanning = "unknown";
  std::optional<std::int64_t> recordsStored;
  std::vector<std::string> recordIds;

  int notificationsShown = 0, notificationsDropped = 0, notificationsRemoved = 0;
  std::map<std::string, int> requests, requestFailures;  // by endpoint
  // Round trips to the backend in real time (virtual time stands still while one is in flight).
  std::optional<Micros> roundTripMedian, roundTripMax;
  int sdkErrors = 0;
  std::vector<std::string> secretFindings;
  std::vector<std::string> activityAfterStop;  // what started while presence was stopped

  std::vector<ExpectationResult> expectations;

  // Measured by the run's director: the largest resident set of an application process and of
  // the simulator itself, in kilobytes; and where the run's files are, by what they hold.
  long appPeakKb = 0;
  long simulatorPeakKb = 0;
  // Processor time (user and system) of the application's processes and of the simulator with
  // the embedded backend emulator.
  double appCpuSeconds = 0;
  double simulatorCpuSeconds = 0;
  std::map<std::string, std::string> files;

  // The radio's busy time inside the region per hour spent there; nullopt when never inside.
  std::optional<Micros> radioPerHourInside() const;
  // The radio's busy time per validated proof; nullopt without one.
  std::optional<Micros> radioPerProof() const;
  bool passed() const;

  // Builds the summary of `events` (in time order) of a run of `scenario`, and checks its
  // expectations.
  static RunSummary build(const Scenario& scenario, const std::vector<TimelineEvent>& events,
                          double wallSeconds);
};

}  // namespace zem::simulator
