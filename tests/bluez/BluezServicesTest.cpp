/*
 * Drives the Linux BlueZ services (central manager, location manager and their shared discovery)
 * against BluezDouble, checking what only BlueZ does: one discovery session shared by scans and
 * ranging and kept while held, cached devices that are no sightings, Disconnect on every way a
 * connection ends, removal of devices kept only for this process, the choice of adapter, and what
 * happens when BlueZ or the bus is absent, hung, refusing or gone. Most tests use the fixture's
 * world and its virtual-time driver: the double is told to act, world.flush() follows, and
 * driver.runUntil advances time until the expected event appears. The last tests make their own
 * BluezDouble or Runtime to check how the platform picks its services and its adapter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <iostream>
#include <sstream>

#include "bluez/RadioEvents.h"
#include "bluez/RadioWorlds.h"
#include "platform/linux/LinuxServices.h"
#include "platform/linux/UnavailableBluetoothCentral.h"
#include "platform/linux/UnavailableLocationManager.h"
#include "platform/linux/bluez/BluezBluetoothCentral.h"
#include "platform/linux/bluez/BluezDiscovery.h"
#include "platform/linux/bluez/BluezLocationManager.h"
#include "platform/linux/bluez/DbusConnection.h"
#include "platform/linux/bluez/PeripheralIdentifier.h"
#include "platform/sim/MemoryKeychain.h"
#include "support/TempDir.h"
#include "support/VirtualTime.h"
#include "zem/platform/Platform.h"

namespace zem::test {
namespace {

using namespace std::chrono_literals;
using platform::Bytes;
using platform::Uuid;

// Each minor gives a distinct device: the address ends in the decimal 10 + minor (minor 3 gives
// "C0:FF:EE:00:00:13", the address checked further down), the name carries the minor, and every
// byte of the key seed is the minor. The iBeacon UUID is the presence service's UUID, which the
// ranging constraints below match.
RadioBeacon device(std::uint16_t minor) {
  RadioBeacon b;
  b.device.address = "C0:FF:EE:00:00:" + std::to_string(10 + minor);
  b.device.name = "ZEM-" + std::to_string(minor);
  b.device.beaconUuid = PresenceGatt::service();
  b.device.minor = minor;
  b.device.keySeed.fill(static_cast<std::uint8_t>(minor));
  return b;
}

// Collects what is written to std::clog (where the BlueZ services log) while it lives.
class ClogCapture {
 public:
  // text_ is declared before previous_, so it is already constructed when previous_'s initializer
  // hands its buffer to std::clog.
  ClogCapture() : previous_(std::clog.rdbuf(text_.rdbuf())) {}
  // The destructor body runs before text_ is destroyed, so std::clog gets its own buffer back
  // before the string stream goes away.
  ~ClogCapture() { std::clog.rdbuf(previous_); }
  std::string text() const { return text_.str(); }

 private:
  std::ostringstream text_;
  std::streambuf* previous_;
};

// What only BlueZ does: its cache, its discovery sessions, its reads, its reconnections.
class BluezServicesTest : public VirtualTimeTest {
 protected:
  // Each test gets a world built on the main executor and the fixture's virtual-time driver.
  BluezServicesTest() : world(main(), driver) {}

  // Looks only in the first discovered service and returns nullptr when no characteristic there
  // has `uuid`; services() must already hold a service, or at(0) throws.
  std::shared_ptr<platform::Characteristic> characteristic(platform::Peripheral& p,
                                                           const Uuid& uuid) {
    for (const auto& c : *p.services()->at(0)->characteristics()) {
      if (c->uuid() == uuid) return c;
    }
    return nullptr;
  }

  // Finds, connects and discovers the device at index `i` (of `w`).
  std::shared_ptr<platform::Peripheral> connectTo(platform::CentralManager& central,
                                                  BleEvents& events, std::size_t i) {
    // Uses the fixture's own world.
    return connectTo(world, central, events, i);
  }
  std::shared_ptr<platform::Peripheral> connectTo(BluezRadioWorld& w,
                                                  platform::CentralManager& central,
                                                  BleEvents& events, std::size_t i) {
    // Returns nullptr only when the scan heard nothing; a connect or discovery step that never
    // finishes is not reported here, so callers check the events themselves (such as "chars 3").
    central.scanForPeripherals({PresenceGatt::service()}, platform::ScanOptions{});
    // One advertisement at -60 is what the scan hears; the scan is stopped before connecting.
    w.bluez().advertise(w.path(i), -60);
    w.flush();
    central.stopScan();
    if (events.discovered.empty()) return nullptr;
    // The last sighting is taken, so a device heard in an earlier scan is connected through its
    // most recent report.
    auto p = events.discovered.back();
    p->setDelegate(&events);
    central.connect(p);
    // Each step waits at most 1 s of driver time for its event before the next one starts.
    driver.runUntil([&] { return events.has("connect"); }, 1s);
    p->discoverServices(std::nullopt);
    driver.runUntil([&] { return events.has("services 1"); }, 1s);
    p->discoverCharacteristics(std::nullopt, p->services()->at(0));
    driver.runUntil([&] { return events.has("chars 3"); }, 1s);
    return p;
  }

  BluezRadioWorld world;
};

TEST_F(BluezServicesTest, ScansAndRangingShareOneDiscoverySessionWithTheLeFilter) {
  auto& bluez = world.bluez();
  BleEvents ble;
  auto central = world.bluetooth().makeCentralManager(ble, postTo(main()));
  auto& lm = world.location();
  const platform::BeaconIdentityConstraint constraint{PresenceGatt::service(), std::nullopt,
                                                      std::nullopt};
  central->scanForPeripherals({PresenceGatt::service()}, platform::ScanOptions{});
  lm.startRangingBeacons(constraint);
  world.flush();
  // Two holders, the scan and the ranging, share the one session.
  EXPECT_EQ(world.services().radio->discovery().holders(), 2);
  EXPECT_TRUE(world.services().radio->discovery().running());
  auto calls = bluez.calls(BluezDouble::adapterPath());
  // Exactly two adapter calls: the filter, then one StartDiscovery, so the second holder started
  // no session of its own.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].method, "SetDiscoveryFilter");
  EXPECT_EQ(calls[1].method, "StartDiscovery");
  // The filter is SetDiscoveryFilter's only argument, a string-to-variant dictionary.
  auto filter = calls[0].arguments.at(0).get<std::map<std::string, sdbus::Variant>>();
  EXPECT_EQ(filter.at("Transport").get<std::string>(), "le");
  EXPECT_TRUE(filter.at("DuplicateData").get<bool>()) << "given explicitly";
  EXPECT_FALSE(filter.count("UUIDs")) << "iBeacon frames carry no service UUID";

  central->stopScan();
  world.flush();
  // Still only the first two calls after the scan stops: no StopDiscovery while ranging holds the
  // session.
  EXPECT_EQ(bluez.callNames(BluezDouble::adapterPath()).size(), 2u) << "ranging still holds it";
  lm.stopRangingBeacons(constraint);
  world.flush();
  // The last holder letting go is what stops discovery.
  EXPECT_EQ(bluez.callNames(BluezDouble::adapterPath()).back(), "StopDiscovery");
  EXPECT_FALSE(world.services().radio->discovery().running());
}

// The one discovery session is kept while it is held: refused, it is asked for again after a
// back-off that doubles; ended by BlueZ, it is started again.
TEST_F(BluezServicesTest, DiscoveryRefusedOrEndedUnderItIsStartedAgainWhileHeld) {
  ClogCapture clog;
  // The first three StartDiscovery calls are refused with InProgress; the fourth succeeds.
  world.bluez().failStartDiscovery(3);
  auto& discovery = world.services().radio->discovery();
  const platform::BeaconIdentityConstraint constraint{PresenceGatt::service(), std::nullopt,
                                                      std::nullopt};
  world.location().startRangingBeacons(constraint);
  const auto began = elapsedSeconds();
  // Waits up to a minute of virtual time for the session to run.
  ASSERT_TRUE(driver.runUntil([&] { return discovery.running(); }, 1min));
  // Back-offs of 1, 2 and 4 s before the second, third and fourth attempts add up to 7 s.
  EXPECT_DOUBLE_EQ(elapsedSeconds() - began, 1 + 2 + 4) << "after 1, 2 and 4 s";
  EXPECT_TRUE(world.bluez().discovering());
  for (const char* delay : {"1 s", "2 s", "4 s"}) {
    EXPECT_NE(clog.text().find("[ZEM][BlueZ] StartDiscovery on /org/bluez/hci0 failed "
                               "(org.bluez.Error.InProgress: Operation already in progress): "
                               "trying again in " +
                               std::string(delay) + "\n"),
              std::string::npos)
        << clog.text();
  }
  // InProgress means BlueZ still holds a session of this client: it is stopped first.
  std::vector<std::string> expected{"SetDiscoveryFilter", "StartDiscovery"};
  // Each of the three retries stops first, then sets the filter and starts again: 2 + 3 × 3 = 11
  // adapter calls in all.
  for (int retry = 0; retry < 3; ++retry) {
    for (const char* call : {"StopDiscovery", "SetDiscoveryFilter", "StartDiscovery"})
      expected.emplace_back(call);
  }
  EXPECT_EQ(world.bluez().callNames(BluezDouble::adapterPath()), expected);

  // Forgets the calls so far, so only what follows BlueZ's own end of discovery is compared.
  world.bluez().clearCalls(BluezDouble::adapterPath());
  world.bluez().endDiscovery();
  world.flush();
  driver.runUntilIdle();
  EXPECT_EQ(world.bluez().callNames(BluezDouble::adapterPath()),
            (std::vector<std::string>{"SetDiscoveryFilter", "StartDiscovery"}));
  EXPECT_TRUE(world.bluez().discovering());
  EXPECT_NE(clog.text().find("[ZEM][BlueZ] discovery on /org/bluez/hci0 ended without being "
                             "stopped: starting it again\n"),
            std::string::npos);

  world.location().stopRangingBeacons(constraint);
  world.flush();
  driver.runUntilIdle();
  // Stopping the ranging, the only holder here, lets the session go.
  EXPECT_FALSE(world.bluez().discovering()) << "let go by its last holder";
}

TEST_F(BluezServicesTest, RememberedDevicesAreReportedOnlyWhenHeardAndOnlyWithTheService) {
  const std::string adapterAddress = "00:01:02:03:04:05";  // the template's hci0
  auto remembered = device(1);
  // Added straight to the double as a device BlueZ already knows and has heard, without an
  // advertisement during the scan.
  world.bluez().addDevice(remembered.device, /*heard=*/true);
  auto plain = device(2);
  plain.device.presenceService = false;
  // This one advertises no presence service, so a scan for that service must leave it out.
  auto plainIndex = world.addBeacon(plain, true);
  auto beaconIndex = world.addBeacon(device(3), true);

  BleEvents ble;
  auto central = world.bluetooth().makeCentralManager(ble, postTo(main()));
  central->scanForPeripherals({PresenceGatt::service()}, platform::ScanOptions{true});
  world.flush();
  // Devices already in BlueZ's objects when the scan starts are not reported until they advertise
  // during it.
  EXPECT_TRUE(ble.discovered.empty()) << "BlueZ's cache is not a sighting";
  // The plain device is heard but filtered out; the beacon's two advertisements, with duplicates
  // allowed, give two reports.
  world.bluez().advertise(world.path(plainIndex), -50);
  world.bluez().advertise(world.path(beaconIndex), -61);
  world.bluez().advertise(world.path(beaconIndex), -63);
  world.flush();
  ASSERT_EQ(ble.discovered.size(), 2u) << "each sighting, duplicates allowed";
  EXPECT_EQ(ble.discovered[0], ble.discovered[1]) << "the same device is the same object";
  EXPECT_EQ(ble.discoveredRssi, (std::vector<int>{-61, -63}));
  // The identifier is built from the adapter's address and the device's; device(3) has the address
  // ending in 13.
  EXPECT_EQ(ble.discovered[0]->identifier(),
            platform::bluez::peripheralIdentifier(adapterAddress, "C0:FF:EE:00:00:13"));

  BleEvents second;
  auto other = world.bluetooth().makeCentralManager(second, postTo(main()));
  // A second manager scanning without duplicates: two advertisements of the same beacon give one
  // report.
  other->scanForPeripherals({PresenceGatt::service()}, platform::ScanOptions{});
  world.bluez().advertise(world.path(beaconIndex), -60);
  world.bluez().advertise(world.path(beaconIndex), -60);
  world.flush();
  ASSERT_EQ(second.discovered.size(), 1u) << "once per scan without duplicates";
  EXPECT_EQ(second.discovered[0]->identifier(), ble.discovered[0]->identifier())
      << "identifiers are stable across managers";
}

