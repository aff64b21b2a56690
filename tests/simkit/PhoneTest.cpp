/*
 * Checks the simulated phone as HostKit installs it, and the SDK's behaviour on it. The tests
 * cover which seed beacons the phone carries, a second install being refused, proofs reaching the
 * backend in range and stopping once out of range, a network error while offline, the permission
 * the SDK names missing, and the notifications it shows. KitTest cases start from the fixture's
 * reset state and move the simulated clock only through advance, runUntil and settle.
 */
#include <gtest/gtest.h>

#include "HostKit.h"

namespace zem::kittest {
namespace {

using namespace std::chrono_literals;
using State = ZemPresenceState;

// The phone carries the seed's beacons whose device key the seed gives, and only those.
TEST(PhoneSetUpTest, CarriesTheSeedsBeaconsWithADeviceKey) {
  const auto& beacons = HostKit::get().phone().beacons();
  // The seed has two beacons, but only the one with a deviceKeySeed is carried.
  ASSERT_EQ(beacons.size(), 1u);
  // The seed gives this beacon no uuid, so it takes this one.
  EXPECT_EQ(beacons[0].uuid, "2C1CB000-FD03-4B10-A8F9-325096B39F47");
  EXPECT_EQ(beacons[0].major, 3);
  EXPECT_EQ(beacons[0].minor, kSimulatedMinor);
  // An index one past the end is refused.
  EXPECT_FALSE(HostKit::get().phone().enterRange(beacons.size()));
}

TEST(PhoneSetUpTest, InstallsOncePerProcess) {
  std::string error;
  // HostKit has already installed a phone in this process.
  EXPECT_EQ(sim::Phone::install(HostKit::get().backend(), &error), nullptr);
  EXPECT_NE(error.find("already installed"), std::string::npos) << error;
}

// In range the device's proofs are accepted; out of range they end.
TEST_F(KitTest, LeavingTheRangeEndsTheProofs) {
  ASSERT_TRUE(std::holds_alternative<ZemConnectionStateSuccess>(startPresence()));
  // The backend's count carries over from earlier cases, so only the growth is measured.
  const auto before = backend().acceptedProofs();
  const auto startedAt = phone().now();
  ASSERT_TRUE(phone().enterRange(0));
  // runUntil reports false if the condition does not hold within two minutes.
  ASSERT_TRUE(phone().runUntil([&] { return backend().acceptedProofs() > before; }, 2min))
      << "the device's proof was not accepted";
  phone().advance(15min);
  // Fifteen minutes in range must add at least three accepted proofs to the baseline.
  EXPECT_GE(backend().acceptedProofs(), before + 3) << "a proof in each ranging window";
  EXPECT_GE(phone().now() - startedAt, 15min);

  ASSERT_TRUE(phone().leaveRange(0));
  // One more minute lets a proof already in flight land before the count is sampled.
  phone().advance(1min);
  const auto outside = backend().acceptedProofs();
  phone().advance(30min);
  EXPECT_EQ(backend().acceptedProofs(), outside);
  // Leaving the range does not stop presence; the SDK goes on scanning.
  EXPECT_EQ(listener->states.back(), State::scanningInProgress);
}

TEST_F(KitTest, OfflineTheStartReportsTheNetworkError) {
  phone().setOnline(false);
  const auto result = startPresence();
  const auto* error = std::get_if<ZemConnectionStateError>(&result);
  // The index shows which alternative came back instead.
  ASSERT_TRUE(error) << "index " << result.index();
  EXPECT_EQ(error->state, State::networkError);

  // A start made once the phone is online again succeeds, so the offline failure leaves nothing
  // behind.
  phone().setOnline(true);
  EXPECT_TRUE(std::holds_alternative<ZemConnectionStateSuccess>(startPresence()));
}

// Each permission the user withdraws is the one the SDK names missing.
struct Withdrawn {
  sim::Permission permission;
  const char* missing;
  // PrintTo makes googletest show the permission's name in failure messages.
  friend void PrintTo(const Withdrawn& w, std::ostream* out) { *out << w.missing; }
};

class WithdrawnPermissionTest : public KitTest, public ::testing::WithParamInterface<Withdrawn> {};

TEST_P(WithdrawnPermissionTest, IsTheMissingOne) {
  phone().setPermission(GetParam().permission, false);
  auto missing = zem().getMissingPermission();
  // The answer is a future, which the phone must settle before get() can be called.
  ASSERT_TRUE(phone().settle(missing));
  EXPECT_EQ(missing.get(), GetParam().missing);

  phone().setPermission(GetParam().permission, true);
  auto none = zem().getMissingPermission();
  ASSERT_TRUE(phone().settle(none));
  EXPECT_EQ(none.get(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Permissions, WithdrawnPermissionTest,
    ::testing::Values(Withdrawn{sim::Permission::locationAlways, "LOCATION_ALWAYS"},
                      Withdrawn{sim::Permission::bluetooth, "BLUETOOTH"},
                      Withdrawn{sim::Permission::notifications, "NOTIFICATIONS"}),
    [](const auto& info) { return std::string(info.param.missing); });

// The screen shows what the SDK shows, and no longer what it removed.
TEST_F(KitTest, NotificationsAreTheOnesOnTheScreen) {
  ASSERT_TRUE(std::holds_alternative<ZemConnectionStateSuccess>(startPresence()));
  ASSERT_TRUE(phone().enterRange(0));
  ASSERT_TRUE(phone().runUntil([&] { return shown("beacon.proximity"); }, 2min));
  for (const auto& n : phone().notifications()) {
    if (n.identifier == "beacon.proximity") {
      // The title and body are the ones HostKit::SetUp passed to initNotificationData.
      EXPECT_EQ(n.title, "Welcome");
      EXPECT_EQ(n.body, "You are there.");
    }
  }
  EXPECT_TRUE(shown("beacon.scanning"));

  stopPresence();
  // Stopping presence removes the scanning notification at once, with no clock advance.
  EXPECT_FALSE(shown("beacon.scanning"));
}

}  // namespace
}  // namespace zem::kittest
