/*
 * Reads an iBeacon frame out of a device's manufacturer data and turns a received signal strength
 * into a rough distance in metres.
 */
#include "platform/linux/bluez/IBeaconFrame.h"

#include <cmath>

namespace zem::platform::bluez {
namespace {
constexpr std::size_t kLength = 23;
// Signal loss grows with the square of the distance in free space.
constexpr double kPathLossExponent = 2.0;
}  // namespace

std::optional<IBeaconFrame> IBeaconFrame::parse(
    const std::map<std::uint16_t, Bytes>& manufacturerData) {
  auto it = manufacturerData.find(kCompany);
  if (it == manufacturerData.end()) return std::nullopt;
  const Bytes& d = it->second;
  // Any other length or prefix under the company's key is some other advertisement, not a
  // malformed beacon, so it yields nullopt.
  if (d.size() != kLength || d[0] != 0x02 || d[1] != 0x15) return std::nullopt;
  IBeaconFrame f;
  for (std::size_t i = 0; i < 16; ++i)
    f.uuid.bytes[i] = d[2 + i];
  f.major = static_cast<std::uint16_t>(d[18] << 8 | d[19]);
  f.minor = static_cast<std::uint16_t>(d[20] << 8 | d[21]);
  // Read as a signed byte, so values above 127 become negative dBm.
  f.measuredPower = static_cast<std::int8_t>(d[22]);
  return f;
}

double IBeaconFrame::estimateAccuracy(int measuredPower, double rssi) {
  if (measuredPower == 0 || rssi == 0) return -1;
  // With measuredPower -59 and rssi -69: (-59 + 69) / 20 = 0.5, and 10^0.5 ≈ 3.16 m; an rssi equal
  // to measuredPower gives exactly 1 m.
  return std::pow(10.0, (measuredPower - rssi) / (10.0 * kPathLossExponent));
}

}  // namespace zem::platform::bluez