// One BlueZ device object carries both the iBeacon frame and the service list of what it
// advertises: that device is the beacon's own signer, named as the central names it.
TEST_F(BluezServicesTest, ARangedBeaconNamesTheDeviceThatAlsoOffersTheServiceAsTheCentralDoes) {
  world.addBeacon(device(1), true);
  auto frameOnly = device(2);
  frameOnly.device.presenceService = false;
  // A second beacon sends the iBeacon frame but does not list the presence service.
  world.addBeacon(frameOnly, true);
  LocationEvents location;
  auto& lm = world.location();
  lm.setDelegate(&location);
  BleEvents ble;
  auto central = world.bluetooth().makeCentralManager(ble, postTo(main()));
  const platform::BeaconIdentityConstraint constraint{PresenceGatt::service(), std::nullopt,
                                                      std::nullopt};
  lm.startRangingBeacons(constraint);
  central->scanForPeripherals({PresenceGatt::service()}, platform::ScanOptions{});
  world.flush();
  // Both beacons are heard, and a second of virtual time passes so the ranging report for that
  // second is delivered.
  world.hear();
  driver.advance(1s);
  ASSERT_FALSE(location.reports.empty());
  const auto report = location.reports.back();
  ASSERT_EQ(report.size(), 2u);
  const auto linked =
      std::find_if(report.begin(), report.end(), [](auto& b) { return b.minor == 1; });
  const auto unlinked =
      std::find_if(report.begin(), report.end(), [](auto& b) { return b.minor == 2; });
  ASSERT_TRUE(linked != report.end() && unlinked != report.end());
  // Only the device that both sends the frame and offers the service is linked to a peripheral.
  EXPECT_EQ(unlinked->peripheral, std::nullopt) << "a device with the frame alone signs nothing";
  ASSERT_TRUE(linked->peripheral);
  ASSERT_EQ(ble.discovered.size(), 1u) << "the scan for the service finds the linked device only";
  EXPECT_EQ(ble.discovered[0]->identifier(), *linked->peripheral);
  lm.stopRangingBeacons(constraint);
  lm.setDelegate(nullptr);
}

