/*
 * Maps the identifiers the SDK reports to the scenario's names. When no name was added, it builds
 * a fallback text from the identifier itself. Adding the same key again replaces the name.
 */
#include "launch/BeaconNames.h"

namespace zem::simulator {

void BeaconNames::addDevice(const platform::Uuid& identifier, std::string name) {
  devices_[identifier] = std::move(name);
}

void BeaconNames::addBeacon(const platform::Uuid& uuid, std::uint16_t major, std::uint16_t minor,
                            std::string name) {
  beacons_[{uuid, major, minor}] = std::move(name);
}

std::string BeaconNames::device(const platform::Uuid& identifier) const {
  auto it = devices_.find(identifier);
  return it != devices_.end() ? it->second : "device " + identifier.text();
}

std::string BeaconNames::beacon(const platform::Uuid& uuid, std::int64_t major,
                                std::int64_t minor) const {
  // Keys store major and minor widened to int64, so a lookup with a value outside 0 to 65535
  // simply misses and takes the fallback.
  auto it = beacons_.find({uuid, major, minor});
  if (it != beacons_.end()) return it->second;
  return uuid.text() + "/" + std::to_string(major) + "/" + std::to_string(minor);
}

}  // namespace zem::simulator
