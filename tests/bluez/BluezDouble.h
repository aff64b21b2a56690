#pragma once

#include <sys/types.h>

#include <sdbus-c++/sdbus-c++.h>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bluez/PrivateBus.h"
#include "platform/sim/Ed25519KeyPair.h"
#include "zem/platform/BluetoothCentral.h"
#include "zem/platform/Uuid.h"

namespace zem::test {

// The presence service's GATT interface, as the beacon devices expose it.
struct PresenceGatt {
  static platform::Uuid service();
  static platform::Uuid info();
  static platform::Uuid rx();
  static platform::Uuid tx();
};

// What a simulated device does wrong; each switch independent.
struct DoubleFaults {
  bool failsToConnect = false;
  bool lacksService = false;
  std::optional<platform::Uuid> lacksCharacteristic;
  bool failsWrite = false;
  bool neverNotifies = false;
  bool disconnectsMidExchange = false;
  // The first this many connections never resolve the services.
  int unresolvedConnections = 0;
  // Disconnect is answered with the bus's time-out.
  bool disconnectTimesOut = false;
};

// One device of the double: its address, what it advertises and its GATT behaviour.
struct DoubleDevice {
  std::string address;
  std::optional<std::string> name;
  // The iBeacon frame it advertises, if any.
  std::optional<platform::Uuid> beaconUuid;
  std::uint16_t major = 1;
  std::uint16_t minor = 1;
  int measuredPower = -59;
  // Whether its advertising lists the presence service, and it has the presence GATT service.
  bool presenceService = true;
  // The adapter that hears it.
  std::string adapter = "hci0";
  // Whether the user paired it.
  bool paired = false;
  platform::sim::Ed25519KeyPair::Seed keySeed{};
  DoubleFaults faults;
};

// A method call the double received: its name and arguments.
struct DoubleCall {
  std::string method;
  std::vector<sdbus::Variant> arguments;
};

// BlueZ for tests: python-dbusmock's bluez5 template (run with the system's python3) on a
// PrivateBus, completed through dbusmock's own D-Bus API with what the template lacks: GATT
// services and characteristics whose methods read, sign and notify (Ed25519 through
// python3-cryptography), Connect and Disconnect that change Connected and ServicesResolved,
// manufacturer data of the right type (a{qv}), InterfacesAdded for every object added, and
// RemoveDevice that removes a device with its GATT objects. A removed device heard again comes
// back, as BlueZ makes it anew. Everything it starts is stopped on destruction.
class BluezDouble {
 public:
  // Starts with BlueZ on the bus unless `withBluez` is false; `busRestrictions` are policy rules
  // of the bus (PrivateBus).
  explicit BluezDouble(bool withBluez = true, const std::string& busRestrictions = {});
  ~BluezDouble();
  BluezDouble(const BluezDouble&) = delete;
  BluezDouble& operator=(const BluezDouble&) = delete;

  const std::string& busAddress() const { return bus_.address(); }

  // Adds the adapter `name`; returns its address.
  std::string addAdapter(const std::string& name = "hci0", bool powered = true);
  void setAdapterPowered(bool powered, const std::string& name = "hci0");
  // The adapter's discovery ends without its clients asking (as when the controller resets).
  void endDiscovery(const std::string& name = "hci0");
  bool discovering(const std::string& name = "hci0");
  // The adapter refuses the next `failures` StartDiscovery calls with InProgress.
  void failStartDiscovery(int failures, const std::string& name = "hci0");

  // Adds a device BlueZ knows (not heard yet unless `heard`); returns its object path.
  std::string addDevice(const DoubleDevice& device, bool heard = false);
  // The device is heard advertising once, at `rssi`.
  void advertise(const std::string& devicePath, int rssi);
  // The device drops the connection.
  void dropConnection(const std::string& devicePath);
  // BlueZ invalidates properties of the device (the RSSI, when discovery ends).
  void invalidate(const std::string& devicePath, const std::vector<std::string>& names);
  // Whether BlueZ has the device and it is connected.
  bool connected(const std::string& devicePath);
  bool exists(const std::string& path);

  // The calls the object at `path` received (in all its lives, when removed and made anew),
  // oldest first; and forgetting those of its present life.
  std::vector<DoubleCall> calls(const std::string& path);
  std::vector<std::string> callNames(const std::string& path);
  void clearCalls(const std::string& path);

  // BlueZ leaves the bus (returning once the bus has told its clients); and comes back, knowing
  // nothing (no adapter, no device).
  void stopBluez();
  void startBluez();
  // BlueZ hangs: a process holds its name on the bus and never answers.
  void hangBluez();
  // The bus itself goes away, BlueZ with it.
  void killBus();
  // The bus's policy rules become `restrictions` (as given to the constructor), from now on.
  void setBusRestrictions(const std::string& restrictions);

  static std::string adapterPath(const std::string& name = "hci0") { return "/org/bluez/" + name; }

 private:
  sdbus::IProxy& proxy(const std::string& path);
  void addObject(
      const std::string& path, const std::string& interface,
      const std::map<std::string, sdbus::Variant>& properties,
      const std::vector<sdbus::Struct<std::string, std::string, std::string, std::string>>&
          methods);
  // Waits until org.bluez has an owner (`wanted`) or has none.
  void waitForOwner(bool wanted);
  // The device's properties, heard at `rssi` when given.
  std::map<std::string, sdbus::Variant> deviceProperties(const DoubleDevice& d,
                                                         std::optional<int> rssi) const;
  // Adds the device's objects (the device, and its GATT service and characteristics).
  void addDeviceObjects(const std::string& devicePath, const DoubleDevice& d,
                        const std::map<std::string, sdbus::Variant>& properties);
  // Stops whatever holds BlueZ's name.
  void stopOwner();

  PrivateBus bus_;
  pid_t mock_ = -1;
  pid_t silent_ = -1;
  bool owned_ = false;
  std::unique_ptr<sdbus::IConnection> control_;
  std::map<std::string, std::unique_ptr<sdbus::IProxy>> proxies_;
  std::map<std::string, DoubleDevice> devices_;
};

}  // namespace zem::test
