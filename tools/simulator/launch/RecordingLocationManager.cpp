/*
 * Wraps a location manager so that every call goes straight to `target_` while its callbacks come
 * back through a private Forwarder. The Forwarder writes region entries, exits, inside/outside
 * states, ranging reports and failures to the recorder, then hands each callback to the SDK's
 * delegate with this wrapper as the manager. The Forwarder is installed on the target only while a
 * delegate is set, and it is detached in the destructor. Ranging windows are recorded once per
 * start/stop pair through `ranging_`. Authorization requests and monitoring stops are recorded
 * before they are forwarded.
 */
#include "launch/RecordingLocationManager.h"

namespace zem::simulator {

using Kind = TimelineEvent::Kind;

// Each callback passes `outer_` rather than the target's own reference, so the SDK's delegate only
// ever sees the wrapper. `delegate_` is read at call time, so a delegate cleared after the
// callback was queued is simply skipped.
class RecordingLocationManager::Forwarder final : public platform::LocationManagerDelegate {
 public:
  explicit Forwarder(RecordingLocationManager& outer) : outer_(outer) {}

  void didChangeAuthorization(platform::LocationManager&) override {
    if (auto* d = outer_.delegate_) d->didChangeAuthorization(outer_);
  }
  void didStartMonitoring(platform::LocationManager&, const platform::Region& region) override {
    if (auto* d = outer_.delegate_) d->didStartMonitoring(outer_, region);
  }
  void didEnterRegion(platform::LocationManager&, const platform::Region& region) override {
    outer_.recorder_.record(Kind::regionEntered, region.identifier);
    if (auto* d = outer_.delegate_) d->didEnterRegion(outer_, region);
  }
  void didExitRegion(platform::LocationManager&, const platform::Region& region) override {
    outer_.recorder_.record(Kind::regionExited, region.identifier);
    if (auto* d = outer_.delegate_) d->didExitRegion(outer_, region);
  }
  void didDetermineState(platform::LocationManager&, platform::RegionState state,
                         const platform::Region& region) override {
    // States other than inside and outside are not recorded, but they are still forwarded to the
    // delegate.
    if (state == platform::RegionState::inside) {
      outer_.recorder_.record(Kind::regionInside, region.identifier);
    } else if (state == platform::RegionState::outside) {
      outer_.recorder_.record(Kind::regionOutside, region.identifier);
    }
    if (auto* d = outer_.delegate_) d->didDetermineState(outer_, state, region);
  }
  void didRange(platform::LocationManager&, const std::vector<platform::Beacon>& beacons,
                const platform::BeaconIdentityConstraint& constraint) override {
    // Builds a comma-separated list of the beacons' display names, with the count as the number.
    // Two beacons named "A" and "B" give "A, B" and 2. An empty report gives empty text and 0.
    std::string heard;
    for (const auto& b : beacons)
      heard += (heard.empty() ? "" : ", ") + outer_.names_.beacon(b.uuid, b.major, b.minor);
    outer_.recorder_.record(Kind::rangingReport, {}, heard,
                            static_cast<std::int64_t>(beacons.size()));
    if (auto* d = outer_.delegate_) d->didRange(outer_, beacons, constraint);
  }
  // A platform failure goes on the timeline as a world event carrying the platform's own
  // description.
  void didFail(platform::LocationManager&, const platform::PlatformError& error) override {
    outer_.recorder_.record(Kind::world, {},
                            "location services report an error: " + error.description);
    if (auto* d = outer_.delegate_) d->didFail(outer_, error);
  }

 private:
  RecordingLocationManager& outer_;
};

RecordingLocationManager::RecordingLocationManager(
    std::shared_ptr<platform::LocationManager> target, EventRecorder& recorder,
    const BeaconNames& names)
    : target_(std::move(target)),
      recorder_(recorder),
      names_(names),
      forwarder_(std::make_unique<Forwarder>(*this)) {}

// Clears the target's pointer to the Forwarder, which is destroyed with this object, so the target
// keeps no pointer to it.
RecordingLocationManager::~RecordingLocationManager() {
  target_->setDelegate(nullptr);
}

// With a null delegate the target gets no delegate at all, so no callbacks arrive and nothing is
// recorded until a delegate is set again.
void RecordingLocationManager::setDelegate(platform::LocationManagerDelegate* delegate) {
  delegate_ = delegate;
  target_->setDelegate(delegate ? forwarder_.get() : nullptr);
}

platform::LocationAuthorizationStatus RecordingLocationManager::authorizationStatus() const {
  return target_->authorizationStatus();
}

platform::LocationAuthorizationStatus RecordingLocationManager::applicationAuthorizationStatus()
    const {
  return target_->applicationAuthorizationStatus();
}

// The request is recorded before it is forwarded, so on the timeline it comes before any event the
// target raises in answer.
void RecordingLocationManager::requestAlwaysAuthorization() {
  recorder_.record(Kind::world, {}, "the system asks the user for location access at all times");
  target_->requestAlwaysAuthorization();
}

void RecordingLocationManager::setPausesLocationUpdatesAutomatically(bool pauses) {
  target_->setPausesLocationUpdatesAutomatically(pauses);
}

bool RecordingLocationManager::pausesLocationUpdatesAutomatically() const {
  return target_->pausesLocationUpdatesAutomatically();
}

void RecordingLocationManager::setAllowsBackgroundLocationUpdates(bool allows) {
  target_->setAllowsBackgroundLocationUpdates(allows);
}

bool RecordingLocationManager::allowsBackgroundLocationUpdates() const {
  return target_->allowsBackgroundLocationUpdates();
}

// Starting to monitor a region is not recorded, and neither is the `didStartMonitoring` callback.
void RecordingLocationManager::startMonitoring(const platform::Region& region) {
  target_->startMonitoring(region);
}

void RecordingLocationManager::stopMonitoring(const platform::Region& region) {
  // The stop is recorded before forwarding, so it precedes any callback the target raises in
  // answer.
  recorder_.record(Kind::monitoringStopped, region.identifier);
  target_->stopMonitoring(region);
}

void RecordingLocationManager::requestState(const platform::Region& region) {
  target_->requestState(region);
}

std::vector<platform::Region> RecordingLocationManager::monitoredRegions() const {
  return target_->monitoredRegions();
}

// One flag covers every constraint, so start, start, stop records a single rangingStarted and a
// single rangingStopped. Stopping any one constraint closes the window on the timeline.
void RecordingLocationManager::startRangingBeacons(
    const platform::BeaconIdentityConstraint& constraint) {
  if (!ranging_) recorder_.record(Kind::rangingStarted);
  ranging_ = true;
  target_->startRangingBeacons(constraint);
}

void RecordingLocationManager::stopRangingBeacons(
    const platform::BeaconIdentityConstraint& constraint) {
  if (ranging_) recorder_.record(Kind::rangingStopped);
  ranging_ = false;
  target_->stopRangingBeacons(constraint);
}

std::vector<platform::Region> RecordingLocationManager::rangedRegions() const {
  return target_->rangedRegions();
}

bool RecordingLocationManager::isRangingAvailable() const {
  return target_->isRangingAvailable();
}

}  // namespace zem::simulator
