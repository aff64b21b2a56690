/*
 * Hands the SDK recording central managers, each built over the simulated central; authorization
 * passes straight through.
 */
#include "launch/RecordingBluetoothCentral.h"

#include "launch/RecordingCentralManager.h"

namespace zem::simulator {

RecordingBluetoothCentral::RecordingBluetoothCentral(
    std::shared_ptr<platform::BluetoothCentral> target, EventRecorder& recorder,
    const BeaconNames& names)
    : target_(std::move(target)), recorder_(recorder), names_(names) {}

platform::BluetoothAuthorization RecordingBluetoothCentral::authorization() const {
  return target_->authorization();
}

std::unique_ptr<platform::CentralManager> RecordingBluetoothCentral::makeCentralManager(
    platform::CentralManagerDelegate& delegate, platform::Post queue) {
  // The recording manager makes the simulated one itself, so the simulated manager reports to it
  // and it reports on to the SDK's delegate.
  return std::make_unique<RecordingCentralManager>(*target_, delegate, std::move(queue), recorder_,
                                                   names_);
}

}  // namespace zem::simulator