// BlueZ drops a device's RSSI when discovery ends.
TEST_F(BluezServicesTest, AnInvalidatedValueIsForgottenAndIsNoSighting) {
  const auto index = world.addBeacon(device(1), true);
  BleEvents ble;
  auto central = world.bluetooth().makeCentralManager(ble, postTo(main()));
  // Duplicates allowed, so a later sighting would show as a second report.
  central->scanForPeripherals({PresenceGatt::service()}, platform::ScanOptions{true});
  world.bluez().advertise(world.path(index), -61);
  world.flush();
  ASSERT_EQ(ble.discovered.size(), 1u);
  // BlueZ invalidates the RSSI, as it does when discovery ends.
  world.bluez().invalidate(world.path(index), {"RSSI"});
  world.flush();
  driver.runUntilIdle();
  EXPECT_EQ(ble.discovered.size(), 1u) << "no sighting";
  // Reads the services' own device cache: the RSSI is gone, the manufacturer data stays.
  const auto* d = world.services().radio->objects().device(world.path(index));
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->rssi);
  EXPECT_FALSE(d->manufacturerData.empty()) << "only what BlueZ invalidated is forgotten";
}

TEST_F(BluezServicesTest, AReadsOwnValueChangeIsNotANotificationAndTheSignatureMayPrecedeTheWrite) {
  world.addBeacon(device(1), true);
  BleEvents ble;
  auto central = world.bluetooth().makeCentralManager(ble, postTo(main()));
  auto p = connectTo(*central, ble, 0);
  ASSERT_TRUE(p && ble.has("chars 3"));
  auto rx = characteristic(*p, PresenceGatt::rx()), tx = characteristic(*p, PresenceGatt::tx());
  // Turns on notifications for rx, so a value change on it could be taken for a notification.
  p->setNotifyValue(true, rx);
  world.flush();
  ASSERT_TRUE(ble.has("notifying on"));

  // BlueZ signals the value it read before it answers the read.
  ble.events.clear();
  // The read makes BlueZ report rx's new value as a property change before it answers the read;
  // that change must not be delivered again as a notification.
  p->readValue(rx);
  world.flush();
  driver.runUntilIdle();
  EXPECT_EQ(ble.events, std::vector<std::string>{"value 0"}) << "one answer, no notification";

  ble.events.clear();
  // The write's answer arrives after the notification it caused; both are kept, in the order they
  // came.
  p->writeValue(Bytes{1, 2, 3}, tx, platform::WriteType::withResponse);
  driver.runUntil([&] { return ble.has("written"); }, 1s);
  EXPECT_EQ(ble.events, (std::vector<std::string>{"value 64", "written"}))
      << "the notification that overtook the write's answer is kept";
}

