/*
 * Keeps BlueZ's objects (adapters, devices, GATT services and characteristics), each kind in its
 * own container keyed by object path. apply merges one interface's property dictionary into the
 * matching record. invalidate resets the properties BlueZ marks invalidated, and remove and clear
 * drop records. Both apply and invalidate return a Change naming the kind and the properties
 * touched. Lookups return pointers into the containers, and the servicesOf and characteristicsOf
 * scans link records through their stored parent paths.
 */
#include "platform/linux/bluez/BluezObjectTree.h"

#include <algorithm>

#include "platform/linux/bluez/BluezNames.h"

namespace zem::platform::bluez {
namespace {

// Returns the value when the variant holds a T.
template <typename T>
std::optional<T> valueOf(const sdbus::Variant& v) {
  // containsValueOfType checks the variant's signature first, and the catch turns any get failure
  // into nullopt. A property of the wrong type therefore reads as absent instead of throwing.
  try {
    if (v.containsValueOfType<T>()) return v.get<T>();
  } catch (const sdbus::Error&) {
  }
  return std::nullopt;
}

template <typename T>
std::optional<T> find(const BluezObjectTree::Properties& p, const char* name) {
  auto it = p.find(name);
  if (it == p.end()) return std::nullopt;
  return valueOf<T>(it->second);
}

std::optional<std::string> findPath(const BluezObjectTree::Properties& p, const char* name) {
  // A property sent as a plain string, not an object path, fails the type check and reads as
  // absent.
  if (auto path = find<sdbus::ObjectPath>(p, name)) return std::string(*path);
  return std::nullopt;
}

std::map<std::uint16_t, Bytes> decodeManufacturerData(const sdbus::Variant& v) {
  std::map<std::uint16_t, Bytes> out;
  // Expects a map of company codes to byte-array variants. An entry of another type is skipped,
  // and a wrong outer type gives an empty map.
  auto entries = valueOf<std::map<std::uint16_t, sdbus::Variant>>(v);
  if (!entries) return out;
  for (const auto& [company, data] : *entries) {
    if (auto bytes = valueOf<std::vector<std::uint8_t>>(data)) out[company] = *bytes;
  }
  return out;
}

}  // namespace

std::optional<Uuid> BluezObjectTree::parseUuid(const std::string& text) {
  return Uuid::parse(text);
}

// Merges the properties into the record at path, creating it on first sight, so a partial update
// keeps the fields it does not name. The Change names every known property present in p, whatever
// its decoded type. An unknown interface leaves the Change as constructed, with no names.
BluezObjectTree::Change BluezObjectTree::apply(const std::string& path,
                                               const std::string& interface, const Properties& p) {
  Change change;
  auto mark = [&](const char* name) {
    if (p.count(name)) change.names.insert(name);
  };
  if (interface == kAdapterInterface) {
    auto& a = adapters_[path];
    a.path = path;
    if (auto v = find<std::string>(p, "Address")) a.address = *v;
    if (auto v = find<bool>(p, "Powered")) a.powered = *v;
    if (auto v = find<bool>(p, "Discovering")) a.discovering = *v;
    change.kind = Kind::adapter;
    for (const char* name : {"Address", "Powered", "Discovering"})
      mark(name);
  } else if (interface == kDeviceInterface) {
    auto& d = devices_[path];
    d.path = path;
    if (auto v = findPath(p, "Adapter")) d.adapter = *v;
    if (auto v = find<std::string>(p, "Address")) d.address = *v;
    if (auto v = find<std::string>(p, "Name")) d.name = *v;
    // UUIDs replaces the whole list. Texts that do not parse are dropped, so the list may be
    // shorter than BlueZ's.
    if (auto v = find<std::vector<std::string>>(p, "UUIDs")) {
      d.uuids.clear();
      for (const auto& text : *v) {
        if (auto u = parseUuid(text)) d.uuids.push_back(*u);
      }
    }
    if (auto v = find<std::int16_t>(p, "RSSI")) d.rssi = *v;
    // ManufacturerData that is present but cannot be decoded clears the stored map.
    if (auto it = p.find("ManufacturerData"); it != p.end())
      d.manufacturerData = decodeManufacturerData(it->second);
    if (auto v = find<bool>(p, "Connected")) d.connected = *v;
    if (auto v = find<bool>(p, "ServicesResolved")) d.servicesResolved = *v;
    if (auto v = find<bool>(p, "Paired")) d.paired = *v;
    if (auto v = find<bool>(p, "Bonded")) d.bonded = *v;
    if (auto v = find<bool>(p, "Trusted")) d.trusted = *v;
    change.kind = Kind::device;
    for (const char* name : {"Address", "Name", "UUIDs", "RSSI", "ManufacturerData", "Connected",
                             "ServicesResolved", "Paired", "Bonded", "Trusted"})
      mark(name);
  } else if (interface == kGattServiceInterface) {
    auto& s = services_[path];
    s.path = path;
    if (auto v = findPath(p, "Device")) s.device = *v;
    if (auto v = find<std::string>(p, "UUID")) {
      // A UUID that does not parse leaves the previous value in place.
      if (auto u = parseUuid(*v)) s.uuid = *u;
    }
    change.kind = Kind::service;
    mark("UUID");
  } else if (interface == kGattCharacteristicInterface) {
    auto& c = characteristics_[path];
    c.path = path;
    if (auto v = findPath(p, "Service")) c.service = *v;
    if (auto v = find<std::string>(p, "UUID")) {
      if (auto u = parseUuid(*v)) c.uuid = *u;
    }
    change.kind = Kind::characteristic;
    mark("UUID");
    // Value and Notifying are only reported in the change's names; this method stores neither.
    mark("Value");
    mark("Notifying");
  }
  return change;
}

BluezObjectTree::Change BluezObjectTree::invalidate(const std::string& path,
                                                    const std::string& interface,
                                                    const std::vector<std::string>& names) {
  Change change;
  // Resets a field to its absent value only when BlueZ listed its name as invalidated, and reports
  // that name.
  auto forget = [&](const std::string& name, auto& field, auto absent) {
    if (std::find(names.begin(), names.end(), name) == names.end()) return;
    field = absent;
    change.names.insert(name);
  };
  if (interface == kAdapterInterface) {
    auto it = adapters_.find(path);
    // An unknown path returns an empty Change without creating a record, unlike apply.
    if (it == adapters_.end()) return change;
    change.kind = Kind::adapter;
    forget("Powered", it->second.powered, false);
    forget("Discovering", it->second.discovering, false);
  } else if (interface == kDeviceInterface) {
    auto it = devices_.find(path);
    if (it == devices_.end()) return change;
    auto& d = it->second;
    change.kind = Kind::device;
    forget("Name", d.name, std::nullopt);
    forget("UUIDs", d.uuids, std::vector<Uuid>{});
    forget("RSSI", d.rssi, std::nullopt);
    forget("ManufacturerData", d.manufacturerData, std::map<std::uint16_t, Bytes>{});
    forget("Connected", d.connected, false);
    forget("ServicesResolved", d.servicesResolved, false);
  }
  return change;
}

BluezObjectTree::Kind BluezObjectTree::remove(const std::string& path,
                                              const std::vector<std::string>& interfaces) {
  // One call may drop several interfaces of one path. The kind of the last one erased is returned,
  // or none when nothing at that path was known.
  Kind removed = Kind::none;
  for (const auto& interface : interfaces) {
    if (interface == kAdapterInterface && adapters_.erase(path)) removed = Kind::adapter;
    if (interface == kDeviceInterface && devices_.erase(path)) removed = Kind::device;
    if (interface == kGattServiceInterface && services_.erase(path)) removed = Kind::service;
    if (interface == kGattCharacteristicInterface && characteristics_.erase(path))
      removed = Kind::characteristic;
  }
  return removed;
}

void BluezObjectTree::clear() {
  adapters_.clear();
  devices_.clear();
  services_.clear();
  characteristics_.clear();
}

// The pointer refers to the stored record and stays valid only until that record is removed or the
// tree is cleared.
const BluezAdapter* BluezObjectTree::adapter(const std::string& path) const {
  auto it = adapters_.find(path);
  return it == adapters_.end() ? nullptr : &it->second;
}

const BluezDevice* BluezObjectTree::device(const std::string& path) const {
  auto it = devices_.find(path);
  return it == devices_.end() ? nullptr : &it->second;
}

const BluezGattService* BluezObjectTree::service(const std::string& path) const {
  auto it = services_.find(path);
  return it == services_.end() ? nullptr : &it->second;
}

const BluezGattCharacteristic* BluezObjectTree::characteristic(const std::string& path) const {
  auto it = characteristics_.find(path);
  return it == characteristics_.end() ? nullptr : &it->second;
}

// A linear scan over every service, matched on the device path that apply recorded.
std::vector<const BluezGattService*> BluezObjectTree::servicesOf(
    const std::string& devicePath) const {
  std::vector<const BluezGattService*> out;
  for (const auto& [path, s] : services_) {
    if (s.device == devicePath) out.push_back(&s);
  }
  return out;
}

std::vector<const BluezGattCharacteristic*> BluezObjectTree::characteristicsOf(
    const std::string& servicePath) const {
  std::vector<const BluezGattCharacteristic*> out;
  for (const auto& [path, c] : characteristics_) {
    if (c.service == servicePath) out.push_back(&c);
  }
  return out;
}

}  // namespace zem::platform::bluez
