#include <gtest/gtest.h>

#include <chrono>
#include <unordered_set>

#include "support/VirtualTime.h"
#include "zem/ProtocolUuids.h"
#include "zemSdk/scanning/BluetoothScannerManager.h"

namespace zem {
namespace {

using namespace std::chrono_literals;

const platform::Uuid kProximity = *platform::Uuid::parse(protocol::kProximityUuid);

platform::Beacon beacon(std::uint16_t major, std::uint16_t minor, int rssi = -60) {
  return platform::Beacon{kProximity, major, minor, 1.0, rssi};
}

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
  otherUuid.bytes[15] ^= 1;
  const std::unordered_set<BeaconKey, BeaconKeyHash> distinct = {
      key, BeaconKey{kProximity, 2, 1}, BeaconKey{kProximity, 1, 3}, BeaconKey{otherUuid, 1, 2}};
  EXPECT_EQ(distinct.size(), 4u);
  EXPECT_EQ(key.description(),
            "BeaconKey(uuid: 2C1CB000-FD03-4B10-A8F9-325096B39F47, major: 1, minor: 2)");
  EXPECT_EQ(key.fields(), "for uuid=2C1CB000-FD03-4B10-A8F9-325096B39F47, major=1, minor=2");
}

TEST_F(BluetoothScannerManagerTest, RangingABeaconAgainKeepsItsFirstReportAndItsStamp) {
  const auto key = BeaconKey::of(beacon(1, 1));
  registry.addIfAbsent(beacon(1, 1, -60));
  registry.markValidated(key);
  const auto stamp = registry.entry(key)->lastValidationAt;
  driver.advance(10s);
  registry.addIfAbsent(beacon(1, 1, -70));
  registry.addIfAbsent(beacon(1, 2));
  EXPECT_EQ(registry.snapshot().size(), 2u) << "another minor is another beacon";
  EXPECT_EQ(registry.entry(key)->beacon.rssi, -60);
  EXPECT_EQ(registry.entry(key)->lastValidationAt, stamp);
}

TEST_F(BluetoothScannerManagerTest, AValidatedBeaconIsDueAgain240SecondsLater) {
  const auto key = BeaconKey::of(beacon(1, 1));
  registry.addIfAbsent(beacon(1, 1));
  EXPECT_TRUE(registry.entry(key)->isAvailable());
  registry.markValidated(key);
  EXPECT_FALSE(registry.entry(key)->isAvailable());
  driver.advance(239s);
  EXPECT_FALSE(registry.entry(key)->isAvailable());
  driver.advance(1s);
  EXPECT_TRUE(registry.entry(key)->isAvailable());
}

TEST_F(BluetoothScannerManagerTest, AWallClockJumpNeitherShortensNorStretchesTheWait) {
  const auto key = BeaconKey::of(beacon(1, 1));
  registry.addIfAbsent(beacon(1, 1));
  registry.markValidated(key);
  clock.setWallTime(clock.wallNow() + 1h);
  EXPECT_FALSE(registry.entry(key)->isAvailable());
  clock.setWallTime(clock.wallNow() - 2h);
  driver.advance(240s);
  EXPECT_TRUE(registry.entry(key)->isAvailable());
}

TEST_F(BluetoothScannerManagerTest, StampingAnUnknownKeyEntersNothing) {
  registry.markValidated(BeaconKey::of(beacon(9, 9)));
  EXPECT_TRUE(registry.snapshot().empty());
  EXPECT_FALSE(registry.entry(BeaconKey::of(beacon(9, 9))));
}

TEST_F(BluetoothScannerManagerTest, ASnapshotIsACopy) {
  registry.addIfAbsent(beacon(1, 1));
  const auto snapshot = registry.snapshot();
  registry.addIfAbsent(beacon(1, 2));
  registry.markValidated(BeaconKey::of(beacon(1, 1)));
  EXPECT_EQ(snapshot.size(), 1u);
  EXPECT_FALSE(snapshot.at(BeaconKey::of(beacon(1, 1))).lastValidationAt);
}

}  // namespace
}  // namespace zem
