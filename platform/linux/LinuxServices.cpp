#include "platform/linux/LinuxServices.h"

#include <iostream>

#include "platform/linux/ConsoleNotificationCenter.h"
#include "platform/linux/LinuxKeychain.h"
#include "platform/linux/NetlinkPathMonitor.h"
#include "platform/linux/UnavailableBluetoothCentral.h"
#include "platform/linux/UnavailableLocationManager.h"
#include "platform/linux/bluez/BluezServices.h"

namespace zem::platform {

void completeWithLinuxServices(Platform& p, Post mainQueue, boost::asio::any_io_executor io,
                               const std::function<boost::asio::any_io_executor()>& mainExecutor,
                               const std::string& adapter) {
  // Depends on p.files being set. The keychain directory lies under the application data
  // directory, which this call creates.
  if (!p.keychain)
    p.keychain = std::make_shared<LinuxKeychain>(p.files->applicationDataDirectory() / "Keychain");
  if (!p.networkPathMonitor) p.networkPathMonitor = std::make_shared<NetlinkPathMonitor>(io);
  if (!p.notificationCenter)
    p.notificationCenter = std::make_shared<ConsoleNotificationCenter>(mainQueue);
  // One BlueZ connection, opened only if a radio member is missing, supplies both the location
  // manager and the Bluetooth central.
  if (!p.locationManager || !p.bluetoothCentral) {
    if (auto bluez = bluez::BluezServices::open(mainExecutor, mainQueue, std::clog, adapter)) {
      if (!p.locationManager) p.locationManager = bluez->locationManager;
      if (!p.bluetoothCentral) p.bluetoothCentral = bluez->bluetoothCentral;
    }
  }
  // Reached with an empty member when BlueZ could not be opened, for example without a system bus.
  if (!p.locationManager)
    p.locationManager = std::make_shared<UnavailableLocationManager>(mainQueue);
  if (!p.bluetoothCentral) p.bluetoothCentral = std::make_shared<UnavailableBluetoothCentral>();
}

}  // namespace zem::platform
