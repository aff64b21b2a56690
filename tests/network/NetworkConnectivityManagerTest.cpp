/*
 * Checks how a connectivity manager answers status waiters as the path it is fed changes. Each
 * case builds a NetworkConnectivityManager on a simulated world's path monitor and moves virtual
 * time with the fixture's driver; `wait` parks coroutines that record their number and answer in
 * `answers`. When online, a waiter answers at once. When offline, waiters stay parked, with no
 * time-out, until the next update, which releases them in the order they started with that
 * update's value. A cancelled waiter is passed over.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/sim/SimNetworkPathMonitor.h"
#include "platform/sim/SimWorld.h"
#include "support/VirtualTime.h"
#include "zemSdk/network/NetworkConnectivityManager.h"

namespace zem {
namespace {

using boost::asio::awaitable;

class NetworkConnectivityManagerTest : public test::VirtualTimeTest {
 protected:
  platform::sim::SimWorld world{main(), 1};

  // Starts a waiter that appends (its number, its answer) to `answers` when released.
  void wait(NetworkConnectivityManager& m, int n) {
    // `m` is captured by reference, so the manager must outlive the waiter; `n` is copied because
    // the coroutine resumes after `wait` returns.
    run([&m, n, this]() -> awaitable<void> {
      answers.emplace_back(n, co_await m.waitForStatus());
    });
  }
  std::vector<std::pair<int, bool>> answers;
};

TEST_F(NetworkConnectivityManagerTest, OnlineAnswersAtOnceWithoutAnUpdate) {
  NetworkConnectivityManager m(*world.makeNetworkPathMonitor(), runtime);
  // Lets the monitor's starting path reach the manager before anyone waits, so the answer comes
  // from the manager's state and not from a pending update.
  driver.runUntilIdle();
  wait(m, 1);
  driver.runUntilIdle();
  EXPECT_EQ(answers, (std::vector<std::pair<int, bool>>{{1, true}}));
}

TEST_F(NetworkConnectivityManagerTest, WaitersAreReleasedInOrderByTheNextUpdateWhateverItSays) {
  world.simulateNetworkPath(false);
  NetworkConnectivityManager m(*world.makeNetworkPathMonitor(), runtime);
  driver.runUntilIdle();  // the starting path (offline) is applied
  wait(m, 1);
  wait(m, 2);
  wait(m, 3);
  driver.advance(std::chrono::hours(1));
  EXPECT_TRUE(answers.empty()) << "no time-out: waiters wait for an update";

  // An update that repeats "offline" still releases every parked waiter; the release is driven by
  // the update, not by a change of value.
  world.simulateNetworkPath(false);
  driver.runUntilIdle();
  EXPECT_EQ(answers, (std::vector<std::pair<int, bool>>{{1, false}, {2, false}, {3, false}}));

  answers.clear();
  // Waiter 4 parks while offline and gets `true` from the update; waiter 5 starts once the state
  // is online, so it answers without an update.
  wait(m, 4);
  driver.runUntilIdle();
  world.simulateNetworkPath(true);
  driver.runUntilIdle();
  wait(m, 5);
  driver.runUntilIdle();
  EXPECT_EQ(answers, (std::vector<std::pair<int, bool>>{{4, true}, {5, true}}));
}

TEST_F(NetworkConnectivityManagerTest, UpdatesInQuickSuccessionAreAppliedInDeliveryOrder) {
  NetworkConnectivityManager m(*world.makeNetworkPathMonitor(), runtime);
  driver.runUntilIdle();
  world.simulateNetworkPath(true);
  world.simulateNetworkPath(false);
  // Both updates are delivered before anything waits, so the later one (offline) is the state and
  // waiter 1 parks.
  driver.runUntilIdle();
  wait(m, 1);
  driver.runUntilIdle();
  EXPECT_TRUE(answers.empty()) << "the last update (offline) is the state";
  m.updateStatus(true);
  driver.runUntilIdle();
  EXPECT_EQ(answers, (std::vector<std::pair<int, bool>>{{1, true}}));
}

TEST_F(NetworkConnectivityManagerTest, ACancelledWaiterIsSkippedByTheNextUpdate) {
  world.simulateNetworkPath(false);
  NetworkConnectivityManager m(*world.makeNetworkPathMonitor(), runtime);
  driver.runUntilIdle();
  std::optional<std::exception_ptr> outcome;
  // Passing `&outcome` records how the task ended, so the cancellation can be checked to have
  // ended it with an exception.
  auto task = run([&]() -> awaitable<void> { answers.emplace_back(1, co_await m.waitForStatus()); },
                  &outcome);
  wait(m, 2);
  driver.runUntilIdle();
  task.cancel();
  driver.runUntilIdle();
  ASSERT_TRUE(outcome && *outcome);
  world.simulateNetworkPath(true);
  driver.runUntilIdle();
  // Only waiter 2 is answered: the cancelled waiter 1 is not resumed by the update.
  EXPECT_EQ(answers, (std::vector<std::pair<int, bool>>{{2, true}}));
}

}  // namespace
}  // namespace zem
