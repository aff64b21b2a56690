/*
 * Keeps, per uuid, major and minor, the latest measured power, time and advertiser, and a list of
 * numbered RSSI samples. add numbers every sighting. report first drops stale samples and beacons,
 * then averages each beacon's samples numbered after the caller's mark and sorts the result by
 * estimated distance.
 */
#include "platform/linux/bluez/BeaconSightings.h"

#include <algorithm>
#include <cmath>

namespace zem::platform::bluez {

void BeaconSightings::add(const IBeaconFrame& frame, int rssi, Clock::time_point at,
                          std::optional<Uuid> advertiser) {
  auto& h = heard_[Key{frame.uuid, frame.major, frame.minor}];
  h.measuredPower = frame.measuredPower;
  h.last = at;
  if (advertiser) {
    h.advertiser = advertiser;
    h.advertiserSeen = at;
  }
  // The counter advances even when the RSSI is unknown, so latest() counts every sighting, but
  // only a known RSSI becomes a sample.
  ++latest_;
  if (rssi != 0) h.samples.push_back(Heard::Sample{latest_, at, rssi});
}

void BeaconSightings::forget(Clock::time_point now) {
  for (auto it = heard_.begin(); it != heard_.end();) {
    auto& samples = it->second.samples;
    samples.erase(std::remove_if(samples.begin(), samples.end(),
                                 [&](const auto& s) { return now - s.at > lostAfter_; }),
                  samples.end());
    // The advertiser expires on its own age; the beacon itself may stay in range through frames
    // heard without an advertiser.
    if (now - it->second.advertiserSeen > lostAfter_) it->second.advertiser.reset();
    // A beacon is removed only once its last sighting is older than lostAfter; its samples may
    // already be empty.
    it = now - it->second.last > lostAfter_ ? heard_.erase(it) : std::next(it);
  }
}

std::vector<Beacon> BeaconSightings::report(const BeaconIdentityConstraint& constraint,
                                            std::uint64_t after, Clock::time_point now) {
  forget(now);
  std::vector<Beacon> out;
  for (const auto& [key, h] : heard_) {
    // Starts out unknown: RSSI 0, accuracy -1.
    Beacon b{key.uuid, key.major, key.minor, -1, 0, h.advertiser};
    if (!constraint.matches(b)) continue;
    double sum = 0;
    int count = 0;
    for (const auto& s : h.samples) {
      if (s.number > after) {
        sum += s.rssi;
        ++count;
      }
    }
    if (count > 0) {
      const double mean = sum / count;
      // Example: samples of -60 and -63 after the mark average -61.5; lround gives -62, and the
      // accuracy uses the unrounded mean.
      b.rssi = static_cast<int>(std::lround(mean));
      b.accuracy = IBeaconFrame::estimateAccuracy(h.measuredPower, mean);
    }
    out.push_back(b);
  }
  // Known accuracies ascend; unknown ones go last and keep the map's key order, which stable_sort
  // preserves.
  std::stable_sort(out.begin(), out.end(), [](const Beacon& a, const Beacon& b) {
    const bool aKnown = a.accuracy >= 0, bKnown = b.accuracy >= 0;
    if (aKnown != bKnown) return aKnown;
    return aKnown && a.accuracy < b.accuracy;
  });
  return out;
}

}  // namespace zem::platform::bluez
