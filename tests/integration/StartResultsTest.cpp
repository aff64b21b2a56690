/*
 * Checks what startPresence answers in each phone state and what it leaves running afterwards. The
 * parameterized MissingPermissionTest takes permissions away in the simulated world. It then
 * expects all of these to agree on the permission named: the start result, a permissionError on
 * the listener, no monitoring, no scanning notice, and getMissingPermission. The remaining tests
 * cover Bluetooth powered off, a second start while scanning, "always" withdrawn mid-scan, and a
 * stop landing right after a ranging report. Each test opens Alice's session before its first
 * start.
 */
#include <gtest/gtest.h>

#include <functional>

#include "integration/Phone.h"

namespace zem::test {
namespace {

using namespace std::chrono_literals;
using State = ZemPresenceState;
using L = platform::LocationAuthorizationStatus;

// What the phone lacks, and what a start, the permission questions and the listener then say.
struct MissingCase {
  const char* name;
  // Applied to the simulated world before the start; it may change more than one authorization, as
  // the last case does.
  std::function<void(platform::sim::SimWorld&)> lack;
  // The name both the start result and getMissingPermission must give.
  const char* permission;
};

class MissingPermissionTest : public PhoneTest,
                              public ::testing::WithParamInterface<MissingCase> {};

TEST_P(MissingPermissionTest, AStartNamesTheFirstMissingPermissionAndDoesNotScan) {
  ASSERT_TRUE(zem().initSession(kAlice.apiKey, kAlice.refreshToken));
  GetParam().lack(world());
  // Lets the simulated authorization changes be delivered, so the start sees them rather than the
  // granted defaults.
  driver().runUntilIdle();

  const auto result = startPresence();
  const auto* missing = std::get_if<ZemConnectionStateMissingPermission>(&result);
  // The variant index is printed so a failure shows which kind of result came back instead.
  ASSERT_TRUE(missing) << "index " << result.index();
  EXPECT_EQ(missing->permission, GetParam().permission);
  EXPECT_EQ(listener->states.back(), State::permissionError);
  EXPECT_FALSE(monitoring());
  EXPECT_FALSE(shown("beacon.scanning"));

  auto named = zem().getMissingPermission();
  auto all = zem().areAllPermissionsGranted();
  // Both futures resolve only while the driver runs, so each is settled before being read.
  ASSERT_TRUE(settle(named) && settle(all));
  EXPECT_EQ(named.get(), GetParam().permission);
  EXPECT_FALSE(all.get());
}

// Location "when in use", denied and restricted all name LOCATION_ALWAYS, since only "always"
// passes. The last case lacks notifications as well as location and still names location, so
// location is reported first.
INSTANTIATE_TEST_SUITE_P(
    Permissions, MissingPermissionTest,
    ::testing::Values(
        MissingCase{"locationWhenInUse",
                    [](auto& w) { w.simulateLocationAuthorization(L::authorizedWhenInUse); },
                    "LOCATION_ALWAYS"},
        MissingCase{"locationDenied", [](auto& w) { w.simulateLocationAuthorization(L::denied); },
                    "LOCATION_ALWAYS"},
        MissingCase{"locationRestricted",
                    [](auto& w) { w.simulateLocationAuthorization(L::restricted); },
                    "LOCATION_ALWAYS"},
        MissingCase{"bluetoothDenied",
                    [](auto& w) {
                      w.simulateBluetoothAuthorization(platform::BluetoothAuthorization::denied);
                    },
                    "BLUETOOTH"},
        MissingCase{"notificationsDenied",
                    [](auto& w) {
                      w.simulateNotificationAuthorization(
                          platform::NotificationAuthorizationStatus::denied);
                    },
                    "NOTIFICATIONS"},
        MissingCase{"locationBeforeNotifications",
                    [](auto& w) {
                      w.simulateNotificationAuthorization(
                          platform::NotificationAuthorizationStatus::denied);
                      w.simulateLocationAuthorization(L::authorizedWhenInUse);
                    },
                    "LOCATION_ALWAYS"}),
    [](const auto& info) { return std::string(info.param.name); });

// Bluetooth switched off is no permission: a start scans (presence resumes once Bluetooth is
// on), and the host asking what is missing hears Bluetooth named, not location.
TEST_F(PhoneTest, WithBluetoothOffAStartScansAndTheHostHearsBluetoothNamed) {
  ASSERT_TRUE(zem().initSession(kAlice.apiKey, kAlice.refreshToken));
  world().simulateBluetoothPower(false);
  driver().runUntilIdle();
  EXPECT_TRUE(std::holds_alternative<ZemConnectionStateSuccess>(startPresence()));
  EXPECT_TRUE(monitoring());
  auto named = zem().getMissingPermission();
  auto all = zem().areAllPermissionsGranted();
  ASSERT_TRUE(settle(named) && settle(all));
  EXPECT_EQ(named.get(), "BLUETOOTH");
  EXPECT_FALSE(all.get());

  world().simulateBluetoothPower(true);
  driver().runUntilIdle();
  auto none = zem().getMissingPermission();
  ASSERT_TRUE(settle(none));
  // Once Bluetooth is powered on, the answer tests false: nothing is missing any more.
  EXPECT_FALSE(none.get());
}

TEST_F(PhoneTest, ASecondStartWhileScanningAnswersAlreadyScanning) {
  ASSERT_TRUE(zem().initSession(kAlice.apiKey, kAlice.refreshToken));
  ASSERT_TRUE(std::holds_alternative<ZemConnectionStateSuccess>(startPresence()));
  auto named = zem().getMissingPermission();
  ASSERT_TRUE(settle(named));
  // Nothing is missing here, so the second start's error can only come from the scan already
  // running.
  EXPECT_FALSE(named.get());

  const auto again = startPresence();
  const auto* error = std::get_if<ZemConnectionStateError>(&again);
  ASSERT_TRUE(error) << "index " << again.index();
  // The error carries scanningInProgress, and monitoring from the first start carries on
  // undisturbed.
  EXPECT_EQ(error->state, State::scanningInProgress);
  EXPECT_TRUE(monitoring());
}

// The user takes "always" away while the SDK scans: it stops, says so, and the next start checks
// the permissions again rather than answering "already scanning".
TEST_F(PhoneTest, PermissionWithdrawnWhileScanningStopsScanningWithAPermissionError) {
  const auto beacon = phone().addBeacon(81, "evt-harbour-2027");
  ASSERT_TRUE(zem().initSession(kAlice.apiKey, kAlice.refreshToken));
  ASSERT_TRUE(std::holds_alternative<ZemConnectionStateSuccess>(startPresence()));
  world().simulatePhoneEntersRange(beacon);
  // Waits until the phone is inside the beacon's range, so the withdrawal interrupts active
  // ranging, not just monitoring.
  ASSERT_TRUE(runUntil([&] { return listener->heard(State::insideBeaconRange); }, 2min));

  world().simulateLocationAuthorization(L::authorizedWhenInUse);
  ASSERT_TRUE(runUntil([&] { return listener->states.back() == State::permissionError; }, 1min));
  driver().advance(5s);
  EXPECT_FALSE(monitoring());
  EXPECT_FALSE(ranging());
  const auto sent = validations();
  // Thirty idle minutes give any leftover timer the chance to send a proof; the count must not
  // move.
  driver().advance(30min);
  EXPECT_EQ(validations(), sent) << "no proof without the permission";

  const auto again = startPresence();
  const auto* missing = std::get_if<ZemConnectionStateMissingPermission>(&again);
  ASSERT_TRUE(missing) << "index " << again.index();
  // The stop cleared the scanning state: the start checks permissions again instead of answering
  // scanningInProgress.
  EXPECT_EQ(missing->permission, "LOCATION_ALWAYS");

  world().simulateLocationAuthorization(L::authorizedAlways);
  driver().runUntilIdle();
  EXPECT_TRUE(std::holds_alternative<ZemConnectionStateSuccess>(startPresence()));
}

// A stop right after a ranging report: the proof the report would start never goes out.
TEST_F(PhoneTest, AStopRightAfterARangingReportSendsNoProof) {
  const auto beacon = phone().addBeacon(91, "evt-harbour-2027");
  ASSERT_TRUE(zem().initSession(kAlice.apiKey, kAlice.refreshToken));
  ASSERT_TRUE(std::holds_alternative<ZemConnectionStateSuccess>(startPresence()));
  world().simulatePhoneEntersRange(beacon);
  // Counts the world's story lines reporting a ranging of one beacon; the count from before lets
  // only new reports satisfy the wait.
  const auto reports = [&] { return world().storyLinesWith("didRange 1 beacon").size(); };
  const auto before = reports();
  ASSERT_TRUE(runUntil([&] { return reports() > before; }, 2min)) << "no ranging report";
  // No nonce yet, so the stop below lands before any proof for this report was requested.
  ASSERT_EQ(phone().emulator().counters().nonceRequests, 0u) << "the report was just made";

  stopPresence();
  driver().advance(1h);
  EXPECT_EQ(phone().emulator().counters().nonceRequests, 0u);
  EXPECT_EQ(validations(), 0u);
  EXPECT_TRUE(records().empty());
  // Besides sending nothing to the backend, the phone never connected to the beacon.
  EXPECT_EQ(world().connectionCount(beacon), 0);
  EXPECT_EQ(listener->states.back(), State::scanningNotStarted);
}

}  // namespace
}  // namespace zem::test
