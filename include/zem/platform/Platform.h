#pragma once

#include <memory>

#include "zem/Export.h"

#include "zem/Clock.h"
#include "zem/platform/BluetoothCentral.h"
#include "zem/platform/Files.h"
#include "zem/platform/HttpTransport.h"
#include "zem/platform/Keychain.h"
#include "zem/platform/LocationManager.h"
#include "zem/platform/NetworkPathMonitor.h"
#include "zem/platform/NotificationCenter.h"
#include "zem/platform/SettingsStore.h"

namespace zem::platform {

// The phone services the SDK runs on, one of each. The host installs a bundle before it builds
// the controller; without one the Linux platform is used. A member left empty is filled with the
// Linux implementation.
struct ZEM_EXPORT Platform {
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
ZEM_EXPORT void installPlatform(std::shared_ptr<Platform> platform);

// Returns the installed platform, completed with Linux implementations where it has none.
ZEM_EXPORT Platform& currentPlatform();

// Returns the Linux platform: the system clock, the application's data directory, a settings
// file in it.
ZEM_EXPORT std::shared_ptr<Platform> makeLinuxPlatform();

}  // namespace zem::platform
