/*
 * Simulates a phone's location manager for beacon regions on the world's timeline. Monitoring
 * keeps one Monitored entry per region identifier with the last reported inside state, and
 * positionChanged schedules a delayed boundary check that reports only a change that still holds.
 * Ranging keeps one Ranged entry per constraint, and each entry reschedules its report every
 * ranging interval. Entries take generation numbers from one shared counter, so timers left over
 * from a removed or replaced entry find no match and stop. deliver reads delegate_ at the moment
 * an event fires.
 */
#include "platform/sim/SimLocationManager.h"

#include <algorithm>

#include "platform/sim/SimWorld.h"

namespace zem::platform::sim {

SimLocationManager::SimLocationManager(SimWorld& world)
    : world_(world), ownStatus_(world.locationAuthorization()) {}

PlatformError SimLocationManager::notAuthorizedError() {
  return PlatformError{1, "Location access is not authorized."};
}

PlatformError SimLocationManager::rangingUnavailableError() {
  return PlatformError{16, "Beacon ranging is not available on this device."};
}

PlatformError SimLocationManager::monitoringFailedError() {
  return PlatformError{5, "Region monitoring failed."};
}

PlatformError SimLocationManager::rangingFailedError() {
  return PlatformError{17, "Beacon ranging failed."};
}

LocationAuthorizationStatus SimLocationManager::applicationAuthorizationStatus() const {
  return world_.locationAuthorization();
}

bool SimLocationManager::isRangingAvailable() const {
  return world_.rangingAvailable();
}

bool SimLocationManager::authorized() const {
  auto s = applicationAuthorizationStatus();
  // Both always and when-in-use count as authorized for monitoring, state requests and ranging.
  return s == LocationAuthorizationStatus::authorizedAlways ||
         s == LocationAuthorizationStatus::authorizedWhenInUse;
}

void SimLocationManager::deliver(std::function<void(LocationManagerDelegate&)> event) {
  // Looks the delegate up when the event happens: one set meanwhile receives it, a cleared one not.
  if (delegate_) event(*delegate_);
}

void SimLocationManager::requestAlwaysAuthorization() {
  auto s = applicationAuthorizationStatus();
  world_.note("location: requestAlwaysAuthorization");
  // A request while the prompt is showing, or with no user answer set, does nothing; only
  // notDetermined or whenInUse can be changed by prompting.
  if (promptShowing_ || !world_.userAnswer_) return;
  if (s != LocationAuthorizationStatus::notDetermined &&
      s != LocationAuthorizationStatus::authorizedWhenInUse)
    return;
  promptShowing_ = true;
  world_.after(world_.timing().authorizationAnswer, [this] {
    promptShowing_ = false;
    // Applies the user answer as it stands when the delay ends, not as it stood at request time.
    if (world_.userAnswer_) world_.simulateLocationAuthorization(*world_.userAnswer_);
  });
}

void SimLocationManager::authorizationChanged() {
  // The zero delay runs the update outside the caller's stack; ownStatus_ changes just before the
  // delegate hears of it.
  world_.after(SimScheduler::Duration::zero(), [this] {
    ownStatus_ = world_.locationAuthorization();
    deliver([this](auto& d) { d.didChangeAuthorization(*this); });
  });
}

void SimLocationManager::simulateOwnAuthorizationStatus(LocationAuthorizationStatus status) {
  world_.note("location: the manager's own authorization reads " +
              std::to_string(static_cast<int>(status)));
  ownStatus_ = status;
}

void SimLocationManager::simulateLocationError(Failure failure) {
  // A monitoring failure drops every monitored region and a ranging failure drops every ranged
  // constraint; their pending timers then find nothing and stop.
  const bool monitoring = failure == Failure::monitoring;
  world_.note(monitoring ? "location: monitoring fails" : "location: ranging fails");
  if (monitoring) {
    monitored_.clear();
  } else {
    ranged_.clear();
  }
  const auto error = monitoring ? monitoringFailedError() : rangingFailedError();
  world_.after(SimScheduler::Duration::zero(),
               [this, error] { deliver([&](auto& d) { d.didFail(*this, error); }); });
}

void SimLocationManager::setRangingByHand(bool byHand) {
  rangingByHand_ = byHand;
}

bool SimLocationManager::simulateRangingReport(std::vector<Beacon> beacons) {
  // Returns false and sends nothing when no constraint is ranged; otherwise every ranged
  // constraint receives the same list, unfiltered.
  if (ranged_.empty()) return false;
  world_.note("location: didRange " + std::to_string(beacons.size()) + " beacon(s), by hand");
  for (const auto& r : ranged_) {
    world_.after(SimScheduler::Duration::zero(), [this, beacons, constraint = r.constraint] {
      deliver([&](auto& d) { d.didRange(*this, beacons, constraint); });
    });
  }
  return true;
}

bool SimLocationManager::insideNow(const Region& region) const {
  // A region without a beacon identity never counts as inside.
  if (!region.beacon) return false;
  for (std::size_t i = 0; i < world_.beaconCount(); ++i) {
    const auto& profile = world_.devices_[i].profile;
    // Builds a beacon from the profile's identity alone, with zero accuracy and rssi and no
    // peripheral, only to test it against the region's constraint.
    if (profile.inRange && region.beacon->matches(Beacon{profile.uuid, profile.major, profile.minor,
                                                         0, 0, std::nullopt}))
      return true;
  }
  return false;
}

std::vector<Beacon> SimLocationManager::beaconsInRange(const BeaconIdentityConstraint& constraint) {
  std::vector<Beacon> out;
  for (std::size_t i = 0; i < world_.beaconCount(); ++i) {
    const auto& profile = world_.devices_[i].profile;
    // A jitter is drawn for every device, including ones out of range, before the range check.
    Beacon b{profile.uuid,
             profile.major,
             profile.minor,
             profile.accuracy,
             profile.rssi + world_.drawJitter(profile.rssiJitter),
             world_.linkedPeripheral(i)};
    if (profile.inRange && constraint.matches(b)) out.push_back(b);
  }
  // Nearest first, as phones order their reports.
  std::stable_sort(out.begin(), out.end(),
                   [](const Beacon& a, const Beacon& b) { return a.accuracy < b.accuracy; });
  return out;
}

void SimLocationManager::startMonitoring(const Region& region) {
  world_.note("location: startMonitoring " + region.identifier);
  // reportedInside starts at the current truth, so a region the phone is already inside gives no
  // didEnterRegion. Starting the same identifier again replaces the entry with a new generation,
  // which voids its older timers.
  Monitored m{region, insideNow(region), false, nextGeneration_++};
  const auto generation = m.generation;
  monitored_.insert_or_assign(region.identifier, m);
  world_.after(world_.timing().monitoringStart, [this, id = region.identifier, generation] {
    auto it = monitored_.find(id);
    if (it == monitored_.end() || it->second.generation != generation) return;
    Region r = it->second.region;
    // Authorization is checked when the start delay ends, not at the call.
    if (!authorized()) {
      deliver([this](auto& d) { d.didFail(*this, notAuthorizedError()); });
      return;
    }
    deliver([this, r](auto& d) { d.didStartMonitoring(*this, r); });
  });
}

void SimLocationManager::stopMonitoring(const Region& region) {
  world_.note("location: stopMonitoring " + region.identifier);
  // Erasing the entry makes pending start and boundary timers for this region find nothing.
  monitored_.erase(region.identifier);
}

void SimLocationManager::requestState(const Region& region) {
  world_.note("location: requestState " + region.identifier);
  // Inside or outside is computed when the answer delay ends, from the positions at that time; the
  // region need not be monitored.
  world_.after(world_.timing().stateAnswer, [this, region] {
    if (!authorized()) {
      deliver([this](auto& d) { d.didFail(*this, notAuthorizedError()); });
      return;
    }
    RegionState state = insideNow(region) ? RegionState::inside : RegionState::outside;
    world_.note(std::string("location: didDetermineState ") + region.identifier +
                (state == RegionState::inside ? " inside" : " outside"));
    deliver([this, state, region](auto& d) { d.didDetermineState(*this, state, region); });
  });
}

std::vector<Region> SimLocationManager::monitoredRegions() const {
  std::vector<Region> out;
  for (const auto& [id, m] : monitored_)
    out.push_back(m.region);
  return out;
}

void SimLocationManager::positionChanged() {
  for (auto& [id, m] : monitored_) {
    // Only regions whose truth differs from the last reported state get a check.
    if (insideNow(m.region) != m.reportedInside) scheduleBoundaryCheck(m);
  }
}

void SimLocationManager::scheduleBoundaryCheck(Monitored& m) {
  // At most one check is pending per region; changes in the meantime are folded into that one
  // check.
  if (m.checkPending) return;
  m.checkPending = true;
  // The delay depends on direction: leaving takes regionExit, entering takes regionEntry.
  const auto delay = m.reportedInside ? world_.timing().regionExit : world_.timing().regionEntry;
  world_.after(delay, [this, id = m.region.identifier, generation = m.generation] {
    auto it = monitored_.find(id);
    if (it == monitored_.end() || it->second.generation != generation) return;
    auto& entry = it->second;
    entry.checkPending = false;
    const bool inside = insideNow(entry.region);
    if (inside == entry.reportedInside) return;  // moved back before the phone noticed
    entry.reportedInside = inside;
    // When unauthorized, the state is still recorded but nothing is sent, so this crossing is
    // never reported later.
    if (!authorized()) return;
    Region r = entry.region;
    // A crossing whose notify flag is off is recorded silently.
    if (inside && r.notifyOnEntry) {
      world_.note("location: didEnterRegion " + r.identifier);
      deliver([this, r](auto& d) { d.didEnterRegion(*this, r); });
    } else if (!inside && r.notifyOnExit) {
      world_.note("location: didExitRegion " + r.identifier);
      deliver([this, r](auto& d) { d.didExitRegion(*this, r); });
    }
  });
}

void SimLocationManager::startRangingBeacons(const BeaconIdentityConstraint& constraint) {
  world_.note("location: startRangingBeacons " + constraint.uuid.text());
  if (!authorized() || !isRangingAvailable()) {
    auto error = !authorized() ? notAuthorizedError() : rangingUnavailableError();
    // Errors arrive through a zero-delay timer, never from inside this call.
    world_.after(SimScheduler::Duration::zero(),
                 [this, error] { deliver([&](auto& d) { d.didFail(*this, error); }); });
    return;
  }
  for (const auto& r : ranged_) {
    if (r.constraint == constraint) return;  // already ranging: the reports go on as they were
  }
  // The generation from the shared counter identifies this ranging session for its timers.
  ranged_.push_back(Ranged{constraint, nextGeneration_++});
  scheduleRangingReport(constraint, ranged_.back().generation);
}

void SimLocationManager::stopRangingBeacons(const BeaconIdentityConstraint& constraint) {
  world_.note("location: stopRangingBeacons " + constraint.uuid.text());
  // Removing the entry stops the reports, because the next timer finds no matching generation.
  std::erase_if(ranged_, [&](const Ranged& r) { return r.constraint == constraint; });
}

void SimLocationManager::scheduleRangingReport(const BeaconIdentityConstraint& constraint,
                                               std::uint64_t generation) {
  world_.after(world_.timing().rangingInterval, [this, constraint, generation] {
    auto it = std::find_if(ranged_.begin(), ranged_.end(),
                           [&](const Ranged& r) { return r.generation == generation; });
    if (it == ranged_.end()) return;
    // When reports come by hand, the timer keeps rescheduling without reporting, so switching back
    // resumes on the same cadence.
    if (rangingByHand_) {
      scheduleRangingReport(constraint, generation);
      return;
    }
    auto beacons = beaconsInRange(constraint);
    world_.note("location: didRange " + std::to_string(beacons.size()) + " beacon(s)");
    // The reference capture is safe only because deliver calls the delegate synchronously while
    // beacons is still alive.
    deliver([&](auto& d) { d.didRange(*this, beacons, constraint); });
    scheduleRangingReport(constraint, generation);
  });
}

std::vector<Region> SimLocationManager::rangedRegions() const {
  std::vector<Region> out;
  for (const auto& r : ranged_)
    out.push_back(Region::rangedRegion(r.constraint));
  return out;
}

}  // namespace zem::platform::sim
