/*
 * Checks how a start behaves while the network is down. Alone, it waits about five seconds of
 * virtual time and returns a networkError without scanning. If stopPresence or logout comes while
 * starts are still waiting, each waiting start returns "Scanner stopped", and the network coming
 * back starts nothing. EndWhileStartWaitsTest runs that second case once with each ending call.
 */
#include <gtest/gtest.h>

#include "integration/Phone.h"

namespace zem::test {
namespace {

using namespace std::chrono_literals;
using State = ZemPresenceState;

// Offline, a start waits a few seconds for the network and then says so.
TEST_F(PhoneTest, AnOfflineStartReturnsTheNetworkErrorAfterFiveSeconds) {
  ASSERT_TRUE(zem().initSession(kAlice.apiKey, kAlice.refreshToken));
  world().simulateNetworkPath(false);
  driver().runUntilIdle();

  // Virtual seconds, so the five-second wait is measured exactly: 5.0 with half a second of slack.
  const double asked = seconds();
  auto started = zem().startPresence();
  ASSERT_TRUE(settle(started, 1min)) << "an offline start never returned";
  EXPECT_NEAR(seconds() - asked, 5.0, 0.5);
  const auto result = started.get();
  const auto* error = std::get_if<ZemConnectionStateError>(&result);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->state, State::networkError);
  EXPECT_FALSE(monitoring());
  EXPECT_FALSE(shown("beacon.scanning"));
}

// The host ends presence while starts still wait for the network: each returns "Scanner
// stopped", and when the network comes back nothing starts.
struct EndingCall {
  const char* name;
  // When true the test ends with logout, which also removes the stored key and token, so the test
  // checks them and reopens a session before starting again.
  bool logsOut;
};

class EndWhileStartWaitsTest : public PhoneTest,
                               public ::testing::WithParamInterface<EndingCall> {};

TEST_P(EndWhileStartWaitsTest, TheWaitingStartReturnsScannerStoppedAndNothingStarts) {
  const auto beacon = phone().addBeacon(51, "evt-harbour-2027");
  ASSERT_TRUE(zem().initSession(kAlice.apiKey, kAlice.refreshToken));
  world().simulateNetworkPath(false);
  world().simulatePhoneEntersRange(beacon);
  driver().runUntilIdle();

  auto first = zem().startPresence();
  // Two starts one second apart are both pending. Two seconds in, still inside the five-second
  // wait, the first must not have returned.
  driver().advance(1s);
  auto second = zem().startPresence();
  driver().advance(1s);
  ASSERT_EQ(first.wait_for(0s), std::future_status::timeout) << "the start should still wait";
  auto ended = GetParam().logsOut ? zem().logout() : zem().stopPresence();
  ASSERT_TRUE(settle(ended, 1min));
  for (auto* started : {&first, &second}) {
    ASSERT_TRUE(settle(*started, 1min));
    const auto result = started->get();
    const auto* error = std::get_if<ZemConnectionStateError>(&result);
    ASSERT_TRUE(error) << "index " << result.index();
    EXPECT_EQ(error->message, "Scanner stopped");
  }

  world().simulateNetworkPath(true);
  // Fifteen minutes with the network back: a waiting start that had survived the stop would have
  // begun scanning or requested a nonce by now.
  driver().advance(15min);
  EXPECT_FALSE(monitoring());
  EXPECT_FALSE(ranging());
  EXPECT_FALSE(shown("beacon.scanning"));
  EXPECT_FALSE(listener->heard(State::scanningInProgress));
  EXPECT_FALSE(listener->heard(State::insideBeaconRange));
  EXPECT_EQ(validations(), 0u);
  EXPECT_EQ(phone().emulator().counters().nonceRequests, 0u);
  if (GetParam().logsOut) {
    EXPECT_FALSE(phone().keychainItem("apiKey"));
    EXPECT_FALSE(phone().keychainItem("refreshToken"));
  }

  // The host may start again; this one runs.
  if (GetParam().logsOut) {
    // After a logout, a start needs a session again.
    ASSERT_TRUE(zem().initSession(kAlice.apiKey, kAlice.refreshToken));
  }
  const auto again = startPresence();
  EXPECT_TRUE(std::holds_alternative<ZemConnectionStateSuccess>(again));
  EXPECT_TRUE(monitoring());
}

INSTANTIATE_TEST_SUITE_P(Calls, EndWhileStartWaitsTest,
                         ::testing::Values(EndingCall{"stopPresence", false},
                                           EndingCall{"logout", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zem::test
