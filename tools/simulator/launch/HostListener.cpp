/*
 * Turns each callback of the SDK's state listener into one timeline event on the recorder, naming
 * beacons by the scenario's names where their UUID parses. Each event carries only what its
 * callback gives: a state's text, a count, or the ranged beacons' names and proximities joined
 * into one string.
 */
#include "launch/HostListener.h"

namespace zem::simulator {

using Kind = TimelineEvent::Kind;

void HostListener::onSdkStateChanged(ZemPresenceState state) {
  recorder_.record(Kind::presence, {}, std::string(toString(state)));
}

void HostListener::onScanningStateChanged(ZemScanningState state) {
  recorder_.record(Kind::scanning, {}, std::string(toString(state)));
}

void HostListener::onValidationRecordsChanged(
    const std::vector<PresenceProofResponseDto>& records) {
  // Only the number of records reaches the timeline, not their contents.
  recorder_.record(Kind::recordsChanged, {}, {}, static_cast<std::int64_t>(records.size()));
}

void HostListener::onRegionEntered() {
  recorder_.record(Kind::listenerRegion, "entered");
}

void HostListener::onRegionExited() {
  recorder_.record(Kind::listenerRegion, "exited");
}

void HostListener::onBeaconsRanged(const std::vector<RangedBeacon>& beacons) {
  std::string heard;
  for (const auto& b : beacons) {
    // Builds a comma-separated list, e.g. two beacons give "<name> <proximity>, <name>
    // <proximity>"; no separator goes before the first entry.
    heard += (heard.empty() ? "" : ", ") + beaconName(b.uuid, b.major, b.minor) + " " +
             std::string(toString(b.proximity));
  }
  recorder_.record(Kind::beaconsRanged, {}, heard, static_cast<std::int64_t>(beacons.size()));
}

void HostListener::onProofOutcome(const ProofOutcome& outcome) {
  // A proof outcome fills more fields than the short record overload takes, so the event is built
  // by hand: ref names the beacon, name the result, detail the cause, text the message.
  TimelineEvent e;
  e.kind = Kind::proofOutcome;
  e.ref = beaconName(outcome.uuid, outcome.major, outcome.minor);
  e.name = std::string(toString(outcome.result));
  e.detail = std::string(toString(outcome.cause));
  e.text = outcome.message;
  recorder_.record(std::move(e));
}

std::string HostListener::beaconName(const std::string& uuid, std::uint16_t major,
                                     std::uint16_t minor) const {
  // A UUID that does not parse falls back to the raw identity, e.g. "abc/1/2" for major 1 and
  // minor 2, so the event still names something.
  if (const auto parsed = platform::Uuid::parse(uuid)) return names_.beacon(*parsed, major, minor);
  return uuid + "/" + std::to_string(major) + "/" + std::to_string(minor);
}

}  // namespace zem::simulator
