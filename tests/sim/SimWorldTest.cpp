/*
 * Drives a seeded SimWorld on virtual time and checks what its simulated location manager,
 * Bluetooth central, peripherals, notification center and network path monitor report. Recorder
 * delegates turn each callback into a short text event. Callbacks are posted to the virtual main
 * executor, so nothing arrives until driver runs or advances that queue. The helpers runExchange,
 * scanOnce and rangeOnce replay one complete action against any world. The tests switch device
 * faults, fail counts, hand-answered requests, timing and seeds to show where each takes effect,
 * and seeds fix keys, identifiers and discovery jitter so runs repeat exactly.
 */
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <set>
#include <string>
#include <vector>

#include "platform/sim/SimBluetoothCentral.h"
#include "platform/sim/SimLocationManager.h"
#include "platform/sim/SimNetworkPathMonitor.h"
#include "platform/sim/SimNotificationCenter.h"
#include "platform/sim/SimWorld.h"
#include "support/VirtualTime.h"

namespace zem {
namespace {

using namespace std::chrono_literals;
using namespace platform;
using platform::sim::Millis;
using platform::sim::SimAnswer;
using platform::sim::SimBeaconProfile;
using platform::sim::SimRequest;
using platform::sim::SimWorld;

// One UUID serves as the beacons' uuid, the scan filter, the ranging constraint and the service to
// discover, so every device made by beacon() matches all of them.
const Uuid kPresence = SimWorld::serviceUuid();

// Records what a location manager reported, with the virtual time of each event.
struct LocationEvents : LocationManagerDelegate {
  // Must be set before any callback arrives; add calls it for every event, and an empty
  // std::function would throw std::bad_function_call.
  std::function<double()> now;
  // Virtual time in seconds paired with the event text; names() drops the times so tests can
  // compare sequences.
  std::vector<std::pair<double, std::string>> events;
  // Every ranging report in order, empty ones included, so the count of reports is the count of
  // ranging ticks.
  std::vector<std::vector<Beacon>> reports;
  void add(std::string e) { events.emplace_back(now(), std::move(e)); }
  void didChangeAuthorization(LocationManager& m) override {
    // Records the enum's integer, so tests compare numbers: after authorizedAlways the tests
    // expect "auth 3", after authorizedWhenInUse "auth 4".
    add("auth " + std::to_string(static_cast<int>(m.authorizationStatus())));
  }
  void didStartMonitoring(LocationManager&, const Region& r) override {
    add("start " + r.identifier);
  }
  void didEnterRegion(LocationManager&, const Region& r) override { add("enter " + r.identifier); }
  void didExitRegion(LocationManager&, const Region& r) override { add("exit " + r.identifier); }
  void didDetermineState(LocationManager&, RegionState s, const Region& r) override {
    add("state " + r.identifier + " " + std::to_string(static_cast<int>(s)));
  }
  void didRange(LocationManager&, const std::vector<Beacon>& b,
                const BeaconIdentityConstraint&) override {
    reports.push_back(b);
  }
  void didFail(LocationManager&, const PlatformError& e) override { add("fail " + e.description); }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& [t, e] : events)
      out.push_back(e);
    return out;
  }
};

// Records a central's and its peripherals' events.
struct BleEvents : CentralManagerDelegate, PeripheralDelegate {
  std::vector<std::string> events;
  // Every peripheral the scan reported, repeats included; tests use the first.
  std::vector<std::shared_ptr<Peripheral>> discovered;
  // Set by each connect-failure, disconnect and value callback, so a later callback without an
  // error empties it again.
  std::optional<PlatformError> lastError;
  std::shared_ptr<Characteristic> lastValue;
  void didUpdateState(CentralManager& c) override {
    events.push_back("state " + std::to_string(static_cast<int>(c.state())));
  }
  void didDiscover(CentralManager&, const std::shared_ptr<Peripheral>& p, const AdvertisementData&,
                   int) override {
    discovered.push_back(p);
    events.push_back("discover");
  }
  void didConnect(CentralManager&, const std::shared_ptr<Peripheral>&) override {
    events.push_back("connect");
  }
  void didFailToConnect(CentralManager&, const std::shared_ptr<Peripheral>&,
                        const std::optional<PlatformError>& e) override {
    lastError = e;
    events.push_back(e ? "failToConnect error" : "failToConnect nil");
  }
  void didDisconnect(CentralManager&, const std::shared_ptr<Peripheral>&,
                     const std::optional<PlatformError>& e) override {
    lastError = e;
    events.push_back(e ? "disconnect error" : "disconnect");
  }
  void didDiscoverServices(Peripheral& p, const std::optional<PlatformError>& e) override {
    // An absent services list counts as 0, so a failed discovery reads "services 0 error" and a
    // device lacking the service reads "services 0".
    events.push_back("services " + std::to_string(p.services() ? p.services()->size() : 0) +
                     (e ? " error" : ""));
  }
  void didDiscoverCharacteristics(Peripheral&, const std::shared_ptr<Service>& s,
                                  const std::optional<PlatformError>& e) override {
    events.push_back("chars " +
                     std::to_string(s->characteristics() ? s->characteristics()->size() : 0) +
                     (e ? " error" : ""));
  }
  void didUpdateValue(Peripheral&, const std::shared_ptr<Characteristic>& c,
                      const std::optional<PlatformError>& e) override {
    lastValue = c;
    lastError = e;
    events.push_back("value " +
                     std::string(c->value() ? std::to_string(c->value()->size()) : "none") +
                     (e ? " error" : ""));
  }
  void didWriteValue(Peripheral&, const std::shared_ptr<Characteristic>&,
                     const std::optional<PlatformError>& e) override {
    events.push_back(e ? "written error" : "written");
  }
  void didUpdateNotificationState(Peripheral&, const std::shared_ptr<Characteristic>& c,
                                  const std::optional<PlatformError>& e) override {
    // The flag is read after the callback, so a switch-on that failed reports "notifying off
    // error".
    events.push_back(std::string("notifying ") + (c->isNotifying() ? "on" : "off") +
                     (e ? " error" : ""));
  }
  // Searches the whole history, so it also matches an event that later steps have since followed.
  bool has(const std::string& e) const {
    return std::find(events.begin(), events.end(), e) != events.end();
  }
  // Needs at least one event. A failure is any event ending in "error" or the error-less
  // "failToConnect nil"; "written error" ends in those five letters, while "disconnect" ends in
  // "nnect" and passes.
  bool lastStepFailed() const {
    const auto& e = events.back();
    return e.size() >= 5 && (e.compare(e.size() - 5, 5, "error") == 0 || e == "failToConnect nil");
  }
};

