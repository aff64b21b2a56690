/*
 * Forwards SDK state, region, ranging, proof and validation events to the host's state listener
 * and keeps the latest presence state, scanning state and accepted-proof time. The listener is
 * fetched through listener_ on every event rather than held, so a changed listener is picked up at
 * the next call. With no controller or listener an event is dropped, but setState and proofOutcome
 * still update their stored values.
 */
#include "zemSdk/state/ConnectionStateProvider.h"

#include <string>

#include "runtime/SdkClock.h"

#include "zemSdk/controller/ZemControllerAccess.h"

namespace zem {

ConnectionStateProvider::ConnectionStateProvider(ListenerSource listener, LogManager& log)
    : listener_(std::move(listener)), log_(log) {}

ConnectionStateProvider& ConnectionStateProvider::shared() {
  static ConnectionStateProvider* provider = new ConnectionStateProvider(
      [] {
        // Resolved on every call, so events raised before a controller exists go nowhere.
        ZemController* controller = ZemControllerAccess::current();
        return controller ? controller->stateListener() : nullptr;
      },
      LogManager::shared());
  return *provider;
}

void ConnectionStateProvider::setState(ZemPresenceState state) {
  state_ = state;
  std::optional<ZemScanningState> derived;
  // Only these two presence states have a scanning-state counterpart; any other state leaves
  // scanningState_ unchanged and sends no scanning event.
  if (state == ZemPresenceState::scanningNotStarted) derived = ZemScanningState::scanningNotStarted;
  if (state == ZemPresenceState::scanningInProgress) derived = ZemScanningState::scanningInProgress;
  if (derived) {
    scanningState_ = *derived;
    // For one change, the scanning event is sent before the SDK state event.
    if (auto listener = listener_()) listener->onScanningStateChanged(*derived);
  }
  if (auto listener = listener_()) listener->onSdkStateChanged(state);
  // Logged whether or not a listener is present.
  log_.log("[ZEM][CSP] New state: " + std::string(toString(state)));
}

void ConnectionStateProvider::regionEntered() {
  if (auto listener = listener_()) listener->onRegionEntered();
}

void ConnectionStateProvider::regionExited() {
  if (auto listener = listener_()) listener->onRegionExited();
}

void ConnectionStateProvider::beaconsRanged(const std::vector<platform::Beacon>& beacons) {
  auto listener = listener_();
  // Without a listener the conversion is skipped entirely.
  if (!listener) return;
  std::vector<RangedBeacon> ranged;
  ranged.reserve(beacons.size());
  for (const auto& b : beacons) {
    ranged.push_back(RangedBeacon{b.uuid.text(), b.major, b.minor, b.rssi, b.accuracy,
                                  RangedBeacon::proximityOf(b.accuracy)});
  }
  listener->onBeaconsRanged(ranged);
}

void ConnectionStateProvider::proofOutcome(const ProofOutcome& outcome) {
  if (outcome.result == ProofResult::accepted) {
    // Stored as one integer of nanoseconds since the epoch; results other than accepted leave it
    // as it was.
    lastAcceptedProofAt_ = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               runtime::SdkClock::wallNow().time_since_epoch())
                               .count();
  }
  if (auto listener = listener_()) listener->onProofOutcome(outcome);
}

std::optional<std::chrono::system_clock::time_point> ConnectionStateProvider::lastAcceptedProofAt()
    const {
  const auto at = lastAcceptedProofAt_.load();
  // Zero is the value before any accepted proof.
  if (at == 0) return std::nullopt;
  // Converted back at system_clock's resolution, which may drop nanoseconds finer than its tick.
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(at)));
}

void ConnectionStateProvider::validationRecordsChanged(
    const std::vector<PresenceProofResponseDto>& records) {
  if (auto listener = listener_()) listener->onValidationRecordsChanged(records);
}

}  // namespace zem
