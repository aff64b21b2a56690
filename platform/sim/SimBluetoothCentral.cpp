/*
 * Reads Bluetooth authorization from the world and makes simulated central managers bound to that
 * world, the given delegate and the given event queue.
 */
#include "platform/sim/SimBluetoothCentral.h"

#include "platform/sim/SimCentralManager.h"
#include "platform/sim/SimWorld.h"

namespace zem::platform::sim {

BluetoothAuthorization SimBluetoothCentral::authorization() const {
  return world_.bluetoothAuthorization();
}

std::unique_ptr<CentralManager> SimBluetoothCentral::makeCentralManager(
    CentralManagerDelegate& delegate, Post queue) {
  return std::make_unique<SimCentralManager>(world_, delegate, std::move(queue));
}

}  // namespace zem::platform::sim