// Records when each peripheral was discovered, in microseconds of virtual time.
struct Discoveries : CentralManagerDelegate {
  // Supplied by the owner; scanOnce makes the stored times relative to the scan's start.
  std::function<std::chrono::microseconds()> now;
  std::vector<std::pair<Uuid, std::chrono::microseconds>> found;
  void didDiscover(CentralManager&, const std::shared_ptr<Peripheral>& p, const AdvertisementData&,
                   int) override {
    found.emplace_back(p->identifier(), now());
  }
};

// Fixture owning a default world and its recorders, with helpers that each run one complete action
// on any world, so tests can set worlds with different seeds, faults or timing side by side.
class SimWorldTest : public test::VirtualTimeTest {
 protected:
  SimWorldTest() : world(main(), 42) {
    // Wired here, before test code can start monitoring, so every recorded event has a time.
    locationEvents.now = [this] { return elapsedSeconds(); };
  }

  platform::Post mainQueue() {
    // Callbacks are posted, not run inline, so a delegate sees nothing until the driver runs the
    // main executor; this is why tests run until idle right after making a central.
    return [ex = main()](std::function<void()> job) { boost::asio::post(ex, std::move(job)); };
  }

  SimBeaconProfile beacon(std::uint16_t minor, bool inRange) {
    SimBeaconProfile s;
    s.uuid = kPresence;
    s.major = 7;
    s.minor = minor;
    // Every beacon shares major 7 and the presence UUID; accuracy equal to minor makes sorting by
    // accuracy put minor 1 ahead of minor 2.
    s.accuracy = minor;  // nearer beacons have smaller minors in these tests
    s.inRange = inRange;
    s.name = "ZEM-" + std::to_string(minor);
    return s;
  }

  // Runs one exchange with the first device `w` finds, as the SDK would (connect, discover,
  // read info, switch rx notifications on, write tx, wait for the notification), and stops at
  // the first step that goes wrong.
  void runExchange(SimWorld& w, BleEvents& events) {
    // Characteristics are used by position: index 0 is read as info, index 1 gets notifications as
    // rx and index 2 is written as tx, the order the world lists them in, as another test confirms
    // for rx.
    auto central = w.bluetoothCentral()->makeCentralManager(events, mainQueue());
    driver.runUntilIdle();  // the central reports its state first
    central->scanForPeripherals({kPresence}, ScanOptions{});
    ASSERT_TRUE(driver.runUntil([&] { return !events.discovered.empty(); }, 1s));
    auto p = events.discovered[0];
    p->setDelegate(&events);
    // A step succeeds only if its request yields at least one new event within 5 seconds and the
    // newest event is not a failure; a step that yields nothing uses up the full 5 seconds of
    // virtual time.
    auto step = [&](std::function<void()> request) {
      const auto before = events.events.size();
      request();
      driver.runUntil([&] { return events.events.size() > before; }, 5s);
      return events.events.size() > before && !events.lastStepFailed();
    };
    // A connect ending in anything but "connect" stops here.
    if (!step([&] { central->connect(p); }) || events.events.back() != "connect") return;
    // A discovery without error but with no service, as with lacksService, stops here at "services
    // 0".
    if (!step([&] { p->discoverServices(std::nullopt); }) || p->services()->empty()) return;
    auto s = p->services()->at(0);
    // Fewer than three characteristics, as when rx is missing, stop at "chars 2" before the
    // positional access below.
    if (!step([&] { p->discoverCharacteristics(std::nullopt, s); }) ||
        s->characteristics()->size() < 3)
      return;
    auto chars = *s->characteristics();
    // A read without error but with no value stops at "value none".
    if (!step([&] { p->readValue(chars[0]); }) || !chars[0]->value()) return;
    if (!step([&] { p->setNotifyValue(true, chars[1]); })) return;
    // The write must report "written" exactly; "written error" ends the exchange.
    if (!step([&] {
          p->writeValue(Bytes{1, 2, 3}, chars[2], WriteType::withResponse);
        }) ||
        events.events.back() != "written") {
      return;
    }
    // Waits for the signed notification; if none comes, the last event stays "written", which is
    // how the neverNotifies case shows.
    step([] {});
  }

  // Scans `w` once, from now until nothing more is found; returns each discovery with its delay
  // from the scan's start.
  std::vector<std::pair<Uuid, std::chrono::microseconds>> scanOnce(SimWorld& w) {
    Discoveries d;
    // Measures from the fixture's start; t0 is taken after the state report, so stored times count
    // from the scan call, e.g. a device found 120 ms after scanning reads 120 ms however long the
    // test has already run.
    d.now = [this] {
      return std::chrono::duration_cast<std::chrono::microseconds>(clock.steadyNow() - start);
    };
    auto central = w.bluetoothCentral()->makeCentralManager(d, mainQueue());
    driver.runUntilIdle();  // the central reports its state first
    const auto t0 = d.now();
    central->scanForPeripherals({kPresence}, ScanOptions{});
    // Five seconds covers every discovery the tests configure; the slowest case is 1000 ms latency
    // plus 500 ms jitter.
    driver.advance(5s);
    for (auto& [id, at] : d.found)
      at -= t0;
    return d.found;
  }

