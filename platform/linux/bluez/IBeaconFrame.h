#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "zem/platform/BluetoothCentral.h"
#include "zem/platform/Uuid.h"

namespace zem::platform::bluez {

// An iBeacon advertisement: the manufacturer data of company 0x004C holding 23 bytes, 0x02 0x15
// followed by the proximity UUID, the major and the minor (big-endian) and the signed RSSI
// measured at one metre.
struct IBeaconFrame {
  Uuid uuid;
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  int measuredPower = 0;

  // Returns the frame in a device's manufacturer data, or nullopt when it carries none.
  static std::optional<IBeaconFrame> parse(const std::map<std::uint16_t, Bytes>& manufacturerData);

  // Returns an estimate of the distance in metres at which `rssi` is received from a beacon that
  // measured `measuredPower` at one metre (free-space path loss); -1 when either is unknown (0).
  static double estimateAccuracy(int measuredPower, double rssi);

  static constexpr std::uint16_t kCompany = 0x004C;
};

}  // namespace zem::platform::bluez