// Connect makes a connection BlueZ re-establishes by itself, so each way an exchange ends calls
// Disconnect; and none of them waits without bound.
TEST_F(BluezServicesTest, EveryWayAConnectionEndsCallsDisconnectAndNoneWaitsForever) {
  using End = std::function<void(BluezRadioWorld&, platform::CentralManager&,
                                 const std::shared_ptr<platform::Peripheral>&)>;
  // A case is a fault set on the device, an action that ends the exchange once connected, the
  // events expected in order, and the seconds of virtual time expected from that action to the
  // last event.
  struct Case {
    const char* how;
    std::function<void(DoubleFaults&)> faults;
    End end;
    std::vector<std::string> expectedEvents;
    double seconds;
  };
  // Only the unresolved-services case takes time: the central gives up on ServicesResolved after
  // 10 s and then disconnects; the failing Disconnect still ends at once.
  const Case cases[] = {
      {"the connection attempt fails",
       [](auto& f) { f.failsToConnect = true; },
       [](auto&, auto&, auto&) {},
       {"failToConnect error"},
       0},
      {"the application cancels",
       [](auto&) {},
       [](auto&, auto& central, auto& p) { central.cancelPeripheralConnection(p); },
       {"connect", "disconnect"},
       0},
      {"the device drops the link",
       [](auto&) {},
       [](auto& w, auto&, auto&) { w.bluez().dropConnection(w.path(0)); },
       {"connect", "disconnect error"},
       0},
      {"the services are never resolved",
       [](auto& f) { f.unresolvedConnections = 1; },
       [](auto&, auto&, auto& p) { p->discoverServices(std::nullopt); },
       {"connect", "services 0 error", "disconnect error"},
       10},
      {"the Disconnect is not answered in time",
       [](auto& f) { f.disconnectTimesOut = true; },
       [](auto&, auto& central, auto& p) { central.cancelPeripheralConnection(p); },
       {"connect", "disconnect error"},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    // A fresh world per case, so one case's faults, calls and connections never reach the next.
    BluezRadioWorld w(main(), driver);
    auto d = device(1);
    c.faults(d.device.faults);
    w.addBeacon(d, true);
    BleEvents ble;
    auto central = w.bluetooth().makeCentralManager(ble, postTo(main()));
    central->scanForPeripherals({PresenceGatt::service()}, platform::ScanOptions{});
    w.bluez().advertise(w.path(0), -60);
    w.flush();
    ASSERT_EQ(ble.discovered.size(), 1u);
    auto p = ble.discovered[0];
    p->setDelegate(&ble);
    ble.events.clear();
    central->connect(p);
    // Waits for either outcome, since the first case never connects.
    driver.runUntil([&] { return ble.has("connect") || ble.has("failToConnect error"); }, 1s);
    // Time is measured from the ending action, after the connection attempt has settled.
    const auto began = elapsedSeconds();
    c.end(w, *central, p);
    w.flush();
    // Waits up to a minute for as many events as expected; the flush after it lets any later event
    // in, which the comparison would then catch.
    driver.runUntil([&] { return ble.events.size() >= c.expectedEvents.size(); }, 1min);
    w.flush();
    EXPECT_EQ(ble.events, c.expectedEvents);
    EXPECT_DOUBLE_EQ(elapsedSeconds() - began, c.seconds);
    EXPECT_EQ(p->state(), platform::PeripheralState::disconnected);
    const auto calls = w.bluez().callNames(w.path(0));
    // Whatever the cause, Disconnect was called on the device.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "Disconnect"), calls.end());
    // A device BlueZ keeps only for this process is removed, which also ends a link that a
    // Disconnect could not.
    EXPECT_FALSE(w.bluez().connected(w.path(0)));
  }
}

// Connecting makes BlueZ keep a device for good: the devices only this process made so are
// removed from BlueZ's devices once the connection ends (beacons with changing addresses would
// pile up there otherwise), and come back when heard again; a device the user paired stays.
TEST_F(BluezServicesTest, ADeviceBlueZKeepsOnlyBecauseOfThisProcessIsRemovedOnceLetGo) {
  for (const bool paired : {false, true}) {
    SCOPED_TRACE(paired ? "paired by the user" : "only heard");
    BluezRadioWorld w(main(), driver);
    auto d = device(1);
    // The same flow runs for a device BlueZ knows only from this process and for one the user
    // paired.
    d.device.paired = paired;
    w.addBeacon(d, true);
    BleEvents ble;
    auto central = w.bluetooth().makeCentralManager(ble, postTo(main()));
    auto p = connectTo(w, *central, ble, 0);
    ASSERT_TRUE(p && ble.has("chars 3"));
    central->cancelPeripheralConnection(p);
    w.flush();
    driver.runUntil([&] { return ble.has("disconnect"); }, 1s);
    w.flush();
    const auto adapterCalls = w.bluez().calls(BluezDouble::adapterPath());
    // Counts the adapter's RemoveDevice calls whose object-path argument is this device.
    const auto removals =
        std::count_if(adapterCalls.begin(), adapterCalls.end(), [&](const DoubleCall& call) {
          return call.method == "RemoveDevice" &&
                 std::string(call.arguments.at(0).get<sdbus::ObjectPath>()) == w.path(0);
        });
    // One removal for the unpaired device, none for the paired one, and the paired one still
    // exists.
    EXPECT_EQ(removals, paired ? 0 : 1);
    EXPECT_EQ(w.bluez().exists(w.path(0)), paired);

    // Heard again, it is the same peripheral to the central.
    central->scanForPeripherals({PresenceGatt::service()}, platform::ScanOptions{});
    // Hearing it again makes BlueZ create the device anew when it was removed; either way the
    // central reports the same peripheral object.
    w.hear();
    ASSERT_EQ(ble.discovered.size(), 2u);
    EXPECT_EQ(ble.discovered[1], p);
  }
}

// Linux asks no location permission and no Bluetooth permission: a radio switched off, or BlueZ
// gone, is the central's state. Ranging is kept and hears again once the radio is back.
TEST_F(BluezServicesTest, PowerAndBluezAreTheCentralsStateAndRangingComesBackWithThem) {
  const auto index = world.addBeacon(device(1), true);
  BleEvents ble;
  LocationEvents location;
  auto central = world.bluetooth().makeCentralManager(ble, postTo(main()));
  auto& lm = world.location();
  lm.setDelegate(&location);
  const platform::BeaconIdentityConstraint constraint{PresenceGatt::service(), std::nullopt,
                                                      std::nullopt};
  auto p = connectTo(*central, ble, 0);
  ASSERT_TRUE(p);
  // Hears the beacon, advances one second, and is true only when a new report came with a beacon
  // that has a non-zero RSSI.
  auto heardNow = [&] {
    const auto before = location.reports.size();
    world.hear();
    driver.advance(1s);
    // A beacon heard during the report's second has a signal; one only not lost yet has none.
    return location.reports.size() > before && !location.reports.back().empty() &&
           location.reports.back()[0].rssi != 0;
  };
  // Counts StartDiscovery calls on hci0 so far, to see whether power coming back starts discovery
  // again.
  auto startDiscoveries = [&] {
    const auto calls = world.bluez().callNames(BluezDouble::adapterPath());
    return std::count(calls.begin(), calls.end(), "StartDiscovery");
  };

  // The adapter is switched off while connected: the connection ends and the central reports the
  // off state.
  world.bluez().setAdapterPowered(false);
  world.flush();
  driver.runUntilIdle();
  EXPECT_EQ(central->state(), platform::CentralManagerState::poweredOff);
  EXPECT_TRUE(ble.has("state 4"));
  EXPECT_EQ(p->state(), platform::PeripheralState::disconnected);
  // Ranging started while the radio is off is kept, not refused.
  lm.startRangingBeacons(constraint);
  EXPECT_FALSE(heardNow()) << "nothing is heard while the radio is off";
  EXPECT_EQ(lm.authorizationStatus(), platform::LocationAuthorizationStatus::authorizedAlways);
  EXPECT_EQ(world.bluetooth().authorization(), platform::BluetoothAuthorization::allowedAlways);
  // Exactly one failure message, and both authorizations stay granted.
  EXPECT_EQ(location.failures, std::vector<std::string>{"Bluetooth is powered off: beacons are "
                                                        "heard again once it is on."})
      << "told once, and no authorization change";

  const auto before = startDiscoveries();
  world.bluez().setAdapterPowered(true);
  world.flush();
  driver.runUntilIdle();
  EXPECT_EQ(ble.events.back(), "state 5");
  // Exactly one more StartDiscovery since the power went off.
  EXPECT_EQ(startDiscoveries(), before + 1) << "discovery starts again with the power";
  EXPECT_TRUE(heardNow());

  ble.events.clear();
  // A new connection, so BlueZ stopping has a link to end.
  p = connectTo(*central, ble, 0);
  ASSERT_TRUE(p && ble.has("chars 3"));
  // BlueZ leaves the bus: the link ends with an error and the central becomes unsupported, while
  // the authorizations are untouched.
  world.bluez().stopBluez();
  world.flush();
  driver.runUntilIdle();
  EXPECT_TRUE(ble.has("disconnect error"));
  EXPECT_EQ(central->state(), platform::CentralManagerState::unsupported);
  EXPECT_TRUE(ble.has("state 2"));
  EXPECT_EQ(world.bluetooth().authorization(), platform::BluetoothAuthorization::allowedAlways);
  EXPECT_EQ(lm.authorizationStatus(), platform::LocationAuthorizationStatus::authorizedAlways);
  EXPECT_EQ(location.failures.back(),
            "Bluetooth is unavailable: BlueZ is not running. Beacons are heard again once it is.");
  EXPECT_FALSE(location.has("auth 1") || location.has("auth 2"));

  // BlueZ restarts: what it knows is loaded again, and discovery runs on it.
  world.restoreBluez();
  driver.runUntilIdle();
  EXPECT_EQ(central->state(), platform::CentralManagerState::poweredOn);
  EXPECT_EQ(ble.events.back(), "state 5");
  EXPECT_TRUE(world.bluez().discovering());
  EXPECT_TRUE(heardNow());
  EXPECT_EQ(location.reports.back().at(0).minor, 1);
  (void)index;
  lm.stopRangingBeacons(constraint);
  lm.setDelegate(nullptr);
}

TEST_F(BluezServicesTest, TheAdapterInUseIsAPoweredOneAndTheChoiceFollowsTheirPower) {
  auto onHci1 = device(1);
  onHci1.device.adapter = "hci1";
  auto onHci0 = device(2);
  // hci1 is added powered while hci0 is switched off, so hci1 is the only powered adapter.
  const auto hci1 = world.bluez().addAdapter("hci1");
  world.bluez().setAdapterPowered(false, "hci0");
  world.addBeacon(onHci1, true);
  world.addBeacon(onHci0, true);
  BleEvents ble;
  auto central = world.bluetooth().makeCentralManager(ble, postTo(main()));
  driver.runUntilIdle();
  EXPECT_EQ(central->state(), platform::CentralManagerState::poweredOn) << "hci1 serves";
  central->scanForPeripherals({PresenceGatt::service()}, platform::ScanOptions{true});
  world.hear();
  // The device heard by hci0 is not reported while hci1 is in use.
  ASSERT_EQ(ble.discovered.size(), 1u) << "only the devices the adapter in use hears";
  EXPECT_EQ(ble.discovered[0]->identifier(),
            platform::bluez::peripheralIdentifier(hci1, onHci1.device.address));
  EXPECT_TRUE(world.bluez().discovering("hci1"));
  EXPECT_FALSE(world.bluez().discovering("hci0"));

  // The dongle is switched off (which ends the scan) and the built-in adapter on: a new scan
  // runs there.
  world.bluez().setAdapterPowered(false, "hci1");
  world.bluez().setAdapterPowered(true, "hci0");
  world.flush();
  // Lets the services see both power changes and pick hci0, the adapter now powered.
  driver.runUntilIdle();
  EXPECT_EQ(central->state(), platform::CentralManagerState::poweredOn);
  central->scanForPeripherals({PresenceGatt::service()}, platform::ScanOptions{true});
  world.hear();
  ASSERT_EQ(ble.discovered.size(), 2u);
  // hci0's address is the template's, as in the test of remembered devices.
  EXPECT_EQ(ble.discovered[1]->identifier(),
            platform::bluez::peripheralIdentifier("00:01:02:03:04:05", onHci0.device.address));
  EXPECT_TRUE(world.bluez().discovering("hci0"));
}

TEST_F(BluezServicesTest, AnAdapterNamedIsUsedAloneByItsNameOrItsAddress) {
  // The adapter is named once by name and once by address; both must select the adapter the double
  // adds as hci1.
  for (const std::string name : {"hci1", "01:02:03:04:05:06"}) {
    SCOPED_TRACE(name);
    BluezRadioWorld w(main(), driver, BluezRadioWorld::Start::withAdapter, name);
    BleEvents ble;
    auto central = w.bluetooth().makeCentralManager(ble, postTo(main()));
    driver.runUntilIdle();
    // Only hci0 exists at first, and a named adapter is used alone, so there is none to use.
    EXPECT_EQ(central->state(), platform::CentralManagerState::unsupported) << "hci0 is not it";
    // The named adapter appears unpowered: the central follows it to the off state, then on with
    // its power.
    w.bluez().addAdapter("hci1", /*powered=*/false);
    w.flush();
    driver.runUntilIdle();
    EXPECT_EQ(central->state(), platform::CentralManagerState::poweredOff);
    w.bluez().setAdapterPowered(true, "hci1");
    w.flush();
    driver.runUntilIdle();
    EXPECT_EQ(central->state(), platform::CentralManagerState::poweredOn);
  }
}

TEST_F(BluezServicesTest, WhenTheBusBreaksBluetoothIsUnsupportedAndTheConnectionEnds) {
  world.addBeacon(device(1), true);
  BleEvents ble;
  auto central = world.bluetooth().makeCentralManager(ble, postTo(main()));
  auto p = connectTo(*central, ble, 0);
  ASSERT_TRUE(p && ble.has("chars 3"));
  // The bus itself goes away, not only BlueZ: the link ends with an error and the central becomes
  // unsupported.
  world.bluez().killBus();
  driver.runUntil([&] { return ble.has("disconnect error"); }, 0s);
  EXPECT_TRUE(ble.has("disconnect error"));
  EXPECT_EQ(central->state(), platform::CentralManagerState::unsupported);
  EXPECT_EQ(world.bluetooth().authorization(), platform::BluetoothAuthorization::allowedAlways)
      << "a broken bus is no permission the user could grant";
  const auto before = ble.events.size();
  central->scanForPeripherals({PresenceGatt::service()}, platform::ScanOptions{});
  driver.runUntilIdle();
  // A scan on the broken bus produces no event.
  EXPECT_EQ(ble.events.size(), before) << "nothing more happens on a broken bus";
}

TEST_F(BluezServicesTest, AHandlerThatThrowsDoesNotStopTheBusLoop) {
  auto connection = platform::bluez::DbusConnection::openSystemBus();
  int seen = 0;
  // Matches property-change signals from org.bluez; the first call of the handler throws, the
  // second returns.
  connection->addMatch(
      "type='signal',sender='org.bluez',interface='org.freedesktop.DBus.Properties'",
      [&seen](sdbus::Message&) {
        if (++seen == 1) throw std::runtime_error("handler failure");
      });
  connection->start(main());
  auto index = world.addBeacon(device(1), true);
  // Each advertisement changes the device's properties, so two signals reach the handler.
  world.bluez().advertise(world.path(index), -60);
  world.bluez().advertise(world.path(index), -61);
  bool answered = false;
  // Ping is answered after BlueZ's earlier signals, since the bus delivers one sender's messages
  // in order, so its answer shows the loop kept running past the throw.
  connection->call("org.bluez", "/", "org.freedesktop.DBus.Peer", "Ping", nullptr,
                   [&answered](sdbus::MethodReply*, const sdbus::Error*) { answered = true; });
  driver.runUntil([&] { return answered; }, 0s);
  EXPECT_TRUE(answered);
  EXPECT_EQ(seen, 2);
  // The connection must not count the throwing handler as a lost bus.
  EXPECT_FALSE(connection->lost());
}

// Nothing waits for BlueZ: one not on the bus yet, or one that does not answer, is used once it
// does.
TEST_F(BluezServicesTest, BluezIsLookedForWithoutWaitingAndUsedOnceItAnswers) {
  for (const bool hung : {false, true}) {
    SCOPED_TRACE(hung ? "BlueZ hangs at first" : "BlueZ comes late");
    // A double whose bus has no BlueZ on it yet.
    BluezDouble bluez(/*withBluez=*/false);
    // In the hung case a process holds BlueZ's name and never answers.
    if (hung) bluez.hangBluez();
    std::ostringstream log;
    const auto began = std::chrono::steady_clock::now();
    auto services =
        platform::bluez::BluezServices::open([ex = main()] { return ex; }, postTo(main()), log);
    ASSERT_TRUE(services);
    // Measured on the steady clock, not virtual time: opening must not wait for BlueZ's answer.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 2s) << "BlueZ's answer is not awaited";
    BleEvents ble;
    LocationEvents location;
    auto central = services->bluetoothCentral->makeCentralManager(ble, postTo(main()));
    services->locationManager->setDelegate(&location);
    services->locationManager->startMonitoring(
        platform::Region::beaconRegion(PresenceGatt::service(), "BeaconRegion"));
    // Runs what is ready without waiting for the call BlueZ may never answer. The bus's own
    // "no such name" may already have come for a BlueZ that is not there yet; a hung one has not
    // answered.
    runtime.mainContext().poll();
    if (hung) {
      // No answer has come from a hung BlueZ, so the state is still unknown.
      EXPECT_EQ(central->state(), platform::CentralManagerState::unknown);
    }
    if (!hung) {
      // The bus answers that the name has no owner: unsupported, one state event, one failure told
      // to the location delegate.
      driver.runUntilIdle();
      EXPECT_EQ(central->state(), platform::CentralManagerState::unsupported);
      EXPECT_EQ(ble.events, std::vector<std::string>{"state 2"});
      EXPECT_EQ(location.failures.size(), 1u);
    }
    // BlueZ appears with a powered adapter; within 5 s the central is on and discovery, held by
    // the monitoring, runs on it.
    bluez.startBluez();
    bluez.addAdapter();
    EXPECT_TRUE(driver.runUntil(
        [&] { return central->state() == platform::CentralManagerState::poweredOn; }, 5s));
    driver.runUntil([&] { return bluez.discovering(); }, 5s);
    EXPECT_TRUE(bluez.discovering()) << "monitoring holds discovery on the BlueZ that came";
    EXPECT_EQ(ble.events.back(), "state 5");
    EXPECT_EQ(services->locationManager->authorizationStatus(),
              platform::LocationAuthorizationStatus::authorizedAlways);
    // The delegate is cleared and the central dropped before the services that made them, then
    // what they posted is run out.
    services->locationManager->setDelegate(nullptr);
    central.reset();
    services.reset();
    driver.runUntilIdle();
  }
}

// The one Bluetooth permission Linux has: the bus policy may refuse a user BlueZ.
TEST_F(BluezServicesTest, ABusPolicyThatRefusesBluezIsTheMissingBluetoothPermissionUntilItAllows) {
  ClogCapture clog;
  // The bus refuses ObjectManager calls to org.bluez, so the services cannot read what BlueZ
  // holds.
  BluezDouble bluez(true,
                    "<deny send_destination=\"org.bluez\" "
                    "send_interface=\"org.freedesktop.DBus.ObjectManager\"/>");
  bluez.addAdapter();
  std::ostringstream log;
  auto services =
      platform::bluez::BluezServices::open([ex = main()] { return ex; }, postTo(main()), log);
  ASSERT_TRUE(services);
  BleEvents ble;
  LocationEvents location;
  auto central = services->bluetoothCentral->makeCentralManager(ble, postTo(main()));
  services->locationManager->setDelegate(&location);
  services->locationManager->startMonitoring(
      platform::Region::beaconRegion(PresenceGatt::service(), "BeaconRegion"));
  driver.runUntilIdle();
  // The refusal is the missing Bluetooth permission: denied authorization, an unauthorized
  // central, one failure told to the location delegate, and the bus's error name in the log.
  EXPECT_EQ(services->bluetoothCentral->authorization(), platform::BluetoothAuthorization::denied);
  EXPECT_EQ(central->state(), platform::CentralManagerState::unauthorized);
  EXPECT_EQ(ble.events, std::vector<std::string>{"state 3"});
  EXPECT_EQ(location.failures,
            std::vector<std::string>{"Bluetooth is not permitted: the system bus denies this "
                                     "process access to BlueZ."});
  EXPECT_NE(clog.text().find("org.freedesktop.DBus.Error.AccessDenied"), std::string::npos);

  // The policy is relaxed: BlueZ, asked again after the back-off, is used.
  bluez.setBusRestrictions("");
  EXPECT_TRUE(driver.runUntil(
      [&] { return central->state() == platform::CentralManagerState::poweredOn; }, 1min));
  EXPECT_EQ(services->bluetoothCentral->authorization(),
            platform::BluetoothAuthorization::allowedAlways);
  EXPECT_EQ(ble.events.back(), "state 5");
  services->locationManager->setDelegate(nullptr);
  central.reset();
  services.reset();
  driver.runUntilIdle();
}

// The platform picks BlueZ when there is a system bus, and says which in one line.
TEST(BluezSelectionTest, BluezServesWhenThereIsASystemBusAndTheUnavailableServicesOtherwise) {
  // A runtime of its own, run by hand, since this test has no fixture.
  runtime::Runtime runtime(runtime::Runtime::Mode::manual);
  const auto ex = runtime.main();
  auto executor = [ex] { return ex; };
  {
    TempDir dir;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (dir.path() / "none").string()).c_str(), 1);
    std::ostringstream log;
    EXPECT_FALSE(platform::bluez::BluezServices::open(executor, postTo(ex), log));
    // rfind from position 0 is a starts-with check on the log.
    EXPECT_EQ(log.str().rfind("[ZEM][platform] Bluetooth and location services unavailable: "
                              "no system bus (",
                              0),
              0u)
        << log.str();
    const std::string text = log.str();
    // The whole log is that one line.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);

    // Without a bus the platform is completed with the unavailable central and location manager.
    platform::Platform p;
    p.keychain = std::make_shared<platform::sim::MemoryKeychain>();
    platform::completeWithLinuxServices(p, postTo(ex), ex, executor);
    EXPECT_TRUE(
        std::dynamic_pointer_cast<platform::UnavailableBluetoothCentral>(p.bluetoothCentral));
    EXPECT_TRUE(std::dynamic_pointer_cast<platform::UnavailableLocationManager>(p.locationManager));
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
  {
    // With BlueZ and an adapter on the bus, open succeeds and says so in exactly this line.
    BluezDouble bluez;
    bluez.addAdapter();
    std::ostringstream log;
    EXPECT_TRUE(platform::bluez::BluezServices::open(executor, postTo(ex), log));
    EXPECT_EQ(log.str(),
              "[ZEM][platform] Bluetooth and location services: BlueZ over the system bus, on the "
              "first powered adapter\n");

    platform::Platform p;
    p.keychain = std::make_shared<platform::sim::MemoryKeychain>();
    // This time the platform gets the BlueZ central and location manager, with Bluetooth allowed.
    platform::completeWithLinuxServices(p, postTo(ex), ex, executor);
    EXPECT_TRUE(
        std::dynamic_pointer_cast<platform::bluez::BluezBluetoothCentral>(p.bluetoothCentral));
    EXPECT_TRUE(
        std::dynamic_pointer_cast<platform::bluez::BluezLocationManager>(p.locationManager));
    EXPECT_EQ(p.bluetoothCentral->authorization(), platform::BluetoothAuthorization::allowedAlways);
  }
}

