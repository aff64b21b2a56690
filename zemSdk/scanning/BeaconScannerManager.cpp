/*
 * Drives beacon scanning on the main executor. start() waits for the network and the permissions,
 * each raced against stop() by untilStopped, then checks location authorization and, when it must
 * ask, parks itself until didChangeAuthorization or stop() resumes it. beginScanning() monitors
 * the beacon region and opens the first ranging window; two timers then alternate 10-second
 * windows with 300-second pauses, while region callbacks start ranging on entry and end it on
 * exit. Each ranging report feeds the found-beacon registry and spawns a pipeline task kept in
 * rangeTasks_. stop() counts itself in stops_, tears all of this down and wakes every waiter.
 */
#include "zemSdk/scanning/BeaconScannerManager.h"

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdio>
#include <utility>

#include "runtime/Runtime.h"
#include "runtime/WithTimeout.h"
#include "runtime/ZemError.h"
#include "zem/ProtocolUuids.h"
#include "zem/platform/Platform.h"
#include "zemSdk/ble/BluetoothCommunicationManager.h"
#include "zemSdk/logging/LogManager.h"
#include "zemSdk/network/NetworkConnectivityManager.h"
#include "zemSdk/notifications/NotificationManager.h"
#include "zemSdk/permissions/PermissionsManager.h"
#include "zemSdk/scanning/BluetoothScannerManager.h"
#include "zemSdk/settings/PrefsManager.h"
#include "zemSdk/state/ConnectionStateProvider.h"

namespace zem {
namespace {

using platform::LocationAuthorizationStatus;

// Builds an error state from an optional message and an optional presence state; the helpers below
// are the fixed results that start() and the callbacks hand back.
ZemConnectionState failure(std::optional<std::string> message,
                           std::optional<ZemPresenceState> state) {
  return ZemConnectionStateError{nullptr, std::move(message), state};
}

ZemConnectionState scanningBegan() {
  return ZemConnectionStateSuccess{ZemPresenceState::scanningInProgress};
}

ZemConnectionState scannerStopped() {
  return failure("Scanner stopped", std::nullopt);
}

// Names the always-location permission: the one a start lacks when the user answered without
// granting it or never answered in time.
ZemConnectionState missingAlwaysLocation() {
  return ZemConnectionStateMissingPermission{std::string(name(PermissionKind::locationAlways))};
}

// Writes texts as a bracketed list of quoted items: ["a", "b"].
std::string quotedList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"' + items[i] + '"';
  }
  return out + "]";
}

// Formats one number with a printf format; for example 10 with "%.1f" gives "10.0". Longer output
// is cut to fit the 32-byte buffer, which snprintf keeps terminated.
std::string decimal(double value, const char* format) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

}  // namespace

// The monitored list holds only the protocol's proximity UUID, parsed here. Timers and parked
// completions are bound to the main executor, and self_ points back at this object so handlers can
// hold a weak reference to it instead of the object.
BeaconScannerManager::BeaconScannerManager(Dependencies d)
    : main_(d.main),
      locationManager_(d.locationManager),
      connectivity_(d.connectivity),
      permissions_(d.permissions),
      notifications_(d.notifications),
      states_(d.states),
      prefs_(d.prefs),
      log_(d.log),
      addFoundBeacon_(std::move(d.addFoundBeacon)),
      startPipeline_(std::move(d.startPipeline)),
      stopPipeline_(std::move(d.stopPipeline)),
      rangingWindowOpened_(std::move(d.rangingWindowOpened)),
      monitoredUUIDs_{*platform::Uuid::parse(protocol::kProximityUuid)},
      rangingTimer_(d.main),
      restartTimer_(d.main),
      startContinuations_(d.main),
      stopSignals_(d.main),
      self_(std::make_shared<BeaconScannerManager*>(this)) {}

