#include "zemSdk/state/ConnectionStateProvider.h"

#include <string>

#include "zemSdk/controller/ZemControllerAccess.h"

namespace zem {

ConnectionStateProvider::ConnectionStateProvider(ListenerSource listener, LogManager& log)
    : listener_(std::move(listener)), log_(log) {}

ConnectionStateProvider& ConnectionStateProvider::shared() {
  static ConnectionStateProvider* provider = new ConnectionStateProvider(
      [] {
        ZemController* controller = ZemControllerAccess::current();
        return controller ? controller->stateListener() : nullptr;
      },
      LogManager::shared());
  return *provider;
}

void ConnectionStateProvider::setState(ZemPresenceState state) {
  state_ = state;
  std::optional<ZemScanningState> derived;
  if (state == ZemPresenceState::scanningNotStarted) derived = ZemScanningState::scanningNotStarted;
  if (state == ZemPresenceState::scanningInProgress) derived = ZemScanningState::scanningInProgress;
  if (derived) {
    scanningState_ = *derived;
    if (auto listener = listener_()) listener->onScanningStateChanged(*derived);
  }
  if (auto listener = listener_()) listener->onSdkStateChanged(state);
  log_.log("[ZEM][CSP] New state: " + std::string(toString(state)));
}

void ConnectionStateProvider::validationRecordsChanged(
    const std::vector<PresenceProofResponseDto>& records) {
  if (auto listener = listener_()) listener->onValidationRecordsChanged(records);
}

}  // namespace zem
