#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "zem/platform/LocationManager.h"
#include "zem/platform/Uuid.h"

namespace zem {

// The identity of one beacon: its proximity UUID, major and minor.
struct BeaconKey {
  platform::Uuid uuid;
  std::int64_t major = 0;
  std::int64_t minor = 0;

  // Returns the key of a ranged beacon.
  static BeaconKey of(const platform::Beacon& beacon);

  // Returns the key's textual form in log lines: "BeaconKey(uuid: <UUID>, major: 1, minor: 2)".
  std::string description() const;
  // Returns the key's fields as the pipeline's lines write them: "for uuid=<UUID>, major=1,
  // minor=2".
  std::string fields() const;

  friend bool operator==(const BeaconKey&, const BeaconKey&) = default;
};

// Hashes a key from its uuid, major and minor, in this order.
struct BeaconKeyHash {
  std::size_t operator()(const BeaconKey& key) const noexcept;
};

}  // namespace zem
