/*
 * Checks what a launch does with presence after the application is killed and started again.
 * `relaunch` stops the shared beacon scanner and drains the queue, leaving the stored settings
 * alone; `bootstrapOnLaunch` is then called as a launch would. Each case first sets the boot
 * auto-scan flag and starts (and perhaps stops) presence. It then judges the outcome by
 * monitoring, by the listener's states, by the scanning notification and by counting fixed lines
 * in the SDK's log.
 */
#include <gtest/gtest.h>

#include "integration/Phone.h"
#include "zemSdk/scanning/BeaconScannerManager.h"

namespace zem::test {
namespace {

using namespace std::chrono_literals;
using State = ZemPresenceState;

// The line the SDK logs when a launch finds that the host never started presence; counted before
// and after each launch, since the log grows across cases.
const std::string kHostDidNotStart =
    "Host app did not start the presence yet. Please call ZemController.shared.startPresence() "
    "from the host app.";

class LaunchTest : public PhoneTest {
 protected:
  // The application is killed and launched again: the scanner it ran is gone, the settings stay.
  void relaunch() {
    // Stopping the process-wide scanner stands in for the process dying; its queued work is run
    // out, and the states heard before the launch are dropped.
    BeaconScannerManager::shared().stop();
    driver().runUntilIdle();
    listener->states.clear();
    ASSERT_FALSE(monitoring());
  }

  std::size_t count(const std::string& text) {
    const auto log = phone().logText();
    std::size_t n = 0;
    // Searching again from one past each match counts overlapping matches too.
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
      ++n;
    return n;
  }
};

TEST_F(LaunchTest, BootAutoScanRestartsPresenceTheHostHadStarted) {
  ASSERT_TRUE(zem().initSession(kAlice.apiKey, kAlice.refreshToken));
  zem().setBootAutoScan(true);
  ASSERT_TRUE(std::holds_alternative<ZemConnectionStateSuccess>(startPresence()));
  relaunch();

  // The count before the launch, so exactly one new line is expected whatever earlier cases
  // logged.
  const auto lines = count("[ZEM][ZC] bootstrapOnLaunch: startAfterBoot: true");
  zem().bootstrapOnLaunch(ZemController::LaunchOptions{{"location", "1"}});
  EXPECT_EQ(count("[ZEM][ZC] bootstrapOnLaunch: startAfterBoot: true"), lines + 1);
  ASSERT_TRUE(runUntil([&] { return monitoring(); }, 1min)) << "presence did not restart";
  // After the launch the listener hears presence start once and nothing else.
  EXPECT_EQ(listener->states, std::vector<State>{State::scanningInProgress});
  EXPECT_TRUE(shown("beacon.scanning"));
}

TEST_F(LaunchTest, BootAutoScanAfterTheHostStoppedPresenceStartsNothing) {
  ASSERT_TRUE(zem().initSession(kAlice.apiKey, kAlice.refreshToken));
  zem().setBootAutoScan(true);
  ASSERT_TRUE(std::holds_alternative<ZemConnectionStateSuccess>(startPresence()));
  stopPresence();
  relaunch();

  const auto refusals = count(kHostDidNotStart);
  zem().bootstrapOnLaunch();
  driver().advance(10min);
  // The host had stopped presence, so the launch logs the refusal once and starts nothing, even
  // after ten minutes.
  EXPECT_EQ(count(kHostDidNotStart), refusals + 1);
  EXPECT_FALSE(monitoring());
  EXPECT_TRUE(listener->states.empty());
  EXPECT_FALSE(shown("beacon.scanning"));
}

// The host stops presence while the launch's start is still on its way: the stop wins.
TEST_F(LaunchTest, AStopRightAfterTheLaunchKeepsPresenceStopped) {
  ASSERT_TRUE(zem().initSession(kAlice.apiKey, kAlice.refreshToken));
  zem().setBootAutoScan(true);
  ASSERT_TRUE(std::holds_alternative<ZemConnectionStateSuccess>(startPresence()));
  relaunch();

  zem().bootstrapOnLaunch();
  // Issued right after the launch, before the driver has run the launch's start; the stop must
  // hold through ten further minutes.
  auto stopped = zem().stopPresence();
  ASSERT_TRUE(settle(stopped));
  driver().advance(10min);
  EXPECT_FALSE(monitoring());
  EXPECT_FALSE(shown("beacon.scanning"));
  for (auto state : listener->states)
    EXPECT_NE(state, State::scanningInProgress);
}

TEST_F(LaunchTest, WithoutBootAutoScanALaunchStartsNothing) {
  ASSERT_TRUE(zem().initSession(kAlice.apiKey, kAlice.refreshToken));
  zem().setBootAutoScan(false);
  ASSERT_TRUE(std::holds_alternative<ZemConnectionStateSuccess>(startPresence()));
  relaunch();

  const auto lines = count("[ZEM][ZC] bootstrapOnLaunch: startAfterBoot: false");
  const auto refusals = count(kHostDidNotStart);
  zem().bootstrapOnLaunch();
  driver().advance(10min);
  EXPECT_EQ(count("[ZEM][ZC] bootstrapOnLaunch: startAfterBoot: false"), lines + 1);
  // With the flag off, the launch logs that and does not reach the host-did-not-start check, so no
  // refusal line is added.
  EXPECT_EQ(count(kHostDidNotStart), refusals);
  EXPECT_FALSE(monitoring());
}

}  // namespace
}  // namespace zem::test