  // Ranges `w` once and returns the first report.
  std::vector<Beacon> rangeOnce(SimWorld& w) {
    // A private recorder keeps these reports out of the fixture's locationEvents.
    LocationEvents events;
    events.now = [this] { return elapsedSeconds(); };
    auto& lm = *w.locationManager();
    lm.setDelegate(&events);
    const BeaconIdentityConstraint constraint{kPresence, std::nullopt, std::nullopt};
    lm.startRangingBeacons(constraint);
    // Reports come once a second, so 1.5 seconds holds the first report, due one second after
    // ranging starts.
    driver.advance(1500ms);
    lm.stopRangingBeacons(constraint);
    // Cleared before the local recorder goes out of scope, so the manager keeps no pointer to it.
    lm.setDelegate(nullptr);
    // No report yields an empty list, which the callers' size checks then catch.
    return events.reports.empty() ? std::vector<Beacon>{} : events.reports.front();
  }

  // Seeded with 42; tests that need another seed or timing build a local world on the same
  // executor.
  SimWorld world;
  LocationEvents locationEvents;
  BleEvents ble;
};

TEST_F(SimWorldTest, RegionEventsFollowThePhoneAndRangingReportsEverySecondEvenWhenEmpty) {
  // Authorizing before the delegate is set still yields "auth 3", because the change is reported
  // on the queue after the delegate is in place.
  world.simulateLocationAuthorization(LocationAuthorizationStatus::authorizedAlways);
  auto near = world.addBeacon(beacon(1, false));
  auto far = world.addBeacon(beacon(2, false));
  auto& lm = *world.locationManager();
  lm.setDelegate(&locationEvents);
  const auto region = Region::beaconRegion(kPresence, "BeaconRegion");
  lm.startMonitoring(region);
  lm.requestState(region);
  driver.advance(1s);
  // With no beacon in range, the requested state arrives as 2, after the authorization and
  // monitoring-start events.
  EXPECT_EQ(locationEvents.names(),
            (std::vector<std::string>{"auth 3", "start BeaconRegion", "state BeaconRegion 2"}));

  world.simulatePhoneEntersRange(far);
  world.simulatePhoneEntersRange(near);
  driver.advance(2s);
  // Entering range is noticed within two seconds.
  EXPECT_EQ(locationEvents.names().back(), "enter BeaconRegion");

  lm.startRangingBeacons(BeaconIdentityConstraint{kPresence, std::nullopt, std::nullopt});
  // Ranging for 3.5 seconds gives reports at 1, 2 and 3 seconds; the extra half second keeps a
  // fourth out.
  driver.advance(3s + 500ms);
  ASSERT_EQ(locationEvents.reports.size(), 3u) << "one report a second";
  ASSERT_EQ(locationEvents.reports[0].size(), 2u);
  EXPECT_EQ(locationEvents.reports[0][0].minor, 1) << "nearest first";

  world.simulatePhoneLeavesRange(near);
  world.simulatePhoneLeavesRange(far);
  driver.advance(2s);
  EXPECT_TRUE(locationEvents.reports.back().empty()) << "reports go on, empty, while ranging";
  EXPECT_NE(locationEvents.names().back(), "exit BeaconRegion") << "an exit is noticed only later";
  // The exit comes within the next 30 seconds, so exits lag far behind entries.
  driver.advance(30s);
  EXPECT_EQ(locationEvents.names().back(), "exit BeaconRegion");

  lm.stopRangingBeacons(BeaconIdentityConstraint{kPresence, std::nullopt, std::nullopt});
  const auto reports = locationEvents.reports.size();
  // After stopping, no report arrives in five more seconds.
  driver.advance(5s);
  EXPECT_EQ(locationEvents.reports.size(), reports);
}

TEST_F(SimWorldTest, WithoutPermissionNothingIsReportedAndTheUserCanBeAskedAtRunTime) {
  auto& lm = *world.locationManager();
  lm.setDelegate(&locationEvents);
  world.addBeacon(beacon(1, true));
  lm.startMonitoring(Region::beaconRegion(kPresence, "BeaconRegion"));
  lm.startRangingBeacons(BeaconIdentityConstraint{kPresence, std::nullopt, std::nullopt});
  // Without authorization, starting monitoring and starting ranging each report a failure, and no
  // authorization event is sent.
  driver.advance(3s);
  EXPECT_TRUE(locationEvents.reports.empty());
  EXPECT_EQ(locationEvents.names().size(), 2u);
  for (const auto& e : locationEvents.names())
    EXPECT_EQ(e.rfind("fail ", 0), 0u) << e;

  // The scripted answer is what the next request gets, so asking for always yields whenInUse,
  // reported as "auth 4".
  world.simulateUserAnswersLocationRequest(LocationAuthorizationStatus::authorizedWhenInUse);
  lm.requestAlwaysAuthorization();
  driver.advance(5s);
  EXPECT_EQ(locationEvents.names().back(), "auth 4");
  EXPECT_EQ(lm.authorizationStatus(), LocationAuthorizationStatus::authorizedWhenInUse);
}

