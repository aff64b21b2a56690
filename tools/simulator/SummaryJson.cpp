/*
 * Builds the --json summary as one boost::json object and serializes it on a single line ending in
 * a newline. A helper fills each nested section: proofs with its attempts, radio, requests and
 * expectations. Durations become milliseconds as doubles. Empty optionals become JSON null rather
 * than being left out, so every key set in render is always present. Inside an attempt, "reason",
 * "events", "status" and "keyHolders" appear only under their conditions.
 */
#include "SummaryJson.h"

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

namespace zem::simulator {
namespace {

double ms(Micros d) {
  // Divides the Micros tick count by 1000 as a double, so 1500 ticks become 1.5.
  return static_cast<double>(d.count()) / 1e3;
}

boost::json::value msOrNull(const std::optional<Micros>& d) {
  if (!d) return nullptr;
  return ms(*d);
}

// The value, or null.
template <typename T>
boost::json::value orNull(const std::optional<T>& v) {
  // Starts as null so that an empty optional serializes as null.
  boost::json::value out = nullptr;
  if (v) out = *v;
  return out;
}

// The entries of a map from text, as one object.
template <typename T>
boost::json::object objectOf(const std::map<std::string, T>& entries) {
  // std::map iterates in key order, so the object's keys come out sorted.
  boost::json::object out;
  for (const auto& [key, value] : entries)
    out[key] = value;
  return out;
}

boost::json::object attempt(const ProofAttempt& a) {
  boost::json::object one;
  one["startedMs"] = ms(a.started);
  one["latencyMs"] = ms(a.latency());
  one["beacon"] = a.beacon;
  one["signer"] = a.signer;
  one["outcome"] = ProofAttempt::outcomeName(a.outcome);
  // An empty reason or an empty event list is left out rather than written empty.
  if (!a.reason.empty()) one["reason"] = a.reason;
  if (!a.eventIds.empty()) one["events"] = a.eventIds;
  one["radioMs"] = ms(a.radio);
  // "status" and "keyHolders" exist only for attempts that were sent; other attempts have neither
  // key.
  if (a.sent) {
    one["status"] = a.status;
    boost::json::array holders;
    for (const auto& h : a.keyHolders)
      holders.emplace_back(h);
    one["keyHolders"] = std::move(holders);
  }
  // Null when it is unknown whether the phone was in range.
  one["inRange"] = orNull(a.inRange);
  return one;
}

boost::json::object proofs(const RunSummary& s) {
  boost::json::object proofs;
  proofs["validated"] = s.validated;
  proofs["rejected"] = s.rejected;
  proofs["failed"] = s.failed;
  proofs["cancelled"] = s.cancelled;
  proofs["refused"] = s.refused;
  proofs["outOfRange"] = s.outOfRange;
  proofs["outOfRangeAccepted"] = s.outOfRangeAccepted;
  proofs["validatedByBeacon"] = objectOf(s.validatedByBeacon);
  proofs["latencyMinMs"] = msOrNull(s.latencyMin);
  proofs["latencyMedianMs"] = msOrNull(s.latencyMedian);
  proofs["latencyMaxMs"] = msOrNull(s.latencyMax);
  boost::json::array attempts;
  for (const auto& a : s.attempts)
    attempts.push_back(attempt(a));
  proofs["attempts"] = std::move(attempts);
  return proofs;
}

boost::json::object radio(const RunSummary& s) {
  boost::json::object radio;
  radio["busyMs"] = ms(s.radio.total());
  radio["rangingMs"] = ms(s.ranging.total());
  radio["gattScansMs"] = ms(s.scans.total());
  radio["connectionsMs"] = ms(s.connections.total());
  // Null whenever the summary gives no figure.
  radio["busyPerHourInsideMs"] = msOrNull(s.radioPerHourInside());
  radio["busyPerValidatedProofMs"] = msOrNull(s.radioPerProof());
  return radio;
}

boost::json::object requests(const RunSummary& s) {
  boost::json::object requests;
  for (const auto& [endpoint, n] : s.requests) {
    boost::json::object one;
    one["sent"] = n;
    auto f = s.requestFailures.find(endpoint);
    // An endpoint with no entry in requestFailures reports 0 failures. Endpoints that appear only
    // in requestFailures are not listed, because the loop walks requests.
    one["failed"] = f == s.requestFailures.end() ? 0 : f->second;
    requests[endpoint] = std::move(one);
  }
  return requests;
}

boost::json::array expectations(const RunSummary& s) {
  boost::json::array expectations;
  for (const auto& e : s.expectations) {
    boost::json::object one;
    one["what"] = e.what;
    one["expected"] = e.expected;
    one["actual"] = e.actual;
    one["passed"] = e.passed;
    expectations.push_back(std::move(one));
  }
  return expectations;
}

boost::json::array texts(const std::vector<std::string>& items) {
  boost::json::array out;
  for (const auto& item : items)
    out.emplace_back(item);
  return out;
}

}  // namespace

std::string SummaryJson::render(const RunSummary& s) {
  boost::json::object o;
  o["scenario"] = s.scenario;
  o["passed"] = s.passed();
  o["durationMs"] = ms(s.duration);
  o["wallSeconds"] = s.wallSeconds;
  o["launches"] = s.launches;
  o["proofs"] = proofs(s);
  // Every element of the braced list is a key and value pair, so it builds an object.
  o["region"] = {
      {"entries", s.regionEntries}, {"exits", s.regionExits}, {"insideMs", ms(s.inside.total())}};
  o["radio"] = radio(s);
  o["finalPresenceState"] = s.finalPresence;
  o["finalScanningState"] = s.finalScanning;
  o["recordsStored"] = orNull(s.recordsStored);
  o["recordIds"] = texts(s.recordIds);
  o["notifications"] = {{"shown", s.notificationsShown},
                        {"notAllowed", s.notificationsDropped},
                        {"removed", s.notificationsRemoved}};
  o["requests"] = requests(s);
  o["roundTripRealMedianMs"] = msOrNull(s.roundTripMedian);
  o["roundTripRealMaxMs"] = msOrNull(s.roundTripMax);
  o["sdkLogErrors"] = s.sdkErrors;
  o["logBytes"] = orNull(s.logBytes);
  o["logBytesPerValidatedProof"] = orNull(s.logBytesPerProof());
  o["secretFindings"] = texts(s.secretFindings);
  o["appPeakKb"] = s.appPeakKb;
  o["simulatorPeakKb"] = s.simulatorPeakKb;
  o["appCpuSeconds"] = s.appCpuSeconds;
  o["simulatorCpuSeconds"] = s.simulatorCpuSeconds;
  o["files"] = objectOf(s.files);
  o["expectations"] = expectations(s);
  // serialize produces compact JSON, and the appended newline ends the output line.
  return boost::json::serialize(o) + "\n";
}

}  // namespace zem::simulator
