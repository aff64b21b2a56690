#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "zem/platform/LocationManager.h"

namespace zem::platform::sim {

class SimWorld;

// Location services of a simulated phone: region entry, exit and state follow the phone's moves
// among the world's beacons (an exit is noticed only after the world's exit delay, and a region
// the phone is already inside when monitoring starts is not "entered"); while ranging is on, a
// report comes every ranging interval, an empty one included, unless the test reports by hand.
// Each ranged beacon names the peripheral of its device, unless the device's service comes from a
// separate peripheral. Ranging hears a device's beacon frame even while it does not advertise
// its service.
// Nothing is reported without location permission (always or when in use); monitoring, state
// requests and ranging then fail with didFail, as does ranging where the world says it is
// unavailable.
//
// Authorization: the application's status is the world's and changes at once; this manager's
// own status follows when it reports the change to its delegate (or when a test sets it).
// Callbacks run on the world's executor. Made by SimWorld.
class SimLocationManager final : public LocationManager {
 public:
  // What a test can make location services fail at.
  enum class Failure { monitoring, ranging };

  explicit SimLocationManager(SimWorld& world);

  void setDelegate(LocationManagerDelegate* delegate) override { delegate_ = delegate; }
  LocationManagerDelegate* delegate() const override { return delegate_; }
  LocationAuthorizationStatus authorizationStatus() const override { return ownStatus_; }
  LocationAuthorizationStatus applicationAuthorizationStatus() const override;
  void requestAlwaysAuthorization() override;
  void setPausesLocationUpdatesAutomatically(bool pauses) override { pauses_ = pauses; }
  bool pausesLocationUpdatesAutomatically() const override { return pauses_; }
  void setAllowsBackgroundLocationUpdates(bool allows) override { background_ = allows; }
  bool allowsBackgroundLocationUpdates() const override { return background_; }
  void startMonitoring(const Region& region) override;
  void stopMonitoring(const Region& region) override;
  void requestState(const Region& region) override;
  std::vector<Region> monitoredRegions() const override;
  void startRangingBeacons(const BeaconIdentityConstraint& constraint) override;
  void stopRangingBeacons(const BeaconIdentityConstraint& constraint) override;
  std::vector<Region> rangedRegions() const override;
  bool isRangingAvailable() const override;

  // The error monitoring and ranging fail with without permission.
  static PlatformError notAuthorizedError();
  static PlatformError rangingUnavailableError();
  static PlatformError monitoringFailedError();
  static PlatformError rangingFailedError();

  // Test hooks.
  // Sets this manager's own status without a callback: a manager that has not caught up with the
  // application's status (or one that reads another).
  void simulateOwnAuthorizationStatus(LocationAuthorizationStatus status);
  // Reports a failure through didFail. Monitoring fails for every monitored region, which is no
  // longer monitored; ranging fails for every ranged constraint, which is no longer ranged.
  void simulateLocationError(Failure failure);
  // While on, ranging reports nothing by itself; simulateRangingReport is the only source.
  void setRangingByHand(bool byHand);
  // Reports `beacons` as they are, once for each constraint ranged now. Returns false, reporting
  // nothing, while nothing is ranged.
  bool simulateRangingReport(std::vector<Beacon> beacons);

 private:
  friend class SimWorld;
  struct Monitored {
    Region region;
    bool reportedInside = false;
    bool checkPending = false;
    std::uint64_t generation = 0;
  };
  struct Ranged {
    BeaconIdentityConstraint constraint;
    std::uint64_t generation = 0;
  };

  // Called by the world.
  void authorizationChanged();
  void positionChanged();

  bool authorized() const;
  bool insideNow(const Region& region) const;
  std::vector<Beacon> beaconsInRange(const BeaconIdentityConstraint& constraint);
  void deliver(std::function<void(LocationManagerDelegate&)> event);
  void scheduleBoundaryCheck(Monitored& m);
  void scheduleRangingReport(const BeaconIdentityConstraint& constraint, std::uint64_t generation);

  SimWorld& world_;
  LocationManagerDelegate* delegate_ = nullptr;
  bool pauses_ = true;
  bool background_ = false;
  bool promptShowing_ = false;
  bool rangingByHand_ = false;
  LocationAuthorizationStatus ownStatus_;
  std::map<std::string, Monitored> monitored_;
  std::vector<Ranged> ranged_;
  std::uint64_t nextGeneration_ = 1;
};

}  // namespace zem::platform::sim