TEST_F(SimWorldTest, TheManagersOwnAuthorizationFollowsTheApplicationsWhenItReportsTheChange) {
  auto& lm = *world.locationManager();
  lm.setDelegate(&locationEvents);
  world.simulateLocationAuthorization(LocationAuthorizationStatus::authorizedAlways);
  // The world changes the application's status at once, but the manager's own status changes only
  // when it reports, on the queue.
  EXPECT_EQ(lm.applicationAuthorizationStatus(), LocationAuthorizationStatus::authorizedAlways);
  EXPECT_EQ(lm.authorizationStatus(), LocationAuthorizationStatus::notDetermined)
      << "not reported yet";
  driver.runUntilIdle();
  EXPECT_EQ(locationEvents.names(), std::vector<std::string>{"auth 3"});
  EXPECT_EQ(lm.authorizationStatus(), LocationAuthorizationStatus::authorizedAlways);

  // Setting only the manager's status leaves the application's as it was and sends no callback.
  lm.simulateOwnAuthorizationStatus(LocationAuthorizationStatus::authorizedWhenInUse);
  driver.runUntilIdle();
  EXPECT_EQ(lm.authorizationStatus(), LocationAuthorizationStatus::authorizedWhenInUse);
  EXPECT_EQ(lm.applicationAuthorizationStatus(), LocationAuthorizationStatus::authorizedAlways);
  EXPECT_EQ(locationEvents.names().size(), 1u)
      << "setting the manager's own status reports nothing";
}

TEST_F(SimWorldTest, ALocationErrorIsReportedAndEndsWhatFailed) {
  world.simulateLocationAuthorization(LocationAuthorizationStatus::authorizedAlways);
  auto index = world.addBeacon(beacon(1, false));
  auto& lm = *world.locationManager();
  lm.setDelegate(&locationEvents);
  const auto region = Region::beaconRegion(kPresence, "BeaconRegion");
  const BeaconIdentityConstraint constraint{kPresence, std::nullopt, std::nullopt};
  lm.startMonitoring(region);
  lm.startRangingBeacons(constraint);
  driver.advance(1s);
  const auto reports = locationEvents.reports.size();
  EXPECT_GT(reports, 0u);

  // A ranging failure is reported, ranging stops and the ranged set empties, while monitoring
  // carries on.
  lm.simulateLocationError(sim::SimLocationManager::Failure::ranging);
  driver.advance(3s);
  EXPECT_EQ(locationEvents.names().back(), "fail Beacon ranging failed.");
  EXPECT_EQ(locationEvents.reports.size(), reports) << "ranging ended";
  EXPECT_TRUE(lm.rangedRegions().empty());
  EXPECT_EQ(lm.monitoredRegions().size(), 1u) << "monitoring goes on";

  // The monitoring failure is armed first and shows once the phone enters range, emptying the
  // monitored set.
  lm.simulateLocationError(sim::SimLocationManager::Failure::monitoring);
  world.simulatePhoneEntersRange(index);
  driver.advance(5s);
  EXPECT_EQ(locationEvents.names().back(), "fail Region monitoring failed.");
  EXPECT_TRUE(lm.monitoredRegions().empty());
}

TEST_F(SimWorldTest, RangingReportsCanBeScriptedByHand) {
  world.simulateLocationAuthorization(LocationAuthorizationStatus::authorizedAlways);
  world.addBeacon(beacon(1, true));
  auto& lm = *world.locationManager();
  lm.setDelegate(&locationEvents);
  // By hand, the manager sends no reports of its own even with a beacon in range;
  // simulateRangingReport returns false while nothing is ranged and true once something is.
  lm.setRangingByHand(true);
  const Beacon scripted{kPresence, 9, 9, 0.5, -40, std::nullopt};
  EXPECT_FALSE(lm.simulateRangingReport({scripted})) << "nothing is ranged yet";
  lm.startRangingBeacons(BeaconIdentityConstraint{kPresence, std::nullopt, std::nullopt});
  driver.advance(5s);
  EXPECT_TRUE(locationEvents.reports.empty()) << "no report of its own";
  EXPECT_TRUE(lm.simulateRangingReport({scripted}));
  // The scripted report, like every callback, arrives only when the queue runs, and arrives
  // unchanged.
  driver.runUntilIdle();
  ASSERT_EQ(locationEvents.reports.size(), 1u);
  EXPECT_EQ(locationEvents.reports[0], std::vector<Beacon>{scripted});
}

TEST_F(SimWorldTest, ANotificationMayCarryNoValue) {
  auto index = world.addBeacon(beacon(1, true));
  auto central = world.bluetoothCentral()->makeCentralManager(ble, mainQueue());
  driver.runUntilIdle();  // the central reports its state first
  central->scanForPeripherals({kPresence}, ScanOptions{});
  ASSERT_TRUE(driver.runUntil([&] { return !ble.discovered.empty(); }, 1s));
  auto p = ble.discovered[0];
  p->setDelegate(&ble);
  central->connect(p);
  ASSERT_TRUE(driver.runUntil([&] { return ble.has("connect"); }, 1s));
  p->discoverServices(std::nullopt);
  ASSERT_TRUE(driver.runUntil([&] { return ble.has("services 1"); }, 1s));
  p->discoverCharacteristics(std::nullopt, p->services()->at(0));
  ASSERT_TRUE(driver.runUntil([&] { return ble.has("chars 3"); }, 1s));
  // Index 1 is rx, checked by UUID before use.
  auto rx = p->services()->at(0)->characteristics()->at(1);
  ASSERT_EQ(rx->uuid(), SimWorld::rxUuid());
  p->setNotifyValue(true, rx);
  driver.advance(1s);
  world.simulateNotification(index, SimWorld::rxUuid(), Bytes{1, 2});
  driver.runUntilIdle();
  EXPECT_EQ(ble.events.back(), "value 2");
  // A notification with no value still reaches the delegate, as "value none" and without an error,
  // unlike the neverNotifies fault.
  world.simulateNotification(index, SimWorld::rxUuid(), std::nullopt);
  driver.runUntilIdle();
  EXPECT_EQ(ble.events.back(), "value none");
  EXPECT_FALSE(ble.lastError);
}

