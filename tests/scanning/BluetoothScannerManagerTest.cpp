/*
 * Tests for BluetoothScannerManager as a registry of ranged beacons keyed by BeaconKey (proximity
 * UUID, major and minor), run against a virtual clock that the fixture advances. Each test records
 * ranged reports, stamps validations or failures, and then reads entries or snapshots back to
 * check the timing rules. These rules are the revalidation wait measured on monotonic time, the
 * heard window after the latest report, the per-window failure budget, and which entries a new
 * ranging window drops.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <unordered_set>

#include "support/VirtualTime.h"
#include "zem/ProtocolUuids.h"
#include "zemSdk/scanning/BluetoothScannerManager.h"

namespace zem {
namespace {

using namespace std::chrono_literals;

// Every helper beacon shares this UUID, so keys differ only by major and minor unless a test flips
// a byte.
const platform::Uuid kProximity = *platform::Uuid::parse(protocol::kProximityUuid);

// The last field is the peripheral link, left empty here; only major, minor and rssi vary between
// helper beacons.
platform::Beacon beacon(std::uint16_t major, std::uint16_t minor, int rssi = -60) {
  return platform::Beacon{kProximity, major, minor, 1.0, rssi, std::nullopt};
}

// The base supplies `driver`, whose advance moves test time forward, and `clock`, whose
// setWallTime shifts only wall time.
class BluetoothScannerManagerTest : public test::VirtualTimeTest {
 protected:
  BluetoothScannerManager registry;
};

TEST(BeaconKeyTest, KeysAreEqualAndHashAlikeExactlyWhenAllThreeFieldsAre) {
  const BeaconKey key = BeaconKey::of(beacon(1, 2));
  const BeaconKey same{kProximity, 1, 2};
  EXPECT_EQ(key, same);
  EXPECT_EQ(BeaconKeyHash{}(key), BeaconKeyHash{}(same));
  auto otherUuid = kProximity;
  // A one-bit difference in the UUID must still give a distinct key.
  otherUuid.bytes[15] ^= 1;
  // A set size of four shows all four keys unequal, including the swapped major/minor pair (2, 1)
  // against (1, 2).
  const std::unordered_set<BeaconKey, BeaconKeyHash> distinct = {
      key, BeaconKey{kProximity, 2, 1}, BeaconKey{kProximity, 1, 3}, BeaconKey{otherUuid, 1, 2}};
  EXPECT_EQ(distinct.size(), 4u);
  EXPECT_EQ(key.description(),
            "BeaconKey(uuid: 2C1CB000-FD03-4B10-A8F9-325096B39F47, major: 1, minor: 2)");
  EXPECT_EQ(key.fields(), "for uuid=2C1CB000-FD03-4B10-A8F9-325096B39F47, major=1, minor=2");
}

TEST_F(BluetoothScannerManagerTest, RangingABeaconAgainKeepsItsFirstReportAndItsStamp) {
  const auto key = BeaconKey::of(beacon(1, 1));
  registry.recordRanged(beacon(1, 1, -60));
  registry.markValidated(key);
  const auto stamp = registry.entry(key)->lastValidationAt;
  driver.advance(10s);
  // The second report's rssi of -70 must not replace the stored -60, and it must not clear the
  // validation stamp.
  registry.recordRanged(beacon(1, 1, -70));
  registry.recordRanged(beacon(1, 2));
  EXPECT_EQ(registry.snapshot().size(), 2u) << "another minor is another beacon";
  EXPECT_EQ(registry.entry(key)->beacon.rssi, -60);
  EXPECT_EQ(registry.entry(key)->lastValidationAt, stamp);
}

TEST_F(BluetoothScannerManagerTest, AValidatedBeaconIsDueAgain240SecondsLater) {
  const auto key = BeaconKey::of(beacon(1, 1));
  registry.recordRanged(beacon(1, 1));
  EXPECT_TRUE(registry.entry(key)->isAvailable());
  registry.markValidated(key);
  EXPECT_FALSE(registry.entry(key)->isAvailable());
  // The wait ends exactly at 240 s: still unavailable at 239 s, available one second later.
  driver.advance(239s);
  EXPECT_FALSE(registry.entry(key)->isAvailable());
  driver.advance(1s);
  EXPECT_TRUE(registry.entry(key)->isAvailable());
}

TEST_F(BluetoothScannerManagerTest, AWallClockJumpNeitherShortensNorStretchesTheWait) {
  const auto key = BeaconKey::of(beacon(1, 1));
  registry.recordRanged(beacon(1, 1));
  registry.markValidated(key);
  // Moving wall time forward an hour does not end the wait, and moving it back two hours does not
  // extend it past 240 s of driver time.
  clock.setWallTime(clock.wallNow() + 1h);
  EXPECT_FALSE(registry.entry(key)->isAvailable());
  clock.setWallTime(clock.wallNow() - 2h);
  driver.advance(240s);
  EXPECT_TRUE(registry.entry(key)->isAvailable());
}

TEST_F(BluetoothScannerManagerTest, StampingAnUnknownKeyEntersNothing) {
  // Validating a key that was never ranged neither creates an entry nor fails.
  registry.markValidated(BeaconKey::of(beacon(9, 9)));
  EXPECT_TRUE(registry.snapshot().empty());
  EXPECT_FALSE(registry.entry(BeaconKey::of(beacon(9, 9))));
}

TEST_F(BluetoothScannerManagerTest, ASnapshotIsACopy) {
  registry.recordRanged(beacon(1, 1));
  const auto snapshot = registry.snapshot();
  registry.recordRanged(beacon(1, 2));
  registry.markValidated(BeaconKey::of(beacon(1, 1)));
  EXPECT_EQ(snapshot.size(), 1u);
  // The copy still holds an empty lastValidationAt, even though the registry entry was stamped
  // after the copy was taken.
  EXPECT_FALSE(snapshot.at(BeaconKey::of(beacon(1, 1))).lastValidationAt);
}

TEST_F(BluetoothScannerManagerTest, ABeaconIsHeardUntilFifteenSecondsAfterItsLastReport) {
  const auto key = BeaconKey::of(beacon(1, 1));
  registry.recordRanged(beacon(1, 1));
  driver.advance(BeaconInfo::kHeardWithin - 1s);
  EXPECT_TRUE(registry.entry(key)->isHeard());
  registry.recordRanged(beacon(1, 1));
  // The clock is measured from the second report, so 2 × (kHeardWithin − 1 s) in total still
  // counts as heard.
  driver.advance(BeaconInfo::kHeardWithin - 1s);
  EXPECT_TRUE(registry.entry(key)->isHeard()) << "each report counts afresh";
  // Exactly kHeardWithin after the latest report the beacon is no longer heard, so that boundary
  // is exclusive.
  driver.advance(1s);
  EXPECT_FALSE(registry.entry(key)->isHeard());
}

// Only what is due either way is dropped: neither heard nor validated within the revalidation
// interval. A younger validation keeps its entry, so the rate limit survives the window.
TEST_F(BluetoothScannerManagerTest, ANewWindowDropsOnlyEntriesDueEitherWayAndForgetsFailures) {
  const auto gone = BeaconKey::of(beacon(1, 1));
  const auto validatedLongAgo = BeaconKey::of(beacon(1, 2));
  const auto validatedLately = BeaconKey::of(beacon(1, 3));
  const auto heardLately = BeaconKey::of(beacon(1, 4));
  registry.recordRanged(beacon(1, 1));
  registry.recordRanged(beacon(1, 2));
  registry.markValidated(validatedLongAgo);
  registry.recordRanged(beacon(1, 3));
  driver.advance(10s);
  registry.markValidated(validatedLately);
  registry.recordRanged(beacon(1, 4));
  // Two failures, one with a peripheral and one without, would exhaust the attempts if the window
  // did not reset them.
  registry.recordFailure(heardLately, kProximity);
  registry.recordFailure(heardLately, std::nullopt);
  // The window opens at kRevalidationInterval + 5 s. The entries for minors 1 and 2 were last
  // touched 5 s beyond the interval, while minor 3's validation is 5 s short of it.
  driver.advance(BeaconInfo::kRevalidationInterval - 5s);
  registry.recordRanged(beacon(1, 4));

  // This call decides on each entry whether to drop it and clears every kept entry's failure count
  // and peripheral list.
  registry.beginRangingWindow();

  EXPECT_FALSE(registry.entry(gone));
  EXPECT_FALSE(registry.entry(validatedLongAgo));
  ASSERT_TRUE(registry.entry(validatedLately));
  EXPECT_FALSE(registry.entry(validatedLately)->isAvailable());
  const auto heard = registry.entry(heardLately);
  ASSERT_TRUE(heard);
  EXPECT_EQ(heard->failuresInWindow, 0);
  EXPECT_TRUE(heard->failedPeripherals.empty());
  EXPECT_TRUE(heard->hasAttemptsLeft());
}

TEST_F(BluetoothScannerManagerTest, FailuresAreCountedAndTheirPeripheralsRemembered) {
  const auto key = BeaconKey::of(beacon(1, 1));
  auto device = kProximity;
  // XOR with 0x55 gives a peripheral ID that differs from kProximity.
  device.bytes[0] ^= 0x55;
  registry.recordRanged(beacon(1, 1));
  registry.recordFailure(key, device);
  EXPECT_TRUE(registry.entry(key)->hasFailedWith(device));
  EXPECT_FALSE(registry.entry(key)->hasFailedWith(kProximity));
  EXPECT_TRUE(registry.entry(key)->hasAttemptsLeft());
  // The second failure, even without a peripheral, exhausts the attempts, so two failures use up
  // the budget for a window.
  registry.recordFailure(key, std::nullopt);
  EXPECT_FALSE(registry.entry(key)->hasAttemptsLeft());
  registry.recordFailure(BeaconKey::of(beacon(9, 9)), device);
  EXPECT_FALSE(registry.entry(BeaconKey::of(beacon(9, 9)))) << "a failure enters nothing";
}

// The advertiser link follows the latest report (a platform may learn it late, or a device's
// address may rotate), and it claims its device for its beacon only while that beacon is heard.
TEST_F(BluetoothScannerManagerTest, ALinkFollowsTheLatestReportAndClaimsItsDeviceWhileHeard) {
  auto first = kProximity, second = kProximity;
  first.bytes[0] ^= 1;
  second.bytes[0] ^= 2;
  const auto own = BeaconKey::of(beacon(1, 1));
  const auto other = BeaconKey::of(beacon(1, 2));
  auto linked = beacon(1, 1);
  registry.recordRanged(linked);
  EXPECT_FALSE(registry.entry(own)->beacon.peripheral);
  linked.peripheral = first;
  // A later report that carries a peripheral fills in the link that the first report left empty.
  registry.recordRanged(linked);
  EXPECT_EQ(registry.entry(own)->beacon.peripheral, first);
  linked.peripheral = second;
  // The newer link replaces the first, so the first device is no longer claimed by any beacon.
  registry.recordRanged(linked);
  EXPECT_EQ(registry.entry(own)->beacon.peripheral, second);

  EXPECT_TRUE(registry.isLinkedToAnotherBeacon(second, other));
  EXPECT_FALSE(registry.isLinkedToAnotherBeacon(second, own)) << "its own beacon's device";
  EXPECT_FALSE(registry.isLinkedToAnotherBeacon(first, other));
  // After kHeardWithin with no new report, the own beacon stops being heard and its claim on the
  // device lapses.
  driver.advance(BeaconInfo::kHeardWithin);
  EXPECT_FALSE(registry.isLinkedToAnotherBeacon(second, other)) << "its beacon is no longer heard";
}

}  // namespace
}  // namespace zem
