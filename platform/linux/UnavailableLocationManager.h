#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "zem/platform/LocationManager.h"
#include "zem/platform/Post.h"

namespace zem::platform {

// Location services on a system that has none: the application is not authorized (restricted:
// nothing the user could grant), ranging is unavailable, and each attempt to monitor or range is
// answered with didFail. Settings are kept so that they read back as set.
class UnavailableLocationManager final : public LocationManager {
 public:
  explicit UnavailableLocationManager(Post queue);
  ~UnavailableLocationManager() override;

  void setDelegate(LocationManagerDelegate* delegate) override { *delegate_ = delegate; }
  LocationManagerDelegate* delegate() const override { return *delegate_; }
  LocationAuthorizationStatus authorizationStatus() const override {
    return LocationAuthorizationStatus::restricted;
  }
  void requestAlwaysAuthorization() override {}
  void setPausesLocationUpdatesAutomatically(bool pauses) override { pauses_ = pauses; }
  bool pausesLocationUpdatesAutomatically() const override { return pauses_; }
  void setAllowsBackgroundLocationUpdates(bool allows) override { background_ = allows; }
  bool allowsBackgroundLocationUpdates() const override { return background_; }
  void startMonitoring(const Region& region) override;
  void stopMonitoring(const Region&) override {}
  void requestState(const Region& region) override;
  std::vector<Region> monitoredRegions() const override { return {}; }
  void startRangingBeacons(const BeaconIdentityConstraint& constraint) override;
  void stopRangingBeacons(const BeaconIdentityConstraint&) override {}
  std::vector<Region> rangedRegions() const override { return {}; }
  bool isRangingAvailable() const override { return false; }

  // The error every attempt is answered with.
  static PlatformError unavailableError();

 private:
  void failLater();

  Post queue_;
  // Shared with posted deliveries, which find the delegate current at delivery time (or none
  // once the manager is gone).
  std::shared_ptr<LocationManagerDelegate*> delegate_ =
      std::make_shared<LocationManagerDelegate*>(nullptr);
  bool pauses_ = true;
  bool background_ = false;
};

}  // namespace zem::platform