TEST_F(SimWorldTest, ADeviceSignsTheWrittenNonceAndTheSignatureVerifiesWithTheKeyItsInfoReturns) {
  auto index = world.addBeacon(beacon(1, true));
  auto central = world.bluetoothCentral()->makeCentralManager(ble, mainQueue());
  driver.runUntilIdle();
  // After startup the central reads "state 5", the value the slow-startup test ties to poweredOn.
  EXPECT_EQ(ble.events, std::vector<std::string>{"state 5"});

  central->scanForPeripherals({kPresence}, ScanOptions{});
  ASSERT_TRUE(driver.runUntil([&] { return !ble.discovered.empty(); }, 1s));
  auto p = ble.discovered[0];
  EXPECT_EQ(p->identifier(), world.deviceIdentifier(index));
  EXPECT_EQ(p->name(), "ZEM-1");
  central->stopScan();
  p->setDelegate(&ble);
  const double t0 = elapsedSeconds();
  central->connect(p);
  ASSERT_TRUE(driver.runUntil([&] { return ble.has("connect"); }, 1s));
  // Virtual time is exact, so the connect completes precisely 30 ms after the call.
  EXPECT_NEAR(elapsedSeconds() - t0, 0.030, 1e-9) << "the device's connection latency";
  EXPECT_EQ(p->state(), PeripheralState::connected);

  p->discoverServices(std::vector<Uuid>{kPresence});
  ASSERT_TRUE(driver.runUntil([&] { return ble.has("services 1"); }, 1s));
  auto service = p->services()->at(0);
  p->discoverCharacteristics(
      std::vector<Uuid>{SimWorld::infoUuid(), SimWorld::rxUuid(), SimWorld::txUuid()}, service);
  ASSERT_TRUE(driver.runUntil([&] { return ble.has("chars 3"); }, 1s));
  auto chars = *service->characteristics();
  auto find = [&](const Uuid& u) {
    for (auto& c : chars) {
      if (c->uuid() == u) return c;
    }
    return std::shared_ptr<Characteristic>();
  };
  auto info = find(SimWorld::infoUuid()), rx = find(SimWorld::rxUuid()),
       tx = find(SimWorld::txUuid());

  p->readValue(info);
  // The info value is the 32-byte Ed25519 public key, equal to the key the world reports for the
  // device.
  ASSERT_TRUE(driver.runUntil([&] { return ble.has("value 32"); }, 1s));
  const Bytes publicKey = *info->value();
  EXPECT_EQ(publicKey, world.devicePublicKey(index));

  p->setNotifyValue(true, rx);
  const Bytes nonce{'n', 'o', 'n', 'c', 'e', '-', '1'};
  p->writeValue(nonce, tx, WriteType::withResponse);
  // Writing the nonce to tx makes the device sign it and notify the 64-byte Ed25519 signature on
  // rx; it verifies for the nonce and fails once the last byte changes.
  ASSERT_TRUE(driver.runUntil([&] { return ble.has("value 64"); }, 1s));
  EXPECT_TRUE(ble.has("notifying on"));
  EXPECT_TRUE(ble.has("written"));
  EXPECT_EQ(ble.lastValue, rx);
  EXPECT_TRUE(sim::Ed25519KeyPair::verify(publicKey, nonce, *rx->value()));
  Bytes other = nonce;
  other.back() = '2';
  EXPECT_FALSE(sim::Ed25519KeyPair::verify(publicKey, other, *rx->value()));

  EXPECT_EQ(central->retrieveConnectedPeripherals({kPresence}),
            std::vector<std::shared_ptr<Peripheral>>{p});
  // A disconnect the app asked for reports no error and removes the peripheral from the connected
  // list.
  central->cancelPeripheralConnection(p);
  driver.runUntilIdle();
  EXPECT_EQ(ble.events.back(), "disconnect");
  EXPECT_TRUE(central->retrieveConnectedPeripherals({kPresence}).empty());
}

TEST_F(SimWorldTest, ANewCentralReadsUnknownUntilItReportsItsState) {
  SimWorld::Timing timing;
  // Until centralStartup elapses, the central reads unknown, and a scan requested in that time is
  // dropped, not queued.
  timing.centralStartup = 2s;
  SimWorld slow(main(), 1, timing);
  slow.addBeacon(beacon(1, true));
  auto central = slow.bluetoothCentral()->makeCentralManager(ble, mainQueue());
  EXPECT_EQ(central->state(), CentralManagerState::unknown);
  central->scanForPeripherals({kPresence}, ScanOptions{});
  driver.advance(1999ms);
  EXPECT_TRUE(ble.events.empty());
  EXPECT_EQ(central->state(), CentralManagerState::unknown);
  // The state report comes at exactly 2 seconds: nothing at 1999 ms, the event 1 ms later.
  driver.advance(1ms);
  EXPECT_EQ(ble.events, std::vector<std::string>{"state 5"});
  EXPECT_EQ(central->state(), CentralManagerState::poweredOn);
  EXPECT_TRUE(ble.discovered.empty()) << "a scan before the report was dropped";
}

