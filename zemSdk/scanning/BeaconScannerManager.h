#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/ParkedCompletions.h"
#include "runtime/Task.h"
#include "runtime/Timer.h"
#include "zem/ZemConnectionState.h"
#include "zem/platform/LocationManager.h"

namespace zem {

class ConnectionStateProvider;
class LogManager;
class NetworkConnectivityManager;
class NotificationManager;
class PermissionsManager;
class PrefsManager;

// Turns the location manager into presence events: obtains location authorization, monitors the
// beacon region, and while the device is inside it ranges the beacons in 10-second windows
// separated by 300-second pauses. Each ranging report enters its beacons in the found-beacon
// registry and starts the signing pipeline. Shows and removes the two local notifications and
// moves the presence state between scanningNotStarted, scanningInProgress, insideBeaconRange and
// permissionError.
//
// Runs on the main executor only: start(), stop(), the location-manager callbacks, the timers and
// the ranging tasks all run there; no lock.
class BeaconScannerManager final : private platform::LocationManagerDelegate {
 public:
  using Seconds = std::chrono::seconds;

  // The collaborators; the references must outlive the scanner.
  struct Dependencies {
    boost::asio::any_io_executor main;
    platform::LocationManager& locationManager;
    NetworkConnectivityManager& connectivity;
    PermissionsManager& permissions;
    NotificationManager& notifications;
    ConnectionStateProvider& states;
    PrefsManager& prefs;
    LogManager& log;
    // Notes a ranged beacon in the found-beacon registry.
    std::function<void(const platform::Beacon&)> addFoundBeacon;
    // Starts the signing pipeline's loop, or returns at once when it runs.
    std::function<boost::asio::awaitable<void>()> startPipeline;
    // Ends the signing pipeline and the BLE activity.
    std::function<void()> stopPipeline;
    // Tells the found-beacon registry that a ranging window opened; may be empty.
    std::function<void()> rangingWindowOpened = {};
  };

  static constexpr Seconds kRangingWindow{10};
  static constexpr Seconds kRangingPause{300};
  // How long start() waits for a network path when offline.
  static constexpr Seconds kNetworkWait{5};
  // How long start() waits for the user to answer the request for authorization at all times.
  static constexpr Seconds kAuthorizationWait{60};
  static constexpr std::string_view kRegionIdentifier = "BeaconRegion";
  static constexpr std::string_view kScanningNotificationId = "beacon.scanning";
  static constexpr std::string_view kProximityNotificationId = "beacon.proximity";

  explicit BeaconScannerManager(Dependencies dependencies);
  BeaconScannerManager(const BeaconScannerManager&) = delete;
  BeaconScannerManager& operator=(const BeaconScannerManager&) = delete;
  ~BeaconScannerManager() override;

  // Returns the process-wide scanner on the installed platform, created on first use.
  static BeaconScannerManager& shared();

  // Waits for the network, checks the permissions and the location authorization, and begins
  // scanning. Returns success(scanningInProgress) or the reason it did not begin; never throws.
  // A stop() meanwhile ends it with the "Scanner stopped" error. REQUIRES: awaited on the main
  // executor.
  boost::asio::awaitable<ZemConnectionState> start();

  // Stops monitoring and ranging, ends every start in progress and every ranging task, stops the
  // pipeline and sets scanningNotStarted.
  void stop();

  bool isScanning() const { return isScanning_; }
  bool isCurrentlyRanging() const { return isCurrentlyRanging_; }
  // The ranging tasks not yet ended.
  std::size_t rangeTaskCount() const { return rangeTasks_.size(); }

 private:
  // Location-manager callbacks.
  void didChangeAuthorization(platform::LocationManager& manager) override;
  void didStartMonitoring(platform::LocationManager& manager,
                          const platform::Region& region) override;
  void didEnterRegion(platform::LocationManager& manager, const platform::Region& region) override;
  void didExitRegion(platform::LocationManager& manager, const platform::Region& region) override;
  void didDetermineState(platform::LocationManager& manager, platform::RegionState state,
                         const platform::Region& region) override;
  void didRange(platform::LocationManager& manager, const std::vector<platform::Beacon>& beacons,
                const platform::BeaconIdentityConstraint& constraint) override;
  void didFail(platform::LocationManager& manager, const platform::PlatformError& error) override;

  void beginScanning();
  void startRangingCycle(platform::Uuid uuid, Seconds duration);
  void rangingWindowEnded(platform::Uuid uuid, Seconds duration);
  void handleRegionEntry(const platform::Region& region);
  void stopRangingOutsideRegion();
  void resumeStartContinuations(const ZemConnectionState& value);
  void invalidateRangingTimers();
  void logMonitoredAndRangedRegions();
  void permissionWithdrawn();
  void log(std::string_view text);

  // Runs `operation` unless a stop() comes first; nullopt when it did.
  template <typename T>
  boost::asio::awaitable<std::optional<T>> untilStopped(boost::asio::awaitable<T> operation);
  boost::asio::awaitable<bool> waitForNetwork();
  boost::asio::awaitable<ZemConnectionState> waitForAuthorization();
  boost::asio::awaitable<void> runPipeline();

  boost::asio::any_io_executor main_;
  platform::LocationManager& locationManager_;
  NetworkConnectivityManager& connectivity_;
  PermissionsManager& permissions_;
  NotificationManager& notifications_;
  ConnectionStateProvider& states_;
  PrefsManager& prefs_;
  LogManager& log_;
  std::function<void(const platform::Beacon&)> addFoundBeacon_;
  std::function<boost::asio::awaitable<void>()> startPipeline_;
  std::function<void()> stopPipeline_;
  std::function<void()> rangingWindowOpened_;

  std::optional<platform::Region> region_;
  std::vector<platform::Uuid> monitoredUUIDs_;
  // Invalidated, a timer also stops a handler whose deadline has passed but has not run yet.
  runtime::Timer rangingTimer_;
  runtime::Timer restartTimer_;
  std::optional<platform::BeaconIdentityConstraint> currentConstraint_;
  std::set<std::string> didTriggerEnterForRegion_;
  bool isScanning_ = false;
  bool isCurrentlyRanging_ = false;
  // Starts waiting for the answer to an authorization request.
  runtime::ParkedCompletions<std::uint64_t, ZemConnectionState> startContinuations_;
  // Starts waiting for the network or the permissions; stop() fails them all.
  runtime::ParkedCompletions<std::uint64_t> stopSignals_;
  std::uint64_t nextWaitId_ = 0;
  // Counts stop() calls: a start that sees it change while it waited was stopped.
  std::uint64_t stops_ = 0;
  std::map<std::uint64_t, runtime::Task<>> rangeTasks_;
  std::uint64_t nextRangeTaskId_ = 0;
  // Lets timer handlers and task completions outlive the scanner harmlessly.
  std::shared_ptr<BeaconScannerManager*> self_;
};

}  // namespace zem