BeaconScannerManager& BeaconScannerManager::shared() {
  // Never destroyed: timers and callbacks may still reach it while the process exits.
  static BeaconScannerManager* scanner = [] {
    auto& platform = platform::currentPlatform();
    // The scanner cannot be built without a location manager, so the process aborts here instead.
    if (!platform.locationManager) std::abort();
    // A static copy of the platform's handle, held for the process's life next to the reference
    // the scanner stores.
    static auto keep = platform.locationManager;
    return new BeaconScannerManager(
        Dependencies{runtime::Runtime::shared().main(), *platform.locationManager,
                     NetworkConnectivityManager::shared(), PermissionsManager::shared(),
                     NotificationManager::shared(), ConnectionStateProvider::shared(),
                     PrefsManager::shared(), LogManager::shared(),
                     [](const platform::Beacon& beacon) {
                       BluetoothScannerManager::shared().recordRanged(beacon);
                     },
                     []() -> boost::asio::awaitable<void> {
                       BluetoothCommunicationManager::shared().start();
                       co_return;
                     },
                     [] { BluetoothCommunicationManager::shared().stop(); },
                     [] { BluetoothScannerManager::shared().beginRangingWindow(); }});
  }();
  return *scanner;
}

// Detaches only when this scanner is still the delegate, so another delegate is left in place.
// Timer handlers and task completions still queued find self_ gone through their weak pointers and
// do nothing.
BeaconScannerManager::~BeaconScannerManager() {
  if (locationManager_.delegate() == this) locationManager_.setDelegate(nullptr);
  for (auto& [id, task] : rangeTasks_)
    task.cancel();
}

void BeaconScannerManager::log(std::string_view text) {
  log_.logWithClock("BSM", text);
}

// Races the operation against a stop signal parked under a fresh id from nextWaitId_, the counter
// waitForAuthorization also draws from. wait_for_one completes when either side finishes; order[0]
// is the index of the first to finish, so 1 means stop() came first. An exception thrown by the
// operation is passed on to the caller.
template <typename T>
boost::asio::awaitable<std::optional<T>> BeaconScannerManager::untilStopped(
    boost::asio::awaitable<T> operation) {
  namespace asio = boost::asio;
  auto executor = co_await asio::this_coro::executor;
  auto group = asio::experimental::make_parallel_group(
      asio::co_spawn(executor, std::move(operation), asio::deferred),
      stopSignals_.wait(nextWaitId_++, asio::deferred));
  auto [order, error, value, stopped] =
      co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)stopped;
  if (order[0] == 1) co_return std::nullopt;
  if (error) std::rethrow_exception(error);
  co_return std::optional<T>(std::move(value));
}

boost::asio::awaitable<bool> BeaconScannerManager::waitForNetwork() {
  // Offline, the next path update may never come.
  try {
    // Yields connectivity's answer, or false when none arrives within kNetworkWait (5 s).
    co_return co_await runtime::withTimeout(kNetworkWait, connectivity_.waitForStatus());
  } catch (const TimeoutError&) {
    co_return false;
  }
}

