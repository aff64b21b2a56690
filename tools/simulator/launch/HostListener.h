#pragma once

#include "launch/BeaconNames.h"
#include "launch/EventRecorder.h"
#include "zem/ZemController.h"

namespace zem::simulator {

// The simulated host's listener: puts everything it hears on the timeline, as a host developer
// would log it (state changes, records, region, ranging reports, proof outcomes). Runs on the
// SDK's main thread, as the facade calls it.
class HostListener final : public ZemController::ZemStateListener {
 public:
  // REQUIRES: `recorder` and `names` outlive the listener.
  HostListener(EventRecorder& recorder, const BeaconNames& names)
      : recorder_(recorder), names_(names) {}

  void onSdkStateChanged(ZemPresenceState state) override;
  void onScanningStateChanged(ZemScanningState state) override;
  void onValidationRecordsChanged(const std::vector<PresenceProofResponseDto>& records) override;
  void onRegionEntered() override;
  void onRegionExited() override;
  void onBeaconsRanged(const std::vector<RangedBeacon>& beacons) override;
  void onProofOutcome(const ProofOutcome& outcome) override;

 private:
  // The scenario's name of the beacon with this identity.
  std::string beaconName(const std::string& uuid, std::uint16_t major, std::uint16_t minor) const;

  EventRecorder& recorder_;
  const BeaconNames& names_;
};

}  // namespace zem::simulator
