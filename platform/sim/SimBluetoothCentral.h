#pragma once

#include "zem/platform/BluetoothCentral.h"

namespace zem::platform::sim {

class SimWorld;

// Bluetooth of a simulated phone: its permission and power come from the world, and its central
// managers see the world's beacon devices. Made by SimWorld.
class SimBluetoothCentral final : public BluetoothCentral {
 public:
  explicit SimBluetoothCentral(SimWorld& world) : world_(world) {}

  BluetoothAuthorization authorization() const override;
  std::unique_ptr<CentralManager> makeCentralManager(CentralManagerDelegate& delegate,
                                                     Post queue) override;

 private:
  SimWorld& world_;
};

}  // namespace zem::platform::sim