boost::asio::awaitable<ZemConnectionState> BeaconScannerManager::start() {
  // Snapshot of the stop count: after every await, a changed count means a stop() happened
  // meanwhile, and the start ends with scannerStopped even when the awaited result itself arrived.
  const auto stopsAtStart = stops_;

  auto reachable = co_await untilStopped(waitForNetwork());
  // An empty result means the stop signal won the race; the count check catches a stop that came
  // while the result was on its way back.
  if (!reachable || stops_ != stopsAtStart) co_return scannerStopped();
  if (!*reachable) co_return failure(std::nullopt, ZemPresenceState::networkError);

  // Checked only after the network wait, so a second start overlapping a first that already began
  // is refused here; beginScanning also skips a begin when already scanning.
  if (isScanning_) {
    log("start() called but already scanning");
    co_return failure(std::nullopt, ZemPresenceState::scanningInProgress);
  }

  // The outer optional is empty when stopped; the inner one holds the first missing permission, if
  // any.
  auto missing = co_await untilStopped(permissions_.firstMissingPermission());
  if (!missing || stops_ != stopsAtStart) co_return scannerStopped();
  if (*missing) {
    states_.setState(ZemPresenceState::permissionError);
    co_return ZemConnectionStateMissingPermission{std::string(name(**missing))};
  }

  // The delegate is taken only when none is set; stop() clears it again, so each start after a
  // stop reinstalls it.
  if (!locationManager_.delegate()) {
    locationManager_.setDelegate(this);
    locationManager_.setPausesLocationUpdatesAutomatically(false);
  }

  const auto status = locationManager_.authorizationStatus();
  log("Current location auth status: " + std::to_string(static_cast<int>(status)));
  switch (status) {
    case LocationAuthorizationStatus::authorizedAlways:
      beginScanning();
      co_return scanningBegan();
    case LocationAuthorizationStatus::restricted:
    case LocationAuthorizationStatus::denied:
      log("⚠️ Location permission denied/restricted");
      co_return failure("Location permission denied/restricted", std::nullopt);
    // Not asked yet, or granted only while in use: both go on to request authorization at all
    // times.
    case LocationAuthorizationStatus::notDetermined:
    case LocationAuthorizationStatus::authorizedWhenInUse:
      break;
    default:
      log("🤷 Unknown authorization status");
      co_return failure("Unknown authorization status", std::nullopt);
  }

  log("Requesting Always authorization");
  locationManager_.requestAlwaysAuthorization();
  ZemConnectionState result = co_await waitForAuthorization();
  // Also catches a stop that came after the answer had been delivered.
  if (stops_ != stopsAtStart) co_return scannerStopped();
  if (std::holds_alternative<ZemConnectionStateSuccess>(result)) {
    beginScanning();
    co_return scanningBegan();
  }
  // Only a missing permission moves the presence state; other errors leave it as it was.
  if (std::holds_alternative<ZemConnectionStateMissingPermission>(result))
    states_.setState(ZemPresenceState::permissionError);
  co_return result;
}

boost::asio::awaitable<ZemConnectionState> BeaconScannerManager::waitForAuthorization() {
  // A request on a status that cannot change brings no callback: settle at once when the
  // application's status already decides (this manager's own may lag behind it).
  switch (locationManager_.applicationAuthorizationStatus()) {
    case LocationAuthorizationStatus::authorizedAlways:
      co_return scanningBegan();
    case LocationAuthorizationStatus::restricted:
      co_return failure("Location permission restricted", std::nullopt);
    case LocationAuthorizationStatus::denied:
      co_return failure("Location permission denied", std::nullopt);
    default:
      break;
  }
  // Parked before anything can answer it; a stop or an answer before the wait begins is kept.
  auto answer = startContinuations_.park(nextWaitId_++);
  try {
    auto wait = answer.wait(boost::asio::use_awaitable);
    // didChangeAuthorization or stop() completes the wait with a state; after kAuthorizationWait
    // (60 s) the timeout throws instead.
    co_return co_await runtime::withTimeout(kAuthorizationWait, std::move(wait));
  } catch (const TimeoutError&) {
    // The user never answered: authorization at all times is still missing.
    co_return missingAlwaysLocation();
  }
}

void BeaconScannerManager::beginScanning() {
  // A second begin would duplicate the notification, the monitoring and the ranging, so it is
  // skipped.
  if (isScanning_ || monitoredUUIDs_.empty()) {
    log("beginScanning() skipped — either already scanning or no uuid");
    return;
  }
  const platform::Uuid uuid = monitoredUUIDs_.front();
  notifications_.showNotification(std::string(kScanningNotificationId), true,
                                  NotificationType::scanning);

  platform::Region region = platform::Region::beaconRegion(uuid, std::string(kRegionIdentifier));
  region.notifyOnEntry = true;
  region.notifyOnExit = true;
  region.notifyEntryStateOnDisplay = true;
  region_ = region;
  locationManager_.startMonitoring(region);
  // Asks for the region's current inside/outside state, so didDetermineState can start ranging
  // when the device is already inside.
  locationManager_.requestState(region);
  logMonitoredAndRangedRegions();

  // The first window opens right away, before any region state is known.
  if (locationManager_.isRangingAvailable()) {
    startRangingCycle(uuid, kRangingWindow);
  } else {
    log("⚠️ Ranging not available");
  }
  locationManager_.setAllowsBackgroundLocationUpdates(true);
  isScanning_ = true;
  states_.setState(ZemPresenceState::scanningInProgress);
  log("✅ Background location updates enabled");
}

