#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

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

  // Returns the services over the system bus (DBUS_SYSTEM_BUS_ADDRESS, or the standard socket),
  // driven on the executor `executor()` returns, delivering through `queue`, on the adapter
  // `adapter` names ("hci1" or its address; any when empty); nullopt when there is no system bus.
  // Writes one line to `log` saying which, and why. Does not wait for BlueZ: it is looked for on
  // the executor, and again when it appears or did not answer; the radio logs to std::clog.
  static std::optional<BluezServices> open(
      const std::function<boost::asio::any_io_executor()>& executor, const Post& queue,
      std::ostream& log, const std::string& adapter = {});
};

}  // namespace zem::platform::bluez
