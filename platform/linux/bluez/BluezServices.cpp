#include "platform/linux/bluez/BluezServices.h"

#include "platform/linux/bluez/BluezBluetoothCentral.h"
#include "platform/linux/bluez/BluezLocationManager.h"
#include "platform/linux/bluez/BluezRadio.h"
#include "platform/linux/bluez/DbusConnection.h"

namespace zem::platform::bluez {

std::optional<BluezServices> BluezServices::open(
    const std::function<boost::asio::any_io_executor()>& executor, const Post& queue,
    std::ostream& log, const std::string& adapter) {
  std::shared_ptr<BluezRadio> radio;
  try {
    // Only the bus answers here (the connection and the subscriptions), never BlueZ.
    radio = std::make_shared<BluezRadio>(DbusConnection::openSystemBus(), executor(), adapter);
  } catch (const sdbus::Error& e) {
    log << "[ZEM][platform] Bluetooth and location services unavailable: no system bus ("
        << e.getName() << (e.getMessage().empty() ? "" : ": " + e.getMessage()) << ")\n";
    return std::nullopt;
  }
  BluezServices services;
  services.radio = radio;
  services.bluetoothCentral = std::make_shared<BluezBluetoothCentral>(radio);
  services.locationManager =
      std::make_shared<BluezLocationManager>(radio, radio->executor(), queue);
  // Listeners are in place: from here on the radio changes only on the executor.
  radio->start();
  log << "[ZEM][platform] Bluetooth and location services: BlueZ over the system bus, "
      << (adapter.empty() ? std::string("on the first powered adapter") : "on adapter " + adapter)
      << "\n";
  return services;
}

}  // namespace zem::platform::bluez
