#pragma once

#include "zem/platform/BluetoothCentral.h"

namespace zem::platform {

// Bluetooth on a system without a usable Bluetooth LE radio: not permitted (restricted), and its
// central managers report the state unsupported, find nothing, and answer each connection
// attempt with didFailToConnect.
class UnavailableBluetoothCentral final : public BluetoothCentral {
 public:
  BluetoothAuthorization authorization() const override {
    return BluetoothAuthorization::restricted;
  }
  std::unique_ptr<CentralManager> makeCentralManager(CentralManagerDelegate& delegate,
                                                     Post queue) override;

  // The error each connection attempt fails with.
  static PlatformError unsupportedError();
};

}  // namespace zem::platform
