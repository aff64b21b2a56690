/*
 * Tests for PermissionsManager over simulated location, Bluetooth and notification authorization.
 * A plain check reports the first missing permission in the order location-always, Bluetooth,
 * notifications, and queries notification settings only once the first two pass. The host check
 * also reports Bluetooth that is powered off, as missing Bluetooth. The firstMissing helper runs
 * the check as a coroutine and drives the loop until idle without advancing virtual time, so a
 * check that needed time fails the expectation.
 */
#include <gtest/gtest.h>

#include "platform/sim/SimBluetoothCentral.h"
#include "platform/sim/SimLocationManager.h"
#include "platform/sim/SimNotificationCenter.h"
#include "platform/sim/SimWorld.h"
#include "support/VirtualTime.h"
#include "zemSdk/permissions/PermissionsManager.h"

namespace zem {
namespace {

using boost::asio::awaitable;
using L = platform::LocationAuthorizationStatus;
using B = platform::BluetoothAuthorization;
using N = platform::NotificationAuthorizationStatus;

class PermissionsManagerTest : public test::VirtualTimeTest {
 protected:
  platform::sim::SimWorld world{main(), 1};

  // The nested optional tells "no answer yet" (outer empty) apart from "nothing missing" (inner
  // nullopt). An unanswered check fails the expectation and returns nullopt.
  std::optional<PermissionKind> firstMissing(PermissionsManager& m, bool forHost = false) {
    std::optional<std::optional<PermissionKind>> answer;
    run([&]() -> awaitable<void> {
      if (forHost) {
        answer = co_await m.firstMissingForHost();
      } else {
        answer = co_await m.firstMissingPermission();
      }
    });
    driver.runUntilIdle();
    EXPECT_TRUE(answer) << "answered without waiting on time";
    return answer.value_or(std::nullopt);
  }
};

TEST_F(PermissionsManagerTest,
       AnswersTheFirstMissingInOrderAndAsksForNotificationsOnlyWhenTheRestIsGranted) {
  // notificationQueries is the number of notification-settings queries one call makes. It is 1
  // only in the cases where location and Bluetooth both pass.
  struct Case {
    L location;
    B bluetooth;
    N notifications;
    std::optional<PermissionKind> expected;
    int notificationQueries;
  };
  // Only authorizedAlways satisfies location, and only authorized satisfies notifications:
  // provisional, ephemeral and notDetermined are all reported missing.
  const Case cases[] = {
      {L::authorizedAlways, B::allowedAlways, N::authorized, std::nullopt, 1},
      {L::authorizedWhenInUse, B::allowedAlways, N::authorized, PermissionKind::locationAlways, 0},
      {L::denied, B::allowedAlways, N::denied, PermissionKind::locationAlways, 0},
      {L::notDetermined, B::denied, N::denied, PermissionKind::locationAlways, 0},
      {L::authorizedAlways, B::notDetermined, N::authorized, PermissionKind::bluetooth, 0},
      {L::authorizedAlways, B::restricted, N::denied, PermissionKind::bluetooth, 0},
      {L::authorizedAlways, B::allowedAlways, N::provisional, PermissionKind::notifications, 1},
      {L::authorizedAlways, B::allowedAlways, N::ephemeral, PermissionKind::notifications, 1},
      {L::authorizedAlways, B::allowedAlways, N::notDetermined, PermissionKind::notifications, 1},
  };
  PermissionsManager m(*world.locationManager(), *world.bluetoothCentral(),
                       *world.notificationCenter(), runtime);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << int(c.location) << "/" << int(c.bluetooth) << "/" << int(c.notifications));
    world.simulateLocationAuthorization(c.location);
    world.simulateBluetoothAuthorization(c.bluetooth);
    world.simulateNotificationAuthorization(c.notifications);
    // The counter accumulates across cases, so only the difference made by this call is compared.
    const int before = world.notificationCenter()->settingsQueries();
    EXPECT_EQ(firstMissing(m), c.expected);
    EXPECT_EQ(world.notificationCenter()->settingsQueries() - before, c.notificationQueries);
  }
}

// Bluetooth switched off is no permission a start waits for (presence resumes once it is on),
// but the host hears of it as the missing Bluetooth, which is what the user must change.
TEST_F(PermissionsManagerTest, BluetoothSwitchedOffIsMissingForTheHostButNotForAStart) {
  world.simulateLocationAuthorization(L::authorizedAlways);
  world.simulateBluetoothAuthorization(B::allowedAlways);
  world.simulateNotificationAuthorization(N::denied);
  PermissionsManager m(*world.locationManager(), *world.bluetoothCentral(),
                       *world.notificationCenter(), runtime);
  // Running until idle lets the manager take in the simulated states before the first question, as
  // it does again after each power change below.
  driver.runUntilIdle();
  EXPECT_EQ(firstMissing(m, true), PermissionKind::notifications);

  world.simulateBluetoothPower(false);
  driver.runUntilIdle();
  const int before = world.notificationCenter()->settingsQueries();
  EXPECT_EQ(firstMissing(m, true), PermissionKind::bluetooth);
  // Powered-off Bluetooth answers before notifications are reached, so no notification settings
  // query is made.
  EXPECT_EQ(world.notificationCenter()->settingsQueries(), before) << "later kinds are not asked";
  // The plain check ignores power, so it reports the denied notifications instead.
  EXPECT_EQ(firstMissing(m), PermissionKind::notifications) << "a start looks at permissions";
  world.simulateLocationAuthorization(L::authorizedWhenInUse);
  // Location stays ahead of Bluetooth in the host check as well.
  EXPECT_EQ(firstMissing(m, true), PermissionKind::locationAlways) << "the order holds";

  world.simulateLocationAuthorization(L::authorizedAlways);
  world.simulateNotificationAuthorization(N::authorized);
  world.simulateBluetoothPower(true);
  driver.runUntilIdle();
  EXPECT_EQ(firstMissing(m, true), std::nullopt);
}

// The reported names are these upper-case strings.
TEST_F(PermissionsManagerTest, NamesAreTheReportedOnes) {
  EXPECT_EQ(name(PermissionKind::locationAlways), "LOCATION_ALWAYS");
  EXPECT_EQ(name(PermissionKind::bluetooth), "BLUETOOTH");
  EXPECT_EQ(name(PermissionKind::notifications), "NOTIFICATIONS");
}

}  // namespace
}  // namespace zem
