#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include "platform/linux/bluez/IBeaconFrame.h"
#include "runtime/SdkClock.h"
#include "zem/platform/LocationManager.h"

namespace zem::platform::bluez {

// The iBeacons heard lately, each with the signal of every sighting, from which ranging reports
// are made. A beacon counts as in range until `lostAfter` passes without a sighting; a report
// averages the RSSI of its window's sightings (those after a given one, so that a sighting in the
// same instant as the report before is not lost) and estimates the distance from it, and a
// beacon in range that was not heard during the window is reported with both unknown (RSSI 0,
// accuracy -1), as phones do. A beacon carries the peripheral last seen advertising its frame
// together with the presence service, while that sighting is no older than `lostAfter`.
// Not thread-safe.
class BeaconSightings {
 public:
  using Clock = runtime::SdkClock;

  explicit BeaconSightings(Clock::duration lostAfter) : lostAfter_(lostAfter) {}

  // Records one sighting of `frame` received at `rssi` dBm (0 when unknown) at `at`, from the
  // peripheral `advertiser` when the same advertiser also offers the presence service.
  void add(const IBeaconFrame& frame, int rssi, Clock::time_point at,
           std::optional<Uuid> advertiser = std::nullopt);

  // Returns the number of the latest sighting (0 before the first).
  std::uint64_t latest() const { return latest_; }

  // Returns the beacons in range at `now` that satisfy `constraint`, nearest first (those of
  // unknown distance last), averaging the sightings numbered after `after`. Forgets beacons
  // lost.
  std::vector<Beacon> report(const BeaconIdentityConstraint& constraint, std::uint64_t after,
                             Clock::time_point now);

 private:
  struct Key {
    Uuid uuid;
    std::uint16_t major;
    std::uint16_t minor;
    auto operator<=>(const Key&) const = default;
  };
  struct Heard {
    int measuredPower = 0;
    Clock::time_point last;
    std::optional<Uuid> advertiser;
    Clock::time_point advertiserSeen;
    struct Sample {
      std::uint64_t number;
      Clock::time_point at;
      int rssi;
    };
    std::vector<Sample> samples;
  };
  void forget(Clock::time_point now);

  Clock::duration lostAfter_;
  std::map<Key, Heard> heard_;
  std::uint64_t latest_ = 0;
};

}  // namespace zem::platform::bluez
