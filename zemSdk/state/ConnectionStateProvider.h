#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "zem/ProofOutcome.h"
#include "zem/ZemController.h"
#include "zem/ZemPresenceState.h"
#include "zem/platform/LocationManager.h"
#include "zemSdk/logging/LogManager.h"

namespace zem {

// Holds the current presence state and the scanning state derived from it, and tells the host's
// listener of every assignment, then logs it. Nothing is compared with the previous value.
//
// Runs on the SDK's main executor only: no lock; the listener is called synchronously there. The
// state reads are the exception: atomic, for the host's accessors on any thread.
class ConnectionStateProvider {
 public:
  using ListenerSource = std::function<std::shared_ptr<ZemController::ZemStateListener>()>;

  // `listener` is asked afresh before each call, as the host may drop or replace it any time.
  ConnectionStateProvider(ListenerSource listener, LogManager& log);
  ConnectionStateProvider(const ConnectionStateProvider&) = delete;
  ConnectionStateProvider& operator=(const ConnectionStateProvider&) = delete;

  // Returns the process-wide holder, which reaches the listener through the controller.
  static ConnectionStateProvider& shared();

  // Stores `state`; for the two scanning states also derives the scanning state and tells the
  // listener of it first; then tells the listener of `state`; then logs "New state: <name>".
  void setState(ZemPresenceState state);

  // Tells the listener that the stored records are now `records`.
  void validationRecordsChanged(const std::vector<PresenceProofResponseDto>& records);
  // Tell the listener of the region's entry and exit, and of each ranging report.
  void regionEntered();
  void regionExited();
  void beaconsRanged(const std::vector<platform::Beacon>& beacons);
  // Tells the listener of an attempt's outcome; an accepted one is the last accepted proof.
  void proofOutcome(const ProofOutcome& outcome);

  // The current states and the time of the last accepted proof; safe from any thread.
  ZemPresenceState state() const { return state_.load(); }
  ZemScanningState scanningState() const { return scanningState_.load(); }
  std::optional<std::chrono::system_clock::time_point> lastAcceptedProofAt() const;

 private:
  std::atomic<ZemPresenceState> state_ = ZemPresenceState::unknown;
  std::atomic<ZemScanningState> scanningState_ = ZemScanningState::unknown;
  // Nanoseconds since the epoch on the wall clock; 0 before the first accepted proof.
  std::atomic<std::int64_t> lastAcceptedProofAt_ = 0;
  ListenerSource listener_;
  LogManager& log_;
};

}  // namespace zem