TEST_F(SimWorldTest, TheSameSeedGivesTheSameDevicesAndAnotherSeedOthers) {
  SimWorld same(main(), 42), other(main(), 43);
  auto a = world.addBeacon(beacon(1, false));
  auto b = same.addBeacon(beacon(1, false));
  auto c = other.addBeacon(beacon(1, false));
  // Keys and identifiers follow the world's seed, so seed 42 twice gives the same device and seed
  // 43 a different key.
  EXPECT_EQ(world.devicePublicKey(a), same.devicePublicKey(b));
  EXPECT_EQ(world.deviceIdentifier(a), same.deviceIdentifier(b));
  EXPECT_NE(world.devicePublicKey(a), other.devicePublicKey(c));
  SimBeaconProfile seeded = beacon(2, false);
  // An explicit key seed on the profile takes the place of the world's seed, so both worlds give
  // this device the same key.
  seeded.keySeed = sim::Ed25519KeyPair::Seed{};
  EXPECT_EQ(world.devicePublicKey(world.addBeacon(seeded)),
            other.devicePublicKey(other.addBeacon(seeded)));
}

// Each fault, switched alone, shows in the exchange where it should; the exchange stops at the
// first step that goes wrong.
TEST_F(SimWorldTest, EveryFaultShowsAtItsStepOfTheExchange) {
  // Each case names a fault, a setter that switches it on in the profile's fault set, and the last
  // event runExchange should leave.
  struct Case {
    const char* fault;
    std::function<void(sim::SimDeviceFaults&)> set;
    std::string expectedLast;
  };
  const Case cases[] = {
      {"none", [](auto&) {}, "value 64"},
      {"fails to connect with error", [](auto& f) { f.failsToConnect = true; },
       "failToConnect error"},
      {"fails to connect without error",
       [](auto& f) {
         // Without an error the failure shows as "failToConnect nil", which lastStepFailed still
         // counts as a failure.
         f.failsToConnect = true;
         f.failsToConnectWithError = false;
       },
       "failToConnect nil"},
      {"lacks the service", [](auto& f) { f.lacksService = true; }, "services 0"},
      {"lacks rx", [](auto& f) { f.lacksCharacteristic = SimWorld::rxUuid(); }, "chars 2"},
      {"reads return no value", [](auto& f) { f.readsReturnNoValue = true; }, "value none"},
      {"fails the write", [](auto& f) { f.failsWrite = true; }, "written error"},
      {"never notifies", [](auto& f) { f.neverNotifies = true; }, "written"},
      {"notifies without a value", [](auto& f) { f.notifiesWithoutValue = true; }, "value none"},
      {"disconnects mid-exchange", [](auto& f) { f.disconnectsMidExchange = true; },
       "disconnect error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    // A fresh world with seed 7 per case keeps one case's devices and connections out of the next.
    SimWorld w(main(), 7);
    BleEvents events;
    auto profile = beacon(1, true);
    c.set(profile.faults);
    w.addBeacon(profile);
    runExchange(w, events);
    EXPECT_EQ(events.events.back(), c.expectedLast);
  }
}

// A fail count fails the Nth step of the exchange with an error, whichever step it is, and the
// exchange goes no further; past the last step nothing fails.
TEST_F(SimWorldTest, AFailCountFailsEachStepOfTheExchangeInTurn) {
  using Step = sim::SimFailCount::Step;
  // Entry n is the step and event expected when the counter starts at n, in exchange order: with 0
  // the connect fails, with 6 the signed notification arrives as an error.
  const std::vector<std::pair<Step, std::string>> steps = {
      {Step::connect, "failToConnect error"},
      {Step::discoverServices, "services 0 error"},
      {Step::discoverCharacteristics, "chars 0 error"},
      {Step::read, "value none error"},
      {Step::setNotify, "notifying off error"},
      {Step::write, "written error"},
      {Step::notification, "value none error"},
  };
  // n rises until the counter no longer fires; the loop then breaks, and n must equal the seven
  // listed steps.
  std::size_t n = 0;
  for (;; ++n) {
    SCOPED_TRACE("step " + std::to_string(n));
    SimWorld w(main(), 7);
    BleEvents events;
    auto profile = beacon(1, true);
    // The test reads the same counter object afterwards through profile.failCount to learn whether
    // and where it fired.
    profile.failCount = std::make_shared<sim::SimFailCount>(n);
    w.addBeacon(profile);
    runExchange(w, events);
    if (!profile.failCount->reached()) {
      EXPECT_EQ(events.events.back(), "value 64") << "the exchange went through";
      break;
    }
    // Stops before indexing past the list if the counter fires at an unlisted step.
    ASSERT_LT(n, steps.size());
    EXPECT_EQ(profile.failCount->failedStep(), steps[n].first);
    EXPECT_TRUE(events.has(steps[n].second));
    EXPECT_FALSE(events.has("value 64"));
  }
  EXPECT_EQ(n, steps.size());
}

TEST_F(SimWorldTest, ADeviceThatStopsAdvertisingWhileConnectedIsNotFoundByTheNextScan) {
  auto profile = beacon(1, true);
  profile.faults.stopsAdvertisingWhileConnected = true;
  auto index = world.addBeacon(profile);
  auto central = world.bluetoothCentral()->makeCentralManager(ble, mainQueue());
  driver.runUntilIdle();  // the central reports its state first
  central->scanForPeripherals({kPresence}, ScanOptions{});
  ASSERT_TRUE(driver.runUntil([&] { return !ble.discovered.empty(); }, 1s));
  central->stopScan();
  central->connect(ble.discovered[0]);
  ASSERT_TRUE(driver.runUntil([&] { return ble.has("connect"); }, 1s));
  // Cleared so that only the second scan's discoveries are counted.
  ble.discovered.clear();
  central->scanForPeripherals({kPresence}, ScanOptions{});
  // Five seconds pass with no discovery, though the device has one connection and still shows as
  // connected to the system.
  driver.advance(5s);
  EXPECT_TRUE(ble.discovered.empty());
  EXPECT_EQ(world.connectionCount(index), 1);
  EXPECT_EQ(central->retrieveConnectedPeripherals({kPresence}).size(), 1u)
      << "still connected to the system";
}

TEST_F(SimWorldTest, ATestCanAnswerADevicesRequestsByHand) {
  auto profile = beacon(1, true);
  profile.answerByHand = true;
  auto index = world.addBeacon(profile);
  auto central = world.bluetoothCentral()->makeCentralManager(ble, mainQueue());
  driver.runUntilIdle();  // the central reports its state first
  central->scanForPeripherals({kPresence}, ScanOptions{});
  ASSERT_TRUE(driver.runUntil([&] { return !ble.discovered.empty(); }, 1s));
  auto p = ble.discovered[0];
  p->setDelegate(&ble);
  central->connect(p);
  // With answerByHand the device holds each request until the test answers; ten seconds pass with
  // the connect still pending.
  driver.advance(10s);
  EXPECT_FALSE(ble.has("connect")) << "nothing happens until the test answers";
  auto pending = world.pendingRequests();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].kind, SimRequest::Kind::connect);
  // An answer is accepted once; answering the same id again returns false.
  EXPECT_TRUE(world.answer(pending[0].id, SimAnswer{}));
  EXPECT_FALSE(world.answer(pending[0].id, SimAnswer{}));
  driver.runUntilIdle();
  EXPECT_TRUE(ble.has("connect"));

  p->discoverServices(std::nullopt);
  // An answer carrying an error fails the discovery and leaves services absent, not empty.
  world.answer(world.pendingRequests().at(0).id,
               SimAnswer{PlatformError{13, "Out of resources."}, std::nullopt});
  driver.runUntilIdle();
  EXPECT_EQ(ble.events.back(), "services 0 error");
  EXPECT_FALSE(p->services()) << "a failed discovery discovers nothing";

  // A simulated disconnection passes its error to the delegate unchanged.
  world.simulateDisconnection(index, PlatformError{7, "gone"});
  driver.runUntilIdle();
  EXPECT_EQ(ble.events.back(), "disconnect error");
  EXPECT_EQ(ble.lastError->description, "gone");
}

