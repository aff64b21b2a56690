#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>

#include "zem/platform/BluetoothCentral.h"
#include "zem/platform/LocationManager.h"
#include "zem/platform/Post.h"

namespace zem::platform::bluez {

class BluezRadio;

// The Bluetooth central and the location manager over BlueZ, sharing one radio (one D-Bus
// connection, one discovery session).
struct BluezServices {
  std::shared_ptr<BluezRadio> radio;
  std::shared_ptr<BluetoothCentral> bluetoothCentral;
  std::shared_ptr<LocationManager> locationManager;

  // Returns the services when the system bus (DBUS_SYSTEM_BUS_ADDRESS, or the standard socket)
  // has BlueZ on it, driven on the executor `executor()` returns, delivering through `queue`;
  // nullopt otherwise. Writes one line to `log` saying which it is, and why. Waits for BlueZ's
  // answer (a few seconds at most).
  static std::optional<BluezServices> open(
      const std::function<boost::asio::any_io_executor()>& executor, const Post& queue,
      std::ostream& log);
};

}  // namespace zem::platform::bluez
