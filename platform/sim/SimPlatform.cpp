/*
 * Builds a Platform whose keychain, location, Bluetooth, network and notification services are the
 * world's own objects, so each platform made from one world shares the same simulated phone; the
 * files and settings objects are newly made on each call.
 */
#include "platform/sim/SimPlatform.h"

#include "platform/linux/LinuxFiles.h"
#include "platform/sim/MemoryKeychain.h"
#include "platform/sim/MemorySettingsStore.h"
#include "platform/sim/SimBluetoothCentral.h"
#include "platform/sim/SimLocationManager.h"
#include "platform/sim/SimNetworkPathMonitor.h"
#include "platform/sim/SimNotificationCenter.h"

namespace zem::platform::sim {

std::shared_ptr<Platform> makeSimPlatform(SimWorld& world,
                                          const std::filesystem::path& applicationDirectory) {
  auto p = std::make_shared<Platform>();
  p->files = std::make_shared<LinuxFiles>(applicationDirectory);
  p->settings = std::make_shared<MemorySettingsStore>();
  p->keychain = world.keychain();
  p->locationManager = world.locationManager();
  p->bluetoothCentral = world.bluetoothCentral();
  p->networkPathMonitor = world.networkPathMonitor();
  p->notificationCenter = world.notificationCenter();
  return p;
}

}  // namespace zem::platform::sim
