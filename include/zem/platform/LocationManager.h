#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zem/Export.h"

#include "zem/platform/PlatformError.h"
#include "zem/platform/Post.h"
#include "zem/platform/Uuid.h"

namespace zem::platform {

// The application's permission to use location services. The raw values are the ones log lines
// and the permission checks use.
enum class LocationAuthorizationStatus : int {
  notDetermined = 0,
  restricted = 1,
  denied = 2,
  authorizedAlways = 3,
  authorizedWhenInUse = 4,
};

// Where the device is relative to a region.
enum class RegionState : int { unknown = 0, inside = 1, outside = 2 };

// A ranged beacon as the radio saw it, held by its receivers as reported.
struct ZEM_EXPORT Beacon {
  Uuid uuid;  // the proximity UUID
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  double accuracy = -1;  // estimated distance in metres; negative when unknown
  int rssi = 0;          // received signal strength in dBm; 0 when unknown
  // The Bluetooth peripheral (as BluetoothCentral identifies it) that advertised this beacon's
  // frame and the presence service together, where the platform can link the two; absent where
  // it cannot. The SDK has that peripheral sign the beacon's proofs.
  std::optional<Uuid> peripheral;

  friend bool operator==(const Beacon&, const Beacon&) = default;
};

// Selects beacons by identity: the UUID, and the major and minor when given.
struct ZEM_EXPORT BeaconIdentityConstraint {
  Uuid uuid;
  std::optional<std::uint16_t> major;
  std::optional<std::uint16_t> minor;

  bool matches(const Beacon& b) const {
    return b.uuid == uuid && (!major || *major == b.major) && (!minor || *minor == b.minor);
  }
  friend bool operator==(const BeaconIdentityConstraint&,
                         const BeaconIdentityConstraint&) = default;
};

// A region the location manager monitors or ranges, known by its identifier. A beacon region
// matches every beacon of its constraint; a region of another kind (one some other part of the
// application registered) has no constraint.
struct ZEM_EXPORT Region {
  std::string identifier;
  std::optional<BeaconIdentityConstraint> beacon;
  bool notifyOnEntry = true;
  bool notifyOnExit = true;
  bool notifyEntryStateOnDisplay = false;

  // Returns the beacon region of `uuid` (any major, any minor) named `identifier`.
  static Region beaconRegion(Uuid uuid, std::string identifier) {
    Region r;
    r.identifier = std::move(identifier);
    r.beacon = BeaconIdentityConstraint{uuid, std::nullopt, std::nullopt};
    return r;
  }
  // Returns the region a ranging of `constraint` stands for, named by its UUID.
  static Region rangedRegion(const BeaconIdentityConstraint& constraint) {
    Region r = beaconRegion(constraint.uuid, constraint.uuid.text());
    r.beacon = constraint;
    return r;
  }

  friend bool operator==(const Region&, const Region&) = default;
};

class LocationManager;

// Receives a location manager's events. Every method has an empty default, so a delegate
// overrides only what it handles. Called on the executor the manager delivers on (the SDK's main
// executor), in the order the events happen.
class ZEM_EXPORT LocationManagerDelegate {
 public:
  virtual ~LocationManagerDelegate() = default;

  virtual void didChangeAuthorization(LocationManager& manager) { (void)manager; }
  virtual void didStartMonitoring(LocationManager& manager, const Region& region) {
    (void)manager, (void)region;
  }
  virtual void didEnterRegion(LocationManager& manager, const Region& region) {
    (void)manager, (void)region;
  }
  virtual void didExitRegion(LocationManager& manager, const Region& region) {
    (void)manager, (void)region;
  }
  virtual void didDetermineState(LocationManager& manager, RegionState state,
                                 const Region& region) {
    (void)manager, (void)state, (void)region;
  }
  // Reports the beacons in range that satisfy `constraint`; an empty list when there are none.
  virtual void didRange(LocationManager& manager, const std::vector<Beacon>& beacons,
                        const BeaconIdentityConstraint& constraint) {
    (void)manager, (void)beacons, (void)constraint;
  }
  virtual void didFail(LocationManager& manager, const PlatformError& error) {
    (void)manager, (void)error;
  }
};

// The device's location services as the application sees them: its authorization, beacon-region
// monitoring with entry, exit and state answers, and beacon ranging by identity constraint.
//
// Thread rules: call the operations from the SDK's main executor only; delegate callbacks arrive
// on that executor (through the Post the implementation was built with), never from inside a
// call, in the order the events happen. `applicationAuthorizationStatus()` and
// `isRangingAvailable()` are the application-wide answers and may be read from any thread.
class ZEM_EXPORT LocationManager {
 public:
  LocationManager() = default;
  LocationManager(const LocationManager&) = delete;
  LocationManager& operator=(const LocationManager&) = delete;
  virtual ~LocationManager() = default;

  // Receives, before the SDK first sets a delegate, the queue through which delegate callbacks
  // must arrive: a post to the SDK's main thread. A host's own manager running on threads of its
  // own delivers through it. The default ignores it, for a manager built with its queue already
  // (the Linux and simulated ones) or one that delivers on the main thread by itself.
  virtual void setDeliveryQueue(Post queue) { (void)queue; }
  // Sets the receiver of the events; nullptr clears it. The manager does not own it.
  // REQUIRES: a delegate is cleared before it is destroyed.
  virtual void setDelegate(LocationManagerDelegate* delegate) = 0;
  virtual LocationManagerDelegate* delegate() const = 0;

  // Returns this manager's own authorization status: the application's, as this manager last
  // reported it to its delegate. It may lag behind `applicationAuthorizationStatus()` until the
  // manager has reported the change.
  virtual LocationAuthorizationStatus authorizationStatus() const = 0;
  // Returns the application's authorization status as the system holds it now. Safe from any
  // thread. The default, for a platform that keeps one status for both, is
  // `authorizationStatus()`, which must then be safe from any thread as well.
  virtual LocationAuthorizationStatus applicationAuthorizationStatus() const {
    return authorizationStatus();
  }
  // Asks the user for permission at all times; the outcome arrives as didChangeAuthorization.
  virtual void requestAlwaysAuthorization() = 0;

  virtual void setPausesLocationUpdatesAutomatically(bool pauses) = 0;
  virtual bool pausesLocationUpdatesAutomatically() const = 0;
  virtual void setAllowsBackgroundLocationUpdates(bool allows) = 0;
  virtual bool allowsBackgroundLocationUpdates() const = 0;

  // Monitors `region` (replacing one with the same identifier): didStartMonitoring, then
  // didEnterRegion / didExitRegion as the device moves.
  virtual void startMonitoring(const Region& region) = 0;
  virtual void stopMonitoring(const Region& region) = 0;
  // Asks where the device is relative to `region`; the answer arrives as didDetermineState.
  virtual void requestState(const Region& region) = 0;
  virtual std::vector<Region> monitoredRegions() const = 0;

  // While ranging is on, didRange reports the matching beacons in range about once a second,
  // an empty list included.
  virtual void startRangingBeacons(const BeaconIdentityConstraint& constraint) = 0;
  virtual void stopRangingBeacons(const BeaconIdentityConstraint& constraint) = 0;
  virtual std::vector<Region> rangedRegions() const = 0;
  // Returns whether this device can range beacons at all.
  virtual bool isRangingAvailable() const = 0;
};

}  // namespace zem::platform
