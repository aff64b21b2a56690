#pragma once

#include <sdbus-c++/Types.h>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "zem/platform/BluetoothCentral.h"
#include "zem/platform/Uuid.h"

namespace zem::platform::bluez {

struct BluezAdapter {
  std::string path;
  std::string address;
  bool powered = false;
  bool discovering = false;
};

struct BluezDevice {
  std::string path;
  std::string adapter;
  std::string address;
  std::optional<std::string> name;
  std::vector<Uuid> uuids;
  std::optional<int> rssi;
  std::map<std::uint16_t, Bytes> manufacturerData;
  bool connected = false;
  bool servicesResolved = false;
  // Whether the user paired the device or trusts it: BlueZ keeps such a device for good.
  bool paired = false;
  bool bonded = false;
  bool trusted = false;
};

struct BluezGattService {
  std::string path;
  std::string device;
  Uuid uuid;
};

struct BluezGattCharacteristic {
  std::string path;
  std::string service;
  Uuid uuid;
};

// The part of BlueZ's object tree the Bluetooth services use: adapters, devices and their GATT
// services and characteristics, decoded from the object manager's property maps. Values of an
// unexpected D-Bus type are ignored, as if absent. Not thread-safe.
class BluezObjectTree {
 public:
  using Properties = std::map<std::string, sdbus::Variant>;
  using Interfaces = std::map<std::string, Properties>;

  enum class Kind { none, adapter, device, service, characteristic };
  // What one update touched: the kind of object and the names of the properties it set.
  struct Change {
    Kind kind = Kind::none;
    std::set<std::string> names;
  };

  // Adds or updates the object at `path` with the properties of one of its interfaces.
  Change apply(const std::string& path, const std::string& interface, const Properties& properties);
  // Forgets the values of the properties `names` of an interface of the object at `path` (BlueZ
  // invalidates the RSSI when discovery ends): each reads as absent again.
  Change invalidate(const std::string& path, const std::string& interface,
                    const std::vector<std::string>& names);
  // Removes the given interfaces of the object at `path`; returns the kind removed.
  Kind remove(const std::string& path, const std::vector<std::string>& interfaces);
  void clear();

  const std::map<std::string, BluezAdapter>& adapters() const { return adapters_; }
  const BluezAdapter* adapter(const std::string& path) const;
  const BluezDevice* device(const std::string& path) const;
  const std::map<std::string, BluezDevice>& devices() const { return devices_; }
  const BluezGattService* service(const std::string& path) const;
  const BluezGattCharacteristic* characteristic(const std::string& path) const;
  // The services of a device and the characteristics of a service, by path.
  std::vector<const BluezGattService*> servicesOf(const std::string& devicePath) const;
  std::vector<const BluezGattCharacteristic*> characteristicsOf(
      const std::string& servicePath) const;

  // Decodes a 128-bit UUID text as BlueZ gives it (lower case); nullopt for anything else.
  static std::optional<Uuid> parseUuid(const std::string& text);

 private:
  std::map<std::string, BluezAdapter> adapters_;
  std::map<std::string, BluezDevice> devices_;
  std::map<std::string, BluezGattService> services_;
  std::map<std::string, BluezGattCharacteristic> characteristics_;
};

}  // namespace zem::platform::bluez