// A ranged region without a beacon constraint is listed as "unknown".
void BeaconScannerManager::logMonitoredAndRangedRegions() {
  std::vector<std::string> monitored;
  for (const auto& r : locationManager_.monitoredRegions())
    monitored.push_back(r.identifier);
  std::vector<std::string> ranged;
  for (const auto& r : locationManager_.rangedRegions())
    ranged.push_back(r.beacon ? r.beacon->uuid.text() : "unknown");
  log("⟶ monitoredRegions: " + quotedList(monitored));
  log("⟶ rangedRegions: " + quotedList(ranged));
}

// Clearing the flag lets the next startRangingCycle proceed instead of being skipped.
void BeaconScannerManager::invalidateRangingTimers() {
  rangingTimer_.invalidate();
  restartTimer_.invalidate();
  isCurrentlyRanging_ = false;
}

void BeaconScannerManager::startRangingCycle(platform::Uuid uuid, Seconds duration) {
  // Overlapping cycles are refused, so a region entry during an open window does not restart it.
  if (isCurrentlyRanging_) {
    log("⚠️ Already ranging — skipping new cycle");
    return;
  }
  if (currentConstraint_) {
    locationManager_.stopRangingBeacons(*currentConstraint_);
    log("🧹 Cleaned up previous ranging for " + currentConstraint_->uuid.text());
  }
  invalidateRangingTimers();

  isCurrentlyRanging_ = true;
  currentConstraint_ = platform::BeaconIdentityConstraint{uuid, std::nullopt, std::nullopt};
  // The registry is told before ranging starts, so the new window's reports land in it.
  if (rangingWindowOpened_) rangingWindowOpened_();
  locationManager_.startRangingBeacons(*currentConstraint_);
  log("📍 Started ranging with constraint " + uuid.text());

  // For example, with kRangingWindow the window closes after 10 s and, after the 300 s pause, the
  // next one opens at 310 s.
  rangingTimer_.expiresAfter(duration);
  rangingTimer_.asyncWait(
      [self = std::weak_ptr(self_), uuid, duration](boost::system::error_code ec) {
        auto alive = self.lock();
        // An error code means the wait was cancelled; a failed lock means the scanner is gone.
        if (ec || !alive) return;
        (*alive)->rangingWindowEnded(uuid, duration);
      });
}

void BeaconScannerManager::rangingWindowEnded(platform::Uuid uuid, Seconds duration) {
  // A cleared constraint means ranging was already ended by an exit or a stop, so no restart is
  // scheduled.
  if (!currentConstraint_) return;
  locationManager_.stopRangingBeacons(*currentConstraint_);
  log("⏹ Stopped ranging after " + decimal(static_cast<double>(duration.count()), "%.1f") +
      " seconds");
  // The constraint stays set, so the next startRangingCycle stops ranging for it again before
  // starting.
  isCurrentlyRanging_ = false;

  restartTimer_.invalidate();
  restartTimer_.expiresAfter(kRangingPause);
  restartTimer_.asyncWait(
      [self = std::weak_ptr(self_), uuid, duration](boost::system::error_code ec) {
        auto alive = self.lock();
        if (ec || !alive) return;
        auto& scanner = **alive;
        // The minutes in this text are fixed, not derived from kRangingPause.
        scanner.log("🔄 Restarting ranging after " + decimal(5.0, "%.1f") + " minutes");
        scanner.startRangingCycle(uuid, duration);
      });
}

void BeaconScannerManager::handleRegionEntry(const platform::Region& region) {
  if (!isScanning_) return;
  log("✅ didEnterRegion: " + region.identifier);
  // Recorded so a later inside state from didDetermineState does not repeat the entry;
  // didEnterRegion itself does not consult the set.
  didTriggerEnterForRegion_.insert(region.identifier);
  // Skipped by startRangingCycle while a window is already open.
  if (!monitoredUUIDs_.empty()) startRangingCycle(monitoredUUIDs_.front(), kRangingWindow);
  prefs_.setDebugLogsInsideRegionDate(runtime::SdkClock::wallNow());
  notifications_.showNotification(std::string(kProximityNotificationId), true,
                                  NotificationType::proximity);
  states_.setState(ZemPresenceState::insideBeaconRange);
}

