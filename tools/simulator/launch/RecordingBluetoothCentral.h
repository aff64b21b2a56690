#pragma once

#include <memory>

#include "launch/BeaconNames.h"
#include "launch/EventRecorder.h"
#include "zem/platform/BluetoothCentral.h"

namespace zem::simulator {

// A Bluetooth central whose managers forward every call and callback to the simulated ones and
// record, for the timeline and the radio's busy time, GATT scans and connections. Same thread
// rules as the central it wraps.
class RecordingBluetoothCentral final : public platform::BluetoothCentral {
 public:
  RecordingBluetoothCentral(std::shared_ptr<platform::BluetoothCentral> target,
                            EventRecorder& recorder, const BeaconNames& names);

  platform::BluetoothAuthorization authorization() const override;
  std::unique_ptr<platform::CentralManager> makeCentralManager(
      platform::CentralManagerDelegate& delegate, platform::Post queue) override;

 private:
  std::shared_ptr<platform::BluetoothCentral> target_;
  EventRecorder& recorder_;
  const BeaconNames& names_;
};

}  // namespace zem::simulator
