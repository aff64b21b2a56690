#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>

#include "zem/platform/Uuid.h"

namespace zem::simulator {

// The scenario's names for what the SDK sees as identifiers: a peripheral's identifier, a
// beacon's proximity UUID, major and minor.
class BeaconNames {
 public:
  void addDevice(const platform::Uuid& identifier, std::string name);
  void addBeacon(const platform::Uuid& uuid, std::uint16_t major, std::uint16_t minor,
                 std::string name);

  // The device's beacon name, or "device <identifier>" for one the scenario does not know.
  std::string device(const platform::Uuid& identifier) const;
  // The beacon's name, or "<UUID>/<major>/<minor>".
  std::string beacon(const platform::Uuid& uuid, std::int64_t major, std::int64_t minor) const;

 private:
  std::map<platform::Uuid, std::string> devices_;
  std::map<std::tuple<platform::Uuid, std::int64_t, std::int64_t>, std::string> beacons_;
};

}  // namespace zem::simulator