// Clearing the constraint makes a pending rangingWindowEnded return early, so no restart follows.
// The state falls back to scanningInProgress even when nothing was ranging.
void BeaconScannerManager::stopRangingOutsideRegion() {
  if (currentConstraint_) {
    locationManager_.stopRangingBeacons(*currentConstraint_);
    log("⏹ Stopped ranging for " + currentConstraint_->uuid.text() + " because outside region");
    currentConstraint_.reset();
    invalidateRangingTimers();
  }
  states_.setState(ZemPresenceState::scanningInProgress);
}

void BeaconScannerManager::resumeStartContinuations(const ZemConnectionState& value) {
  // In key order, which is the order the starts began waiting.
  startContinuations_.resumeAll(value);
}

void BeaconScannerManager::didChangeAuthorization(platform::LocationManager& manager) {
  // Starts waiting for the user's answer are served even while not scanning, so that none waits
  // for a change that only a scanning scanner would act on.
  if (!isScanning_ && startContinuations_.size() == 0) {
    log("Ignoring auth change because scanning not started");
    return;
  }
  const auto status = manager.authorizationStatus();
  log("🔐 Authorization changed to: " + std::to_string(static_cast<int>(status)));
  switch (status) {
    // Waiting starts stay parked until a real answer or their timeout.
    case LocationAuthorizationStatus::notDetermined:
      log("⏳ Waiting for user to grant permission");
      return;
    case LocationAuthorizationStatus::restricted:
      log("⚠️ Location permission restricted — resuming continuations with error");
      resumeStartContinuations(failure("Location permission restricted", std::nullopt));
      permissionWithdrawn();
      return;
    case LocationAuthorizationStatus::denied:
      log("❌ Location permission denied — resuming continuations with error");
      resumeStartContinuations(failure("Location permission denied", std::nullopt));
      permissionWithdrawn();
      return;
    case LocationAuthorizationStatus::authorizedAlways:
      log("✅ Authorized Always — resuming start continuations");
      // Only the waiting starts are resumed; each begins scanning itself through start().
      resumeStartContinuations(scanningBegan());
      return;
    case LocationAuthorizationStatus::authorizedWhenInUse:
      log("ℹ️ Authorized When In Use — still need Always (if required), do not auto-start");
      // The user answered the request without granting "always": a waiting start ends here.
      resumeStartContinuations(missingAlwaysLocation());
      permissionWithdrawn();
      return;
    default:
      log("🤷 Unknown authorization status — resuming with error");
      // Unlike the other refusals, scanning is not stopped here.
      resumeStartContinuations(failure("Unknown authorization status", std::nullopt));
      return;
  }
}

void BeaconScannerManager::permissionWithdrawn() {
  // Scanning goes on no longer without "always": stop, so that the next start() checks the
  // permissions again instead of answering "already scanning".
  if (!isScanning_) return;
  // stop() sets scanningNotStarted, so permissionError is set after it to take its place.
  stop();
  states_.setState(ZemPresenceState::permissionError);
}

void BeaconScannerManager::didStartMonitoring(platform::LocationManager&,
                                              const platform::Region& region) {
  if (!isScanning_) return;
  log("📡 didStartMonitoringFor region: " + region.identifier);
  // Asks for the region's state again once monitoring is confirmed.
  locationManager_.requestState(region);
  logMonitoredAndRangedRegions();
}

void BeaconScannerManager::didEnterRegion(platform::LocationManager&,
                                          const platform::Region& region) {
  handleRegionEntry(region);
}

void BeaconScannerManager::didExitRegion(platform::LocationManager&,
                                         const platform::Region& region) {
  if (!isScanning_) return;
  log("🚪 didExitRegion: " + region.identifier);
  stopRangingOutsideRegion();
}