TEST_F(SimWorldTest, LeavingRangeWhileConnectedTimesTheConnectionOutAndConnectWaitsForTheDevice) {
  auto index = world.addBeacon(beacon(1, true));
  auto central = world.bluetoothCentral()->makeCentralManager(ble, mainQueue());
  driver.runUntilIdle();  // the central reports its state first
  central->scanForPeripherals({kPresence}, ScanOptions{});
  ASSERT_TRUE(driver.runUntil([&] { return !ble.discovered.empty(); }, 1s));
  auto p = ble.discovered[0];
  central->connect(p);
  ASSERT_TRUE(driver.runUntil([&] { return ble.has("connect"); }, 1s));
  world.simulatePhoneLeavesRange(index);
  // Out of range, the connection survives one second and has timed out, with an error, by three.
  driver.advance(1s);
  EXPECT_EQ(p->state(), PeripheralState::connected);
  driver.advance(2s);
  EXPECT_EQ(ble.events.back(), "disconnect error");

  central->connect(p);
  // A connect to a device out of range stays connecting after 60 seconds and completes within a
  // second of the phone coming back.
  driver.advance(60s);
  EXPECT_EQ(p->state(), PeripheralState::connecting) << "a connection attempt has no time-out";
  world.simulatePhoneEntersRange(index);
  driver.advance(1s);
  EXPECT_EQ(ble.events.back(), "connect");

  // Turning Bluetooth off reports state 4 and drops the peripheral to disconnected.
  world.simulateBluetoothPower(false);
  driver.runUntilIdle();
  EXPECT_EQ(ble.events.back(), "state 4");
  EXPECT_EQ(p->state(), PeripheralState::disconnected);
}

