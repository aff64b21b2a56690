#include "platform/linux/bluez/BluezServices.h"

#include "platform/linux/bluez/BluezBluetoothCentral.h"
#include "platform/linux/bluez/BluezLocationManager.h"
#include "platform/linux/bluez/BluezRadio.h"
#include "platform/linux/bluez/DbusConnection.h"

namespace zem::platform::bluez {

std::optional<BluezServices> BluezServices::open(
    const std::function<boost::asio::any_io_executor()>& executor, const Post& queue,
    std::ostream& log) {
  std::shared_ptr<BluezRadio> radio;
  try {
    radio = std::make_shared<BluezRadio>(DbusConnection::openSystemBus());
  } catch (const sdbus::Error& e) {
    log << "[ZEM][platform] Bluetooth and location services unavailable: no BlueZ on the system "
           "bus ("
        << e.getName() << (e.getMessage().empty() ? "" : ": " + e.getMessage()) << ")\n";
    return std::nullopt;
  }
  BluezServices services;
  services.radio = radio;
  services.bluetoothCentral = std::make_shared<BluezBluetoothCentral>(radio);
  const auto ex = executor();
  services.locationManager = std::make_shared<BluezLocationManager>(radio, ex, queue);
  // Listeners are in place: from here on the radio changes only on the executor.
  radio->start(ex);
  const auto* adapter = radio->adapter();
  log << "[ZEM][platform] Bluetooth and location services: BlueZ on the system bus, "
      << (adapter ? "adapter " + adapter->path + (adapter->powered ? " (powered)" : " (off)")
                  : std::string("no adapter yet"))
      << "\n";
  return services;
}

}  // namespace zem::platform::bluez