// The adapter makeLinuxPlatform names reaches the BlueZ services made when the SDK first needs
// them, on the runtime's own threads.
TEST(BluezPlatformTest, TheAdapterMakeLinuxPlatformNamesIsTheOneInUse) {
  BluezDouble bluez;
  bluez.addAdapter();
  // hci0 is powered and hci1 is not, so an off state can only come from hci1.
  bluez.addAdapter("hci1", /*powered=*/false);
  TempDir dir;
  // The platform names hci1 as its adapter.
  platform::installPlatform(
      platform::makeLinuxPlatform({.applicationDirectory = dir.path(), .adapter = "hci1"}));
  auto& bluetooth = *platform::currentPlatform().bluetoothCentral;
  auto main = runtime::Runtime::shared().main();
  BleEvents ble;
  // Made, read and dropped on the main executor, as the SDK does.
  auto onMain = [&](auto job) {
    std::promise<void> done;
    boost::asio::post(main, [&] {
      job();
      done.set_value();
    });
    done.get_future().wait();
  };
  std::unique_ptr<platform::CentralManager> central;
  onMain([&] { central = bluetooth.makeCentralManager(ble, postTo(main)); });
  // Reads the state on the main executor until it leaves unknown, for at most 5 s of real time.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  auto state = platform::CentralManagerState::unknown;
  while (state == platform::CentralManagerState::unknown &&
         std::chrono::steady_clock::now() < deadline)
    onMain([&] { state = central->state(); });
  // Off means hci1 is in use, not the powered hci0.
  EXPECT_EQ(state, platform::CentralManagerState::poweredOff) << "hci1, not the powered hci0";
  // The central is dropped on the main executor, where it was made.
  onMain([&] { central.reset(); });
}

}  // namespace
}  // namespace zem::test
