#include "launch/HostListener.h"

namespace zem::simulator {

void HostListener::onSdkStateChanged(ZemPresenceState state) {
  recorder_.record(TimelineEvent::Kind::presence, {}, std::string(toString(state)));
}

void HostListener::onScanningStateChanged(ZemScanningState state) {
  recorder_.record(TimelineEvent::Kind::scanning, {}, std::string(toString(state)));
}

void HostListener::onValidationRecordsChanged(
    const std::vector<PresenceProofResponseDto>& records) {
  recorder_.record(TimelineEvent::Kind::recordsChanged, {}, {},
                   static_cast<std::int64_t>(records.size()));
}

}  // namespace zem::simulator
