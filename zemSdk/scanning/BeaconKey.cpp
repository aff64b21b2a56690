/*
 * Builds a beacon's key from a ranged beacon, writes it as text in two forms for log lines, and
 * hashes it for BeaconKeyHash so keys can index unordered containers.
 */
#include "zemSdk/scanning/BeaconKey.h"

#include <functional>
#include <string_view>

namespace zem {

BeaconKey BeaconKey::of(const platform::Beacon& beacon) {
  return BeaconKey{beacon.uuid, beacon.major, beacon.minor};
}

std::string BeaconKey::description() const {
  return "BeaconKey(uuid: " + uuid.text() + ", major: " + std::to_string(major) +
         ", minor: " + std::to_string(minor) + ")";
}

std::string BeaconKey::fields() const {
  return "for uuid=" + uuid.text() + ", major=" + std::to_string(major) +
         ", minor=" + std::to_string(minor);
}

std::size_t BeaconKeyHash::operator()(const BeaconKey& key) const noexcept {
  // The usual combine step (as in Boost's hash_combine), over the three fields in order.
  auto combine = [](std::size_t seed, std::size_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
  };
  // The uuid's raw bytes are viewed as characters without copying and hashed as one string, so
  // equal uuid bytes always give the same starting seed.
  const std::string_view uuidBytes(reinterpret_cast<const char*>(key.uuid.bytes.data()),
                                   key.uuid.bytes.size());
  std::size_t seed = std::hash<std::string_view>{}(uuidBytes);
  seed = combine(seed, std::hash<std::int64_t>{}(key.major));
  return combine(seed, std::hash<std::int64_t>{}(key.minor));
}

}  // namespace zem
