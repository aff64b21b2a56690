/*
 * A typed suite that runs the same Bluetooth-central and location-manager checks once against
 * SimRadioWorld and once against BluezRadioWorld. Each test builds beacons with beacon() and adds
 * them to the fixture's world. It then moves virtual time with driver.runUntil or driver.advance
 * and reads the outcome from a BleEvents or LocationEvents recorder. The BlueZ world delivers
 * advertisements only when world.hear() is called, so every loop that waits for discovery or
 * ranging calls hear() each round.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "bluez/RadioEvents.h"
#include "bluez/RadioWorlds.h"
#include "platform/sim/Ed25519KeyPair.h"
#include "support/VirtualTime.h"

namespace zem::test {
namespace {

using namespace std::chrono_literals;
using platform::Bytes;
using platform::Characteristic;
using platform::Uuid;

// Derives every identity field from `minor` so that beacons differ. For example, minor 1 gives
// address C0:FF:EE:00:00:11, name ZEM-1 and a key seed of all 1 bytes, while minor 2 gives ...:12
// and ZEM-2.
RadioBeacon beacon(std::uint16_t minor, int rssi) {
  RadioBeacon b;
  b.device.address = "C0:FF:EE:00:00:" + std::to_string(10 + minor);
  b.device.name = "ZEM-" + std::to_string(minor);
  b.device.beaconUuid = PresenceGatt::service();
  b.device.major = 7;
  b.device.minor = minor;
  b.device.keySeed.fill(static_cast<std::uint8_t>(minor));
  b.rssi = rssi;
  return b;
}

// The behaviour both the simulated world and BlueZ owe the SDK, run against each.
template <typename World>
class RadioConformanceTest : public VirtualTimeTest {
 protected:
  // Both worlds are built on the fixture's main executor and driver, so they run on the same
  // virtual clock as the test.
  RadioConformanceTest() : world(main(), driver) {}

  // A linear search by UUID that returns null when nothing matches; callers assert on the result
  // before using it.
  std::shared_ptr<Characteristic> find(const std::vector<std::shared_ptr<Characteristic>>& chars,
                                       const Uuid& uuid) {
    for (const auto& c : chars) {
      if (c->uuid() == uuid) return c;
    }
    return nullptr;
  }

  // Scans until the first device with the presence service is found; null when none is.
  std::shared_ptr<platform::Peripheral> scanForDevice(platform::CentralManager& central,
                                                      BleEvents& events) {
    // Makes up to three rounds of hear() plus a wait of up to 1s each. The scan is stopped whether
    // or not anything was found, and the first discovered peripheral is returned.
    central.scanForPeripherals({PresenceGatt::service()}, platform::ScanOptions{});
    for (int i = 0; i < 3 && events.discovered.empty(); ++i) {
      world.hear();
      driver.runUntil([&] { return !events.discovered.empty(); }, 1s);
    }
    central.stopScan();
    return events.discovered.empty() ? nullptr : events.discovered[0];
  }

  World world;
};

using Worlds = ::testing::Types<SimRadioWorld, BluezRadioWorld>;
TYPED_TEST_SUITE(RadioConformanceTest, Worlds);

TYPED_TEST(RadioConformanceTest, ADeviceSignsTheNonceAndTheSignatureVerifiesWithTheKeyFromInfo) {
  auto& driver = this->driver;
  this->world.addBeacon(beacon(1, -60), true);
  BleEvents ble;
  auto central = this->world.bluetooth().makeCentralManager(ble, postTo(this->main()));
  driver.runUntilIdle();
  // The recorder writes the central's state as its integer value.
  EXPECT_EQ(ble.events, std::vector<std::string>{"state 5"});
  EXPECT_EQ(this->world.bluetooth().authorization(),
            platform::BluetoothAuthorization::allowedAlways);

  auto p = this->scanForDevice(*central, ble);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->name(), "ZEM-1");
  EXPECT_EQ(ble.discovered.size(), 1u) << "reported once per scan without duplicates";
  p->setDelegate(&ble);
  central->connect(p);
  // runUntil's result tells whether the condition came true before the timeout, so a missing
  // callback fails here instead of further on.
  ASSERT_TRUE(driver.runUntil([&] { return ble.has("connect"); }, 2s));
  EXPECT_EQ(p->state(), platform::PeripheralState::connected);

  p->discoverServices(std::vector<Uuid>{PresenceGatt::service()});
  ASSERT_TRUE(driver.runUntil([&] { return ble.has("services 1"); }, 2s));
  auto service = p->services()->at(0);
  EXPECT_EQ(service->uuid(), PresenceGatt::service());
  p->discoverCharacteristics(
      std::vector<Uuid>{PresenceGatt::info(), PresenceGatt::rx(), PresenceGatt::tx()}, service);
  ASSERT_TRUE(driver.runUntil([&] { return ble.has("chars 3"); }, 2s));
  auto chars = *service->characteristics();
  auto info = this->find(chars, PresenceGatt::info()), rx = this->find(chars, PresenceGatt::rx()),
       tx = this->find(chars, PresenceGatt::tx());
  ASSERT_TRUE(info && rx && tx);

  p->readValue(info);
  // 32 bytes is the size of an Ed25519 public key.
  ASSERT_TRUE(driver.runUntil([&] { return ble.has("value 32"); }, 2s));
  const Bytes publicKey = *info->value();

  p->setNotifyValue(true, rx);
  const Bytes nonce{'n', 'o', 'n', 'c', 'e', '-', '1'};
  p->writeValue(nonce, tx, platform::WriteType::withResponse);
  // The 64-byte value is the Ed25519 signature. It arrives as a notification on rx after the nonce
  // is written to tx, and "written" is the write's own answer.
  ASSERT_TRUE(driver.runUntil([&] { return ble.has("value 64") && ble.has("written"); }, 2s));
  EXPECT_TRUE(ble.has("notifying on"));
  EXPECT_EQ(ble.lastValue, rx);
  EXPECT_TRUE(platform::sim::Ed25519KeyPair::verify(publicKey, nonce, *rx->value()));
  Bytes other = nonce;
  // Changing only the last byte must make verification fail, which shows the signature covers the
  // nonce.
  other.back() = '2';
  EXPECT_FALSE(platform::sim::Ed25519KeyPair::verify(publicKey, other, *rx->value()));

  EXPECT_EQ(central->retrieveConnectedPeripherals({PresenceGatt::service()}),
            std::vector<std::shared_ptr<platform::Peripheral>>{p});
  central->cancelPeripheralConnection(p);
  ASSERT_TRUE(driver.runUntil([&] { return ble.events.back() == "disconnect"; }, 2s));
  EXPECT_EQ(p->state(), platform::PeripheralState::disconnected);
  EXPECT_TRUE(central->retrieveConnectedPeripherals({PresenceGatt::service()}).empty());

  // The event count is taken before the read, so that any callback caused by a read after
  // disconnecting would show up as growth.
  const auto before = ble.events.size();
  p->readValue(info);
  driver.runUntilIdle();
  EXPECT_EQ(ble.events.size(), before) << "a request while not connected is dropped";
}

// Each fault, switched alone, shows at its step of the exchange, which stops at the first step
// that goes wrong.
TYPED_TEST(RadioConformanceTest, EveryDeviceFaultShowsAtItsStepOfTheExchange) {
  struct Case {
    const char* fault;
    std::function<void(DoubleFaults&)> set;
    std::string expectedLast;
  };
  // expectedLast is the last event that should be recorded when the exchange stops. For example,
  // lacksService leaves "services 0", and run() returns because services() is empty.
  const Case cases[] = {
      {"none", [](auto&) {}, "value 64"},
      {"fails to connect", [](auto& f) { f.failsToConnect = true; }, "failToConnect error"},
      {"lacks the service", [](auto& f) { f.lacksService = true; }, "services 0"},
      {"lacks rx", [](auto& f) { f.lacksCharacteristic = PresenceGatt::rx(); }, "chars 2"},
      {"fails the write", [](auto& f) { f.failsWrite = true; }, "written error"},
      {"never notifies", [](auto& f) { f.neverNotifies = true; }, "written"},
      {"disconnects mid-exchange", [](auto& f) { f.disconnectsMidExchange = true; },
       "disconnect error"},
  };
  auto& driver = this->driver;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    // Each case gets a fresh world of the fixture's type, so that one case's faults never reach
    // the device in the next case.
    TypeParam world(this->main(), driver);
    auto b = beacon(1, -60);
    c.set(b.device.faults);
    world.addBeacon(b, true);
    BleEvents events;
    auto central = world.bluetooth().makeCentralManager(events, postTo(this->main()));
    // A central scans once it has reported its state, as a phone's does.
    ASSERT_TRUE(driver.runUntil(
        [&] { return central->state() == platform::CentralManagerState::poweredOn; }, 1s));
    central->scanForPeripherals({PresenceGatt::service()}, platform::ScanOptions{});
    world.hear();
    ASSERT_TRUE(driver.runUntil([&] { return !events.discovered.empty(); }, 1s));
    central->stopScan();
    auto p = events.discovered[0];
    p->setDelegate(&events);
    // Sends one request and waits up to 5s for at least one new event. It returns whether any
    // event arrived.
    auto step = [&](std::function<void()> request) {
      const auto before = events.events.size();
      request();
      driver.runUntil([&] { return events.events.size() > before; }, 5s);
      return events.events.size() > before;
    };
    // Each guard stops the exchange at the first step that gives no event or an unusable result.
    // With rx missing, for instance, only 2 characteristics come back and it stops before reading.
    auto run = [&] {
      if (!step([&] { central->connect(p); }) || events.events.back() != "connect") return;
      if (!step([&] { p->discoverServices(std::nullopt); }) || p->services()->empty()) return;
      auto s = p->services()->at(0);
      if (!step([&] { p->discoverCharacteristics(std::nullopt, s); }) ||
          s->characteristics()->size() < 3)
        return;
      auto chars = *s->characteristics();
      auto info = this->find(chars, PresenceGatt::info());
      if (!step([&] { p->readValue(info); }) || !info->value()) return;
      if (!step([&] { p->setNotifyValue(true, this->find(chars, PresenceGatt::rx())); })) return;
      step([&] {
        p->writeValue(Bytes{1, 2, 3}, this->find(chars, PresenceGatt::tx()),
                      platform::WriteType::withResponse);
      });
      // The condition never holds, so this waits the full 2s to collect the notification or
      // disconnect that may follow the write.
      driver.runUntil([] { return false; }, 2s);
    };
    run();
    if (c.expectedLast == "value 64") {
      // Whether the signature comes before the write's answer or after it is the platform's.
      EXPECT_TRUE(events.has("value 64") && events.has("written"));
    } else {
      EXPECT_EQ(events.events.back(), c.expectedLast);
    }
    // For a mid-exchange drop, the state must be disconnected and no signature may have been
    // delivered before the link went.
    if (c.expectedLast == "disconnect error") {
      EXPECT_EQ(p->state(), platform::PeripheralState::disconnected);
      EXPECT_FALSE(events.has("value 64")) << "no signature from a device that dropped the link";
    }
  }
}

TYPED_TEST(RadioConformanceTest, RangingReportsEverySecondNearestFirstAndEmptyOnceOutOfRange) {
  auto& driver = this->driver;
  // The far beacon is added first, so "nearest first" can only pass if the reports are sorted by
  // signal and not by insertion order.
  auto far = this->world.addBeacon(beacon(2, -75), true);
  auto near = this->world.addBeacon(beacon(1, -55), true);
  LocationEvents events;
  auto& lm = this->world.location();
  lm.setDelegate(&events);
  EXPECT_EQ(lm.authorizationStatus(), platform::LocationAuthorizationStatus::authorizedAlways);
  EXPECT_TRUE(lm.isRangingAvailable());
  const platform::BeaconIdentityConstraint constraint{PresenceGatt::service(), std::nullopt,
                                                      std::nullopt};
  lm.startRangingBeacons(constraint);
  driver.runUntilIdle();
  for (int s = 0; s < 3; ++s) {
    this->world.hear();
    driver.advance(1s);
  }
  // Three hear-and-advance rounds of 1s each should give exactly one report per second.
  ASSERT_EQ(events.reports.size(), 3u) << "one report a second";
  for (const auto& report : events.reports) {
    ASSERT_EQ(report.size(), 2u);
    EXPECT_EQ(report[0].minor, 1) << "nearest first";
    EXPECT_EQ(report[0].rssi, -55);
    EXPECT_EQ(report[1].rssi, -75);
    EXPECT_GT(report[0].accuracy, 0);
    // accuracy is an estimated distance, so the weaker -75 signal must give a larger value than
    // -55.
    EXPECT_LT(report[0].accuracy, report[1].accuracy);
  }
  EXPECT_EQ(lm.rangedRegions().size(), 1u);

  this->world.leaveRange(near);
  this->world.leaveRange(far);
  driver.advance(8s);
  // 3 reports plus about 8 more over the silent 8s, so 10 or more, leaving slack of one report.
  ASSERT_GE(events.reports.size(), 10u);
  EXPECT_TRUE(events.reports.back().empty()) << "reports go on, empty, while ranging";

  lm.stopRangingBeacons(constraint);
  const auto reports = events.reports.size();
  // After ranging stops, 5s of virtual time must bring no further reports.
  driver.advance(5s);
  EXPECT_EQ(events.reports.size(), reports);
  // The delegate is cleared before `events` goes out of scope.
  lm.setDelegate(nullptr);
}

TYPED_TEST(RadioConformanceTest,
           ARegionIsEnteredWhenItsBeaconIsHeardAndLeftAfterThirtySilentSeconds) {
  auto& driver = this->driver;
  // The beacon is added out of range, so the first requested state must be "outside".
  auto b = this->world.addBeacon(beacon(1, -60), false);
  LocationEvents events;
  auto& lm = this->world.location();
  lm.setDelegate(&events);
  const auto region = platform::Region::beaconRegion(PresenceGatt::service(), "BeaconRegion");
  lm.startMonitoring(region);
  lm.requestState(region);
  driver.advance(2s);
  EXPECT_TRUE(events.has("start BeaconRegion"));
  // The recorder writes region states as their integer values.
  EXPECT_TRUE(events.has("state BeaconRegion 2")) << "outside while nothing is heard";
  EXPECT_EQ(lm.monitoredRegions().size(), 1u);

  this->world.enterRange(b);
  for (int s = 0; s < 3; ++s) {
    this->world.hear();
    driver.advance(1s);
  }
  EXPECT_EQ(events.events.back(), "enter BeaconRegion");
  lm.requestState(region);
  driver.advance(2s);
  EXPECT_EQ(events.events.back(), "state BeaconRegion 1");

  this->world.leaveRange(b);
  // 22 silent seconds give no exit, but 32 do. That puts the exit after about thirty seconds of
  // silence, as the test name says.
  driver.advance(22s);
  EXPECT_FALSE(events.has("exit BeaconRegion")) << "an exit is noticed only later";
  driver.advance(10s);
  EXPECT_EQ(events.events.back(), "exit BeaconRegion");

  lm.stopMonitoring(region);
  EXPECT_TRUE(lm.monitoredRegions().empty());
  lm.setDelegate(nullptr);
}

}  // namespace
}  // namespace zem::test
