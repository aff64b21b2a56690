#pragma once

#include <filesystem>
#include <memory>
#include <string>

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
// Linux implementation: the clock, files, settings and keychain when the bundle is installed, the
// services that run on the SDK's runtime (network, notifications, location, Bluetooth, HTTP)
// when the SDK first needs one. The Linux settings and keychain keep their files in the bundle's
// `files->applicationDataDirectory()`.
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

// Installs `platform` for the process. Starts nothing: the runtime chosen with installRuntime
// (zem/Runtime.h), before or after, is the one the services run on. REQUIRES: called before the
// SDK's first use of a service.
ZEM_EXPORT void installPlatform(std::shared_ptr<Platform> platform);

// Returns the installed platform, completed with Linux implementations where it has none. The
// first call starts the SDK's runtime if nothing did before.
ZEM_EXPORT Platform& currentPlatform();

// Where the Linux platform keeps the application's files.
struct ZEM_EXPORT LinuxPlatformOptions {
  // The application's own directory: documents (database, logs) in "Documents", settings in
  // "Preferences", credentials in "Keychain". Empty: "$XDG_DATA_HOME/zemSdk/<applicationName>",
  // XDG_DATA_HOME defaulting to "~/.local/share".
  std::filesystem::path applicationDirectory{};
  // Names the application's directory when none is given; empty: the program's file name. Two
  // programs run by the same interpreter have the same program name: name each its own.
  std::string applicationName{};
  // The Bluetooth adapter to use alone, by name ("hci1") or by address ("00:1A:7D:DA:71:13",
  // which stays the same across reboots). Empty: the first powered adapter in numeric order,
  // following adapters as they come, go and change power.
  std::string adapter{};
};

// Returns the Linux platform: the system clock and the application's files, settings and
// credentials in its own directory; the other services are filled in when the SDK first needs
// them. Starts nothing, so a host may still choose its runtime afterwards. Returns nullptr when
// `applicationName` is not a plain file name ("a/b", "." or "..").
ZEM_EXPORT std::shared_ptr<Platform> makeLinuxPlatform(const LinuxPlatformOptions& options = {});

}  // namespace zem::platform
