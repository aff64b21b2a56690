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
  int refused = 0;  // of the rejected, those the backend refused (4xx)
  // Validated proofs of each beacon of the scenario, 0 for one never validated.
  std::map<std::string, int> validatedByBeacon;
  // Proofs sent for a beacon the phone was not in range of, and how many of them were accepted.
  int outOfRange = 0, outOfRangeAccepted = 0;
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
  // The size of the SDK's log files at the end of the run.
  std::optional<std::uintmax_t> logBytes;

  // The radio's busy time inside the region per hour spent there; nullopt when never inside.
  std::optional<Micros> radioPerHourInside() const;
  // The radio's busy time per validated proof; nullopt without one.
  std::optional<Micros> radioPerProof() const;
  // The SDK's log bytes per validated proof; nullopt without a proof or a measured log.
  std::optional<std::uintmax_t> logBytesPerProof() const;
  bool passed() const;

  // Builds the summary of `events` (in time order) of a run of `scenario`, and checks its
  // expectations.
  static RunSummary build(const Scenario& scenario, const std::vector<TimelineEvent>& events,
                          double wallSeconds);

 private:
  // Judges `proofs` by the scenario and counts them by outcome, with their latencies.
  void takeAttempts(const Scenario& scenario, std::vector<ProofAttempt> proofs);
};

}  // namespace zem::simulator
