#pragma once

#include <memory>

#include "launch/BeaconNames.h"
#include "launch/EventRecorder.h"
#include "zem/platform/LocationManager.h"

namespace zem::simulator {

// A location manager that forwards every call and callback to the simulated one and records, for
// the timeline, the ranging windows, the region's entries, exits and states, and the ranging
// reports. Same thread rules as the manager it wraps; the SDK's delegate sees this object.
class RecordingLocationManager final : public platform::LocationManager {
 public:
  RecordingLocationManager(std::shared_ptr<platform::LocationManager> target,
                           EventRecorder& recorder, const BeaconNames& names);
  ~RecordingLocationManager() override;

  void setDelegate(platform::LocationManagerDelegate* delegate) override;
  platform::LocationManagerDelegate* delegate() const override { return delegate_; }
  platform::LocationAuthorizationStatus authorizationStatus() const override;
  platform::LocationAuthorizationStatus applicationAuthorizationStatus() const override;
  void requestAlwaysAuthorization() override;
  void setPausesLocationUpdatesAutomatically(bool pauses) override;
  bool pausesLocationUpdatesAutomatically() const override;
  void setAllowsBackgroundLocationUpdates(bool allows) override;
  bool allowsBackgroundLocationUpdates() const override;
  void startMonitoring(const platform::Region& region) override;
  void stopMonitoring(const platform::Region& region) override;
  void requestState(const platform::Region& region) override;
  std::vector<platform::Region> monitoredRegions() const override;
  void startRangingBeacons(const platform::BeaconIdentityConstraint& constraint) override;
  void stopRangingBeacons(const platform::BeaconIdentityConstraint& constraint) override;
  std::vector<platform::Region> rangedRegions() const override;
  bool isRangingAvailable() const override;

 private:
  class Forwarder;

  std::shared_ptr<platform::LocationManager> target_;
  EventRecorder& recorder_;
  const BeaconNames& names_;
  platform::LocationManagerDelegate* delegate_ = nullptr;
  std::unique_ptr<Forwarder> forwarder_;
  bool ranging_ = false;
};

}  // namespace zem::simulator
