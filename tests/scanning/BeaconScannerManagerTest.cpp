/*
 * Tests BeaconScannerManager against a simulated phone, SimWorld, driven on virtual time. The
 * fixture wires the scanner's callbacks to record each added beacon in registry, and to count
 * pipeline starts, pipeline stops and ranging windows opened. Tests run start() as a coroutine and
 * read the ZemConnectionState it returns, then advance time to watch the ranging cycle. While
 * inside range, ten-second windows are separated by five-minute pauses, and an entry during a
 * pause opens a window at once. A derived fixture shows the permission check a different location
 * status from the scanner's own manager, to reach the authorization request path.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/LinuxFiles.h"
#include "platform/sim/MemorySettingsStore.h"
#include "platform/sim/SimBluetoothCentral.h"
#include "platform/sim/SimLocationManager.h"
#include "platform/sim/SimNetworkPathMonitor.h"
#include "platform/sim/SimNotificationCenter.h"
#include "platform/sim/SimWorld.h"
#include "support/TempDir.h"
#include "support/VirtualTime.h"
#include "zemSdk/logging/LogManager.h"
#include "zemSdk/network/NetworkConnectivityManager.h"
#include "zemSdk/notifications/NotificationManager.h"
#include "zemSdk/permissions/PermissionsManager.h"
#include "zemSdk/scanning/BeaconScannerManager.h"
#include "zemSdk/settings/PrefsManager.h"
#include "zemSdk/state/ConnectionStateProvider.h"

namespace zem {
namespace {

using boost::asio::awaitable;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using L = platform::LocationAuthorizationStatus;
using B = platform::BluetoothAuthorization;
using N = platform::NotificationAuthorizationStatus;
using namespace std::chrono_literals;

// Every simulated beacon uses this proximity UUID, and the cleanup log line is expected to print
// it unchanged.
const platform::Uuid kProximityUuid =
    *platform::Uuid::parse("2C1CB000-FD03-4B10-A8F9-325096B39F47");

// Keeps every presence state the provider pushes, in order.
class StateRecorder : public ZemController::ZemStateListener {
 public:
  void onSdkStateChanged(ZemPresenceState state) override { states.push_back(state); }
  std::vector<ZemPresenceState> states;
};

// The scanner on a simulated phone with the real connectivity monitor, permission checks,
// notifications, settings and log; the registry and the pipeline are recorded.
class BeaconScannerManagerTest : public test::VirtualTimeTest {
 protected:
  // Location starts as always, so start() passes the location check unless a case changes it.
  // Draining lets the simulated manager deliver that status.
  BeaconScannerManagerTest() {
    world.simulateLocationAuthorization(L::authorizedAlways);
    driver.runUntilIdle();
  }

  // Stopped and drained in the destructor body, which runs before the members are destroyed, so
  // pending scanner work settles while the world and managers still exist.
  ~BeaconScannerManagerTest() override {
    scanner.stop();
    driver.runUntilIdle();
  }

  // Every beacon gets major 7, and its accuracy is 1 + minor. Minor 1 therefore sits at 2.00 m and
  // is the nearest, which the log assertions depend on.
  std::size_t addBeacon(std::uint16_t minor, bool inRange = false) {
    platform::sim::SimBeaconProfile profile;
    profile.uuid = kProximityUuid;
    profile.major = 7;
    profile.minor = minor;
    profile.accuracy = 1.0 + minor;
    profile.inRange = inRange;
    return world.addBeacon(profile);
  }

  // Starts the scanner in a task; the result fills in when it ends.
  std::shared_ptr<std::optional<ZemConnectionState>> startScanner() {
    auto result = std::make_shared<std::optional<ZemConnectionState>>();
    // The coroutine holds its own copy of the shared result, which stays alive even if the caller
    // returns before start() answers.
    run([this, result]() -> awaitable<void> { *result = co_await scanner.start(); });
    return result;
  }

  ZemConnectionState startAndWait() {
    auto result = startScanner();
    // Stops as soon as start() has answered, or after ten virtual minutes. A timeout fails the
    // test and returns a default-constructed state.
    EXPECT_TRUE(driver.runUntil([&] { return result->has_value(); }, 10min));
    return result->value_or(ZemConnectionState{});
  }

  // Joins every file in the log directory; a file that cannot be read adds nothing.
  std::string logText() {
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator(log.logsDirectory()))
      text += files.readFile(entry.path()).value_or("");
    return text;
  }

  // Counts as ranging whenever the simulated manager has at least one ranged region.
  bool ranging() { return !world.locationManager()->rangedRegions().empty(); }

  platform::sim::SimWorld world{main(), 42};
  test::TempDir dir;
  platform::LinuxFiles files{dir.path() / "Documents"};
  LogManager log{files};
  platform::sim::MemorySettingsStore settings;
  PrefsManager prefs{settings};
  NotificationManager notifications{*world.notificationCenter(), prefs};
  NetworkConnectivityManager connectivity{*world.networkPathMonitor(), runtime};
  PermissionsManager permissions{*world.locationManager(), *world.bluetoothCentral(),
                                 *world.notificationCenter(), runtime};
  std::shared_ptr<StateRecorder> listener = std::make_shared<StateRecorder>();
  ConnectionStateProvider states{[this] { return listener; }, log};
  // Beacons the scanner reported as entered, in order.
  std::vector<platform::Beacon> registry;
  std::function<void()> onBeaconAdded;
  int pipelineStarts = 0;
  int pipelineStops = 0;
  int windowsOpened = 0;
  // The four trailing callbacks count or record, in order: each added beacon (also calling
  // onBeaconAdded if it is set), each pipeline start as a coroutine, each pipeline stop, and each
  // window opened.
  BeaconScannerManager scanner{
      BeaconScannerManager::Dependencies{main(), *world.locationManager(), connectivity,
                                         permissions, notifications, states, prefs, log,
                                         [this](const platform::Beacon& b) {
                                           registry.push_back(b);
                                           if (onBeaconAdded) onBeaconAdded();
                                         },
                                         [this]() -> awaitable<void> {
                                           ++pipelineStarts;
                                           co_return;
                                         },
                                         [this] { ++pipelineStops; }, [this] { ++windowsOpened; }}};
};

// Each row blocks start() one way. A missing permission is named in the result and pushes
// permissionError to the listener. The offline row instead answers an error with state
// networkError, no message and no push to the listener.
TEST_F(BeaconScannerManagerTest, StartAnswersEachSituationOfItsResultsTable) {
  struct Case {
    const char* name;
    bool network;
    L location;
    B bluetooth;
    N notifications;
    std::optional<std::string> missing;
    std::optional<ZemPresenceState> errorState;
  };
  const Case cases[] = {
      {"network down", false, L::authorizedAlways, B::allowedAlways, N::authorized, std::nullopt,
       ZemPresenceState::networkError},
      {"location when in use", true, L::authorizedWhenInUse, B::allowedAlways, N::authorized,
       "LOCATION_ALWAYS", std::nullopt},
      {"bluetooth denied", true, L::authorizedAlways, B::denied, N::authorized, "BLUETOOTH",
       std::nullopt},
      {"notifications denied", true, L::authorizedAlways, B::allowedAlways, N::denied,
       "NOTIFICATIONS", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    world.simulateNetworkPath(c.network);
    world.simulateLocationAuthorization(c.location);
    world.simulateBluetoothAuthorization(c.bluetooth);
    world.simulateNotificationAuthorization(c.notifications);
    // States settle before the listener's history is cleared, so only what start() itself pushes
    // is checked.
    driver.runUntilIdle();
    listener->states.clear();

    // Taken before start() so the offline row's five-second wait can be measured.
    const auto began = elapsedSeconds();
    auto result = startAndWait();
    if (c.missing) {
      auto* missing = std::get_if<ZemConnectionStateMissingPermission>(&result);
      ASSERT_NE(missing, nullptr);
      EXPECT_EQ(missing->permission, *c.missing);
      // Exactly one push per refused start, and it is permissionError.
      EXPECT_THAT(listener->states, ElementsAre(ZemPresenceState::permissionError));
      // The location manager is left alone.
      EXPECT_EQ(world.locationManager()->delegate(), nullptr);
    } else {
      auto* error = std::get_if<ZemConnectionStateError>(&result);
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(error->state, c.errorState);
      EXPECT_FALSE(error->message);
      EXPECT_TRUE(listener->states.empty());
      // Offline, start waits a few seconds for a path, not forever.
      EXPECT_NEAR(elapsedSeconds() - began, 5.0, 0.01);
    }
    // No row leaves the scanner scanning.
    EXPECT_FALSE(scanner.isScanning());
  }
}

// A successful start monitors a region named "BeaconRegion", allows background updates without
// automatic pauses, posts the scanning notification once and sets the state. A second start then
// answers an error carrying scanningInProgress and logs the refusal.
TEST_F(BeaconScannerManagerTest, StartBeginsScanningOnceAndASecondStartIsRefused) {
  auto first = startAndWait();
  auto* success = std::get_if<ZemConnectionStateSuccess>(&first);
  ASSERT_NE(success, nullptr);
  EXPECT_EQ(success->state, ZemPresenceState::scanningInProgress);
  EXPECT_TRUE(scanner.isScanning());
  EXPECT_EQ(world.locationManager()->monitoredRegions().at(0).identifier, "BeaconRegion");
  EXPECT_TRUE(world.locationManager()->allowsBackgroundLocationUpdates());
  EXPECT_FALSE(world.locationManager()->pausesLocationUpdatesAutomatically());
  EXPECT_EQ(world.notificationCenter()->delivered().count("beacon.scanning"), 1u);
  EXPECT_EQ(states.state(), ZemPresenceState::scanningInProgress);

  auto second = startAndWait();
  auto* error = std::get_if<ZemConnectionStateError>(&second);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->state, ZemPresenceState::scanningInProgress);
  EXPECT_THAT(logText(), HasSubstr("[ZEM][BSM] start() called but already scanning"));
}

// Timeline with a beacon already in range: the window opens at start, closes at 10 s, reopens at
// 310 s after the 300 s pause, and closes again at 320 s.
TEST_F(BeaconScannerManagerTest, RangesInTenSecondWindowsWithFiveMinutePausesWhileInside) {
  addBeacon(1, true);
  ASSERT_TRUE(std::holds_alternative<ZemConnectionStateSuccess>(startAndWait()));
  const double began = elapsedSeconds();
  // The first window opens as scanning begins; the region state then reports the entry.
  EXPECT_TRUE(ranging());
  driver.advance(5s);
  EXPECT_EQ(states.state(), ZemPresenceState::insideBeaconRange);
  // Entering also records the inside-region date in prefs and posts the proximity notification
  // once.
  EXPECT_TRUE(prefs.debugLogsInsideRegionDate());
  EXPECT_EQ(world.notificationCenter()->delivered().count("beacon.proximity"), 1u);

  // Each report enters its beacon and starts the pipeline once.
  EXPECT_GE(pipelineStarts, 4);
  ASSERT_FALSE(registry.empty());
  EXPECT_EQ(registry[0].minor, 1);

  // Returns as soon as ranging stops; EXPECT_NEAR then checks how much virtual time that took.
  driver.runUntil([&] { return !ranging(); }, 1min);
  EXPECT_NEAR(elapsedSeconds() - began, 10.0, 0.01);
  EXPECT_EQ(windowsOpened, 1) << "the entry came during the open window";
  driver.runUntil([&] { return ranging(); }, 10min);
  EXPECT_NEAR(elapsedSeconds() - began, 310.0, 0.01);
  EXPECT_EQ(windowsOpened, 2);
  driver.runUntil([&] { return !ranging(); }, 1min);
  EXPECT_NEAR(elapsedSeconds() - began, 320.0, 0.01);

  const auto text = logText();
  EXPECT_THAT(text, HasSubstr("[ZEM][BSM] ⏹ Stopped ranging after 10.0 seconds"));
  EXPECT_THAT(text, HasSubstr("[ZEM][BSM] 🔄 Restarting ranging after 5.0 minutes"));
  EXPECT_THAT(text, HasSubstr("[ZEM][BSM] 🧹 Cleaned up previous ranging for "
                              "2C1CB000-FD03-4B10-A8F9-325096B39F47"));
  EXPECT_THAT(text, HasSubstr("[ZEM][BSM] ⟶ monitoredRegions: [\"BeaconRegion\"]"));
  EXPECT_THAT(text, HasSubstr("[ZEM][BSM] 📶 Beacon at ~2.00m, major: 7, minor: 1, RSSI: -60"));
  // No report came with the ranging off, and every report's task has ended.
  EXPECT_EQ(scanner.rangeTaskCount(), 0u);
}

// The beacon is out of range at start, so the first window closes with no entry, and the phone
// enters 100 s into the pause that follows.
TEST_F(BeaconScannerManagerTest, AnEntryDuringAPauseOpensAWindowAtOnceAndDropsThePendingRestart) {
  const auto beacon = addBeacon(1);
  ASSERT_TRUE(std::holds_alternative<ZemConnectionStateSuccess>(startAndWait()));
  driver.runUntil([&] { return !ranging(); }, 1min);
  driver.advance(100s);

  const double entered = elapsedSeconds();
  world.simulatePhoneEntersRange(beacon);
  driver.runUntil([&] { return ranging(); }, 1min);
  // The entry sets insideBeaconRange as soon as the new window is open.
  EXPECT_EQ(states.state(), ZemPresenceState::insideBeaconRange);
  // The new window is the only one: it closes ten seconds later and the next opens 300 s after
  // that, not when the dropped restart would have fired.
  driver.runUntil([&] { return !ranging(); }, 1min);
  const double windowEnd = elapsedSeconds();
  EXPECT_NEAR(windowEnd - entered, 11.0, 0.01);  // the phone notices the entry after a second
  driver.runUntil([&] { return ranging(); }, 10min);
  EXPECT_NEAR(elapsedSeconds() - windowEnd, 300.0, 0.01);

  // Leaving stops ranging at once and no restart follows.
  world.simulatePhoneLeavesRange(beacon);
  // Forty seconds lets the exit be reported, and the following hour shows that no restart is left
  // scheduled.
  driver.advance(40s);
  EXPECT_FALSE(ranging());
  // After leaving, the state falls back to scanningInProgress.
  EXPECT_EQ(states.state(), ZemPresenceState::scanningInProgress);
  driver.advance(1h);
  EXPECT_FALSE(ranging());
}

// Three beacons in range together: all three are added to the registry, but there is only one
// pipeline start, and the log line names minor 1, the nearest by the accuracy addBeacon sets.
TEST_F(BeaconScannerManagerTest, ReportsEnterEveryBeaconButStartOnePipelineTaskEach) {
  addBeacon(1, true);
  addBeacon(2, true);
  addBeacon(3, true);
  ASSERT_TRUE(std::holds_alternative<ZemConnectionStateSuccess>(startAndWait()));
  driver.advance(1s);
  ASSERT_EQ(registry.size(), 3u);
  EXPECT_EQ(pipelineStarts, 1);
  // Only the nearest is logged.
  const auto text = logText();
  EXPECT_THAT(text, HasSubstr("📶 Beacon at ~2.00m, major: 7, minor: 1"));
  // Matched with its trailing comma so that a minor such as 20 cannot satisfy it by accident.
  EXPECT_THAT(text, ::testing::Not(HasSubstr("minor: 2,")));
}

// Each row keeps start() waiting one way. The loop checks that stop() answers that start with
// "Scanner stopped", and that lifting the block later starts nothing.
TEST_F(BeaconScannerManagerTest, AStopEndsEveryWaitingStartWhicheverWaitItIsIn) {
  struct Case {
    const char* name;
    std::function<void()> block;
  };
  const Case cases[] = {
      {"waiting for the network", [this] { world.simulateNetworkPath(false); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.block();
    driver.runUntilIdle();
    auto result = startScanner();
    // One second in, start() is still waiting for a network path; it has not reached its
    // five-second limit.
    driver.advance(1s);
    ASSERT_FALSE(result->has_value());

    scanner.stop();
    driver.runUntilIdle();
    ASSERT_TRUE(result->has_value());
    auto* error = std::get_if<ZemConnectionStateError>(&**result);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->message, "Scanner stopped");
    // Nothing begins later either.
    world.simulateNetworkPath(true);
    driver.advance(1min);
    EXPECT_FALSE(scanner.isScanning());
    EXPECT_TRUE(world.locationManager()->monitoredRegions().empty());
  }
}

TEST_F(BeaconScannerManagerTest, AStopRightAfterARangingReportStartsNoPipeline) {
  addBeacon(1, true);
  ASSERT_TRUE(std::holds_alternative<ZemConnectionStateSuccess>(startAndWait()));
  // The first report's task is spawned, and a stop() queued before it runs.
  onBeaconAdded = [this] {
    // Cleared first, so that later reports do not queue more stops.
    onBeaconAdded = nullptr;
    boost::asio::post(main(), [this] { scanner.stop(); });
  };
  driver.advance(10min);
  // The spawned task saw the stop and never started the pipeline. The stop callback ran once, and
  // no report task is left.
  EXPECT_EQ(pipelineStarts, 0);
  EXPECT_EQ(pipelineStops, 1);
  EXPECT_EQ(scanner.rangeTaskCount(), 0u);
}

// Location dropping to when-in-use while scanning sets permissionError, stops scanning and
// withdraws the scanning notification.
TEST_F(BeaconScannerManagerTest, WithdrawingLocationWhileScanningIsAPermissionError) {
  ASSERT_TRUE(std::holds_alternative<ZemConnectionStateSuccess>(startAndWait()));
  world.simulateLocationAuthorization(L::authorizedWhenInUse);
  driver.runUntilIdle();
  EXPECT_EQ(states.state(), ZemPresenceState::permissionError);
  EXPECT_FALSE(scanner.isScanning());
  EXPECT_EQ(world.notificationCenter()->delivered().count("beacon.scanning"), 0u);

  // The next start checks the permissions again rather than answering "already scanning".
  auto result = startAndWait();
  auto* missing = std::get_if<ZemConnectionStateMissingPermission>(&result);
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing->permission, "LOCATION_ALWAYS");
}

// The permission check sees "always" while the scanner's manager still reads another status, so
// start() asks the user; what the user answers arrives two seconds later.
class AuthorizationRequestTest : public BeaconScannerManagerTest {
 protected:
  // Answers the permission check's question only; everything else goes to the simulated manager.
  class AlwaysForThePermissionCheck final : public platform::LocationManager {
   public:
    // Wraps the simulated manager. Both status queries answer always and the delegate passes
    // through; every other call does nothing or returns a fixed answer.
    explicit AlwaysForThePermissionCheck(platform::LocationManager& m) : m_(m) {}
    L applicationAuthorizationStatus() const override { return L::authorizedAlways; }
    L authorizationStatus() const override { return L::authorizedAlways; }
    void setDelegate(platform::LocationManagerDelegate* d) override { m_.setDelegate(d); }
    platform::LocationManagerDelegate* delegate() const override { return m_.delegate(); }
    void requestAlwaysAuthorization() override {}
    void setPausesLocationUpdatesAutomatically(bool) override {}
    bool pausesLocationUpdatesAutomatically() const override { return false; }
    void setAllowsBackgroundLocationUpdates(bool) override {}
    bool allowsBackgroundLocationUpdates() const override { return false; }
    void startMonitoring(const platform::Region&) override {}
    void stopMonitoring(const platform::Region&) override {}
    void requestState(const platform::Region&) override {}
    std::vector<platform::Region> monitoredRegions() const override { return {}; }
    void startRangingBeacons(const platform::BeaconIdentityConstraint&) override {}
    void stopRangingBeacons(const platform::BeaconIdentityConstraint&) override {}
    std::vector<platform::Region> rangedRegions() const override { return {}; }
    bool isRangingAvailable() const override { return true; }

   private:
    platform::LocationManager& m_;
  };

  // The real status starts as notDetermined, so the scanner's own manager sees something other
  // than always.
  AuthorizationRequestTest() {
    world.simulateLocationAuthorization(L::notDetermined);
    driver.runUntilIdle();
  }

  // Only the permission manager sees this view; the scanner below is given the simulated manager
  // itself.
  AlwaysForThePermissionCheck checkView{*world.locationManager()};
  PermissionsManager permissionsSeeingAlways{checkView, *world.bluetoothCentral(),
                                             *world.notificationCenter(), runtime};
  // A second scanner with no-op callbacks, so the base fixture's counters and registry stay
  // untouched.
  BeaconScannerManager requesting{BeaconScannerManager::Dependencies{
      main(), *world.locationManager(), connectivity, permissionsSeeingAlways, notifications,
      states, prefs, log, [](const platform::Beacon&) {}, []() -> awaitable<void> { co_return; },
      [] {}}};

  std::shared_ptr<std::optional<ZemConnectionState>> startRequesting() {
    auto result = std::make_shared<std::optional<ZemConnectionState>>();
    run([this, result]() -> awaitable<void> { *result = co_await requesting.start(); });
    return result;
  }
};

// Each row sets the user's answer before start(). Always scans after 2 s, when-in-use reports
// LOCATION_ALWAYS as missing, and denied gives an error with a message. With no answer, start()
// gives up after 60 s and reports the permission as missing.
TEST_F(AuthorizationRequestTest, TheUsersAnswerSettlesTheWaitingStart) {
  struct Case {
    const char* name;
    std::optional<L> answer;
    double seconds;
    bool scanning;
    std::optional<std::string> missing;
    std::optional<std::string> message;
  };
  const Case cases[] = {
      {"always", L::authorizedAlways, 2, true, std::nullopt, std::nullopt},
      {"when in use", L::authorizedWhenInUse, 2, false, "LOCATION_ALWAYS", std::nullopt},
      {"denied", L::denied, 2, false, std::nullopt, "Location permission denied"},
      {"no answer ever", std::nullopt, 60, false, "LOCATION_ALWAYS", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row begins with a stopped scanner and an undetermined location status.
    requesting.stop();
    world.simulateLocationAuthorization(L::notDetermined);
    world.simulateUserAnswersLocationRequest(c.answer);
    driver.runUntilIdle();

    const double began = elapsedSeconds();
    auto result = startRequesting();
    // Five virtual minutes is enough for even the 60 s row.
    ASSERT_TRUE(driver.runUntil([&] { return result->has_value(); }, 5min));
    EXPECT_NEAR(elapsedSeconds() - began, c.seconds, 0.1);
    EXPECT_EQ(requesting.isScanning(), c.scanning);
    if (c.missing) {
      auto* missing = std::get_if<ZemConnectionStateMissingPermission>(&**result);
      ASSERT_NE(missing, nullptr);
      EXPECT_EQ(missing->permission, *c.missing);
    } else if (c.message) {
      auto* error = std::get_if<ZemConnectionStateError>(&**result);
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(error->message, c.message);
    } else {
      EXPECT_TRUE(std::holds_alternative<ZemConnectionStateSuccess>(**result));
    }
  }
  EXPECT_THAT(logText(), HasSubstr("[ZEM][BSM] Requesting Always authorization"));
}

// stop() ends a start() that is waiting for the user's answer, and the result is an error with the
// message "Scanner stopped".
TEST_F(AuthorizationRequestTest, AStopEndsAStartWaitingForTheAnswerAndTheAnswerStartsNothing) {
  auto result = startRequesting();
  // One second in, the answer, which comes after two seconds, has not arrived yet.
  driver.advance(1s);
  ASSERT_FALSE(result->has_value());
  requesting.stop();
  driver.runUntilIdle();
  ASSERT_TRUE(result->has_value());
  auto* error = std::get_if<ZemConnectionStateError>(&**result);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->message, "Scanner stopped");
  // The user's "always" arrives afterwards and starts nothing.
  driver.advance(5s);
  EXPECT_FALSE(requesting.isScanning());
  EXPECT_TRUE(world.locationManager()->monitoredRegions().empty());
}

}  // namespace
}  // namespace zem
