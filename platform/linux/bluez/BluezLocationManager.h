#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/bluez/BeaconSightings.h"
#include "platform/linux/bluez/BluezRadio.h"
#include "runtime/Timer.h"
#include "zem/platform/LocationManager.h"

namespace zem::platform::bluez {

// Location services made of BlueZ discovery: iBeacon frames heard in the devices' manufacturer
// data drive region monitoring (entry at the first matching frame, exit after `Timing::exit`
// without one) and ranging (a report every `Timing::ranging` per constraint, an empty one
// included). A ranged beacon names the peripheral (as the central managers identify it) of a
// device that advertises its frame and the presence service together. A state request is
// answered after `Timing::stateAnswer`, from what was heard.
//
// Linux has no location permission: the application is always authorized. Bluetooth switched
// off, an absent adapter or an absent BlueZ are the radio's state: monitoring and ranging are
// kept (discovery held, reports empty, regions left once nothing is heard), each such loss is
// told once through didFail, and both resume by themselves when the radio returns.
// Callbacks go through the queue it was made with. Runs on the radio's executor; the
// authorization and availability reads are safe from any thread.
class BluezLocationManager final : public LocationManager, private BluezRadio::Listener {
 public:
  struct Timing {
    runtime::SdkClock::duration ranging = std::chrono::seconds(1);
    runtime::SdkClock::duration exit = std::chrono::seconds(30);
    runtime::SdkClock::duration lostAfter = std::chrono::seconds(5);
    runtime::SdkClock::duration stateAnswer = std::chrono::seconds(1);
  };

  BluezLocationManager(std::shared_ptr<BluezRadio> radio, boost::asio::any_io_executor executor,
                       Post queue);
  BluezLocationManager(std::shared_ptr<BluezRadio> radio, boost::asio::any_io_executor executor,
                       Post queue, Timing timing);
  ~BluezLocationManager() override;

  void setDelegate(LocationManagerDelegate* delegate) override { delegate_ = delegate; }
  LocationManagerDelegate* delegate() const override { return delegate_; }
  LocationAuthorizationStatus authorizationStatus() const override {
    return LocationAuthorizationStatus::authorizedAlways;
  }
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
  bool isRangingAvailable() const override { return true; }

  // Codes of the errors didFail reports while beacons cannot be heard.
  enum class RadioErrorCode : int { unavailable = 1, notPermitted = 2, poweredOff = 3 };
  // The error didFail reports while beacons cannot be heard; nullopt while they can.
  static std::optional<PlatformError> radioError(const BluezRadio& radio);

 private:
  struct Monitored {
    Region region;
    std::uint64_t generation = 0;
    bool inside = false;
    runtime::SdkClock::time_point lastMatch;
    std::unique_ptr<runtime::Timer> exitTimer;
    bool exitArmed = false;
  };
  struct Ranged {
    BeaconIdentityConstraint constraint;
    std::uint64_t generation = 0;
    std::uint64_t windowAfter = 0;  // the last sighting before the window
    std::unique_ptr<runtime::Timer> timer;
  };

  void adapterChanged() override;
  void deviceSighted(const BluezDevice& device) override;

  void deliver(std::function<void(LocationManager&, LocationManagerDelegate&)> event);
  // Tells the delegate once that beacons cannot be heard, while something is monitored or ranged.
  void reportRadioLoss();
  // Holds discovery while something is monitored or ranged.
  void updateDiscovery();
  void armExit(Monitored& m);
  void armRanging(Ranged& r, runtime::SdkClock::time_point at);
  // Runs `job` on the executor after `delay`, unless this manager is gone.
  void after(runtime::SdkClock::duration delay, std::function<void()> job);

  std::shared_ptr<BluezRadio> radio_;
  boost::asio::any_io_executor executor_;
  Post queue_;
  Timing timing_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // The radio loss last told through didFail, so each is told once.
  std::optional<PlatformError> toldLoss_;
  LocationManagerDelegate* delegate_ = nullptr;
  bool pauses_ = true;
  bool background_ = false;
  bool holdingDiscovery_ = false;
  BeaconSightings sightings_;
  std::map<std::string, Monitored> monitored_;
  std::vector<Ranged> ranged_;
  std::list<std::unique_ptr<runtime::Timer>> oneShots_;
  std::uint64_t nextGeneration_ = 1;
};

}  // namespace zem::platform::bluez
