#pragma once

#include <memory>

#include "platform/BluetoothCentral.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/HttpTransport.h"
#include "platform/Keychain.h"
#include "platform/LocationManager.h"
#include "platform/NetworkPathMonitor.h"
#include "platform/NotificationCenter.h"
#include "platform/SettingsStore.h"

namespace zem::platform {

// The phone services the SDK runs on, one of each. The host installs a bundle before it builds
// the controller; without one the Linux platform is used. A member left empty is filled with the
// Linux implementation.
struct Platform {
  std::shared_ptr<Clock> clock;
  std::shared_ptr<Files> files;
  std::shared_ptr<SettingsStore> settings;
  std::shared_ptr<Keychain> keychain;
  std::shared_ptr<NetworkPathMonitor> networkPathMonitor;
  std::shared_ptr<NotificationCenter> notificationCenter;
  std::shared_ptr<LocationManager> locationManager;
  std::shared_ptr<BluetoothCentral> bluetoothCentral;
  std::shared_ptr<HttpTransport> http;
};

// Installs `platform` for the process. REQUIRES: called before the SDK's first use of a service.
void installPlatform(std::shared_ptr<Platform> platform);

// Returns the installed platform, completed with Linux implementations where it has none.
Platform& currentPlatform();

// Returns the Linux platform: the system clock, the application's data directory, a settings
// file in it.
std::shared_ptr<Platform> makeLinuxPlatform();

}  // namespace zem::platform