// A ranged beacon names the peripheral that advertised it with the service, the one a scan for
// the service finds; a device whose service comes from a separate peripheral is found by the
// scan all the same, but no ranged beacon names that peripheral.
TEST_F(SimWorldTest, ARangedBeaconNamesThePeripheralOfItsDeviceWhereThePlatformCanLinkThem) {
  struct Case {
    const char* device;
    bool separate;
  };
  const Case cases[] = {{"one peripheral for the beacon frame and the service", false},
                        {"the service on a separate peripheral", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    SimWorld w(main(), 5);
    w.simulateLocationAuthorization(LocationAuthorizationStatus::authorizedAlways);
    // Minor 1 is nearer than minor 2, so the other device is report[0] and the device under test
    // report[1].
    auto other = w.addBeacon(beacon(1, true));
    auto profile = beacon(2, true);
    profile.serviceOnSeparatePeripheral = c.separate;
    auto index = w.addBeacon(profile);
    // Lets the authorization report run before ranging starts.
    driver.runUntilIdle();

    const auto report = rangeOnce(w);
    ASSERT_EQ(report.size(), 2u);
    EXPECT_EQ(report[0].peripheral, w.deviceIdentifier(other)) << "the other device is linked";
    const auto found = scanOnce(w);
    ASSERT_EQ(found.size(), 2u) << "both devices advertise the service";
    std::set<Uuid> scanned;
    for (const auto& [id, at] : found)
      scanned.insert(id);
    EXPECT_TRUE(scanned.count(w.deviceIdentifier(index))) << "the service's peripheral is found";
    // Only when the beacon frame and the service share one peripheral does the ranged beacon, and
    // linkedPeripheral, name that peripheral.
    if (c.separate) {
      EXPECT_EQ(report[1].peripheral, std::nullopt);
      EXPECT_EQ(w.linkedPeripheral(index), std::nullopt);
    } else {
      EXPECT_EQ(report[1].peripheral, w.deviceIdentifier(index));
      EXPECT_EQ(w.linkedPeripheral(index), w.deviceIdentifier(index));
    }
  }
}

// Each device is discovered after its own advertising latency plus a jitter drawn from the world's
// seed: never before the latency, never after latency plus jitter, and twenty devices with the
// same latency are not found at one instant.
TEST_F(SimWorldTest, DevicesAreDiscoveredAfterTheirOwnLatencyPlusJitterDrawnFromTheSeed) {
  struct Case {
    const char* pace;
    Millis advertising;
    Millis jitter;
  };
  const Case cases[] = {{"no jitter", 100ms, 0ms},
                        {"the default jitter", 100ms, 100ms},
                        {"a slow advertiser", 1000ms, 500ms}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pace);
    SimWorld w(main(), 9);
    // Twenty devices with the same latencies, so distinct discovery times can only come from the
    // jitter.
    for (std::uint16_t minor = 1; minor <= 20; ++minor) {
      auto profile = beacon(minor, true);
      profile.latencies.advertising = c.advertising;
      profile.latencies.advertisingJitter = c.jitter;
      w.addBeacon(profile);
    }
    const auto found = scanOnce(w);
    ASSERT_EQ(found.size(), 20u);
    std::set<std::chrono::microseconds> instants;
    for (const auto& [id, at] : found) {
      EXPECT_GE(at, c.advertising);
      EXPECT_LE(at, c.advertising + c.jitter);
      instants.insert(at);
    }
    // Without jitter all twenty share one instant, the latency itself; with jitter each gets its
    // own, e.g. twenty different times between 100 ms and 200 ms in the default case.
    EXPECT_EQ(instants.size(), c.jitter.count() == 0 ? 1u : 20u);
  }
}

TEST_F(SimWorldTest, TheSameSeedDiscoversTheDevicesInTheSameOrderAtTheSameTimes) {
  auto discoveries = [&](std::uint64_t seed) {
    SimWorld w(main(), seed);
    for (std::uint16_t minor = 1; minor <= 10; ++minor)
      w.addBeacon(beacon(minor, true));
    // Two scans on one world, so the second scan's jitter must repeat under the same seed as well.
    auto twice = scanOnce(w);
    for (const auto& again : scanOnce(w))
      twice.push_back(again);
    return twice;
  };
  const auto first = discoveries(3);
  EXPECT_EQ(first, discoveries(3));
  // Seed 4 must change the identifiers, the order or the times.
  EXPECT_NE(first, discoveries(4));
}

// The story keeps its newest lines only, so a long run holds no more of it than a short one.
TEST_F(SimWorldTest, TheStoryKeepsItsLastLinesAndTheNotificationCenterItsLastRecords) {
  world.simulateLocationAuthorization(LocationAuthorizationStatus::authorizedAlways);
  world.addBeacon(beacon(1, true));
  auto& lm = *world.locationManager();
  lm.startRangingBeacons(BeaconIdentityConstraint{kPresence, std::nullopt, std::nullopt});
  // Ranging one beacon for kStoryLines + 100 seconds logs a didRange line each second, more than
  // the story holds.
  driver.advance(std::chrono::seconds(SimWorld::kStoryLines + 100));
  ASSERT_EQ(world.story().size(), SimWorld::kStoryLines);
  EXPECT_EQ(world.story().front().find("world: beacon#0"), std::string::npos)
      << "the oldest lines are gone";
  // A new line still lands at the end while the size stays at the cap, so each addition pushes out
  // the oldest line.
  world.simulateNetworkPath(false);
  EXPECT_NE(world.story().back().find("world: network path down"), std::string::npos);
  EXPECT_EQ(world.story().size(), SimWorld::kStoryLines);
  // Every kept line but the newest network line is a ranging report.
  EXPECT_EQ(world.storyLinesWith("didRange 1 beacon").size(), SimWorld::kStoryLines - 1);

  auto& center = *world.notificationCenter();
  const auto kept = sim::SimNotificationCenter::kHistory;
  // Adding kHistory + 5 requests drops the first five, n0 to n4, so the history runs from n5 to
  // n(kHistory + 4).
  for (std::size_t n = 0; n < kept + 5; ++n)
    center.add(NotificationRequest{"n" + std::to_string(n), {}});
  const auto history = center.history();
  ASSERT_EQ(history.size(), kept);
  EXPECT_EQ(history.front().request.identifier, "n5");
  EXPECT_EQ(history.back().request.identifier, "n" + std::to_string(kept + 4));
}

TEST_F(SimWorldTest, PathMonitorsGetTheStartingPathAndEveryChange) {
  auto monitor = world.makeNetworkPathMonitor();
  std::vector<NetworkPathStatus> seen;
  monitor->setPathUpdateHandler([&](const NetworkPath& p) { seen.push_back(p.status); });
  // A change before start is not delivered by itself; start delivers the current path, here
  // unsatisfied.
  world.simulateNetworkPath(false);
  monitor->start(mainQueue());
  // Each simulated change after start is delivered, even one that repeats the current status.
  world.simulateNetworkPath(false);
  world.simulateNetworkPath(true);
  driver.runUntilIdle();
  EXPECT_EQ(seen, (std::vector<NetworkPathStatus>{NetworkPathStatus::unsatisfied,
                                                  NetworkPathStatus::unsatisfied,
                                                  NetworkPathStatus::satisfied}));
  EXPECT_EQ(monitor->currentPath().status, NetworkPathStatus::satisfied);
}

}  // namespace
}  // namespace zem
