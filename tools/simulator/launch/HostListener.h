#pragma once

#include "launch/EventRecorder.h"
#include "zem/ZemController.h"

namespace zem::simulator {

// The simulated host's listener: puts every state change and records update it hears on the
// timeline. Runs on the SDK's main thread, as the facade calls it.
class HostListener final : public ZemController::ZemStateListener {
 public:
  explicit HostListener(EventRecorder& recorder) : recorder_(recorder) {}

  void onSdkStateChanged(ZemPresenceState state) override;
  void onScanningStateChanged(ZemScanningState state) override;
  void onValidationRecordsChanged(const std::vector<PresenceProofResponseDto>& records) override;

 private:
  EventRecorder& recorder_;
};

}  // namespace zem::simulator
