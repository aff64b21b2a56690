#pragma once

#include <vector>

#include <functional>
#include <memory>

#include "zem/ZemController.h"
#include "zem/ZemPresenceState.h"
#include "zemSdk/logging/LogManager.h"

namespace zem {

// Holds the current presence state and the scanning state derived from it, and tells the host's
// listener of every assignment, then logs it. Nothing is compared with the previous value.
//
// Runs on the SDK's main executor only: no lock; the listener is called synchronously there.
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

  ZemPresenceState state() const { return state_; }
  ZemScanningState scanningState() const { return scanningState_; }

 private:
  ZemPresenceState state_ = ZemPresenceState::unknown;
  ZemScanningState scanningState_ = ZemScanningState::unknown;
  ListenerSource listener_;
  LogManager& log_;
};

}  // namespace zem