void BeaconScannerManager::didDetermineState(platform::LocationManager&,
                                             platform::RegionState state,
                                             const platform::Region& region) {
  if (!isScanning_) return;
  log("➡️ didDetermineState for region " + region.identifier +
      " -> state: " + std::to_string(static_cast<int>(state)));
  switch (state) {
    case platform::RegionState::inside:
      log("⚡ Already inside region " + region.identifier + " at monitoring start");
      // The entry was already handled, by didEnterRegion or an earlier inside state.
      if (didTriggerEnterForRegion_.count(region.identifier)) return;
      didTriggerEnterForRegion_.insert(region.identifier);
      handleRegionEntry(region);
      return;
    case platform::RegionState::outside:
      log("🛑 Outside region: " + region.identifier);
      // Forgotten so that the next inside state counts as a new entry.
      didTriggerEnterForRegion_.erase(region.identifier);
      stopRangingOutsideRegion();
      return;
    default:
      log("❓ Unknown state for region: " + region.identifier);
      return;
  }
}

void BeaconScannerManager::didRange(platform::LocationManager&,
                                    const std::vector<platform::Beacon>& beacons,
                                    const platform::BeaconIdentityConstraint& constraint) {
  if (!isScanning_) return;
  if (beacons.empty()) {
    log("📭 No beacons in range for constraint " + constraint.uuid.text());
    return;
  }
  // Only the first beacon is logged; every beacon is entered in the registry.
  const auto& first = beacons.front();
  log("📶 Beacon at ~" + decimal(first.accuracy, "%.2f") +
      "m, major: " + std::to_string(first.major) + ", minor: " + std::to_string(first.minor) +
      ", RSSI: " + std::to_string(first.rssi));
  for (const auto& beacon : beacons)
    addFoundBeacon_(beacon);

  // The handle is dropped when the task ends, so the list does not grow while scanning lasts.
  const auto id = nextRangeTaskId_++;
  auto task = runtime::Task<>::spawn(main_, runPipeline());
  task.whenDone(main_, [self = std::weak_ptr(self_), id](std::exception_ptr) {
    if (auto alive = self.lock()) (*alive)->rangeTasks_.erase(id);
  });
  // Tasks run on main_, so this one cannot finish before this callback returns and its entry is
  // stored.
  rangeTasks_.emplace(id, std::move(task));
}

boost::asio::awaitable<void> BeaconScannerManager::runPipeline() {
  // The task runs after the report's callback, as a task of its own; one that stop() overtook
  // meanwhile starts nothing.
  co_await boost::asio::post(main_, boost::asio::use_awaitable);
  if (!isScanning_) co_return;
  // Set by task.cancel() from stop() or the destructor.
  const bool cancelled = co_await runtime::isCancelled();
  if (cancelled) co_return;
  try {
    auto pipeline = startPipeline_();
    co_await std::move(pipeline);
  } catch (...) {
    // The pipeline reports its own failures; a ranging task has nobody to tell.
  }
}

void BeaconScannerManager::didFail(platform::LocationManager&,
                                   const platform::PlatformError& error) {
  if (!isScanning_) return;
  log("❌ locationManager didFailWithError: " + error.description);
}

void BeaconScannerManager::stop() {
  // Counted first, so every start resumed or failed below sees the change and reports
  // scannerStopped.
  ++stops_;
  if (currentConstraint_) {
    locationManager_.stopRangingBeacons(*currentConstraint_);
    log("📍 Stopped ranging for constraint " + currentConstraint_->uuid.text());
    currentConstraint_.reset();
  }
  if (region_) {
    locationManager_.stopMonitoring(*region_);
    log("📡 Stopped monitoring for region: " + region_->identifier);
  }
  invalidateRangingTimers();
  isScanning_ = false;
  didTriggerEnterForRegion_.clear();
  locationManager_.setAllowsBackgroundLocationUpdates(false);
  // Further location callbacks no longer reach this scanner until a start installs it again.
  locationManager_.setDelegate(nullptr);
  notifications_.cancelNotification(std::string(kScanningNotificationId));
  states_.setState(ZemPresenceState::scanningNotStarted);
  resumeStartContinuations(scannerStopped());
  // Wakes starts waiting on the network or the permissions; untilStopped sees the stop side finish
  // first and returns nullopt.
  stopSignals_.failAll(std::make_exception_ptr(CancellationError()));
  for (auto& [id, task] : rangeTasks_)
    task.cancel();
  // Completion handlers that run later find their ids gone and erase nothing.
  rangeTasks_.clear();
  if (stopPipeline_) stopPipeline_();
  log("⏹ Scanning stopped and timers invalidated");
}

}  // namespace zem
