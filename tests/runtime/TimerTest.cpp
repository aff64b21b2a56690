#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <string>
#include <vector>

#include "runtime/Timer.h"
#include "support/VirtualTime.h"

namespace zem {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using boost::system::error_code;

class TimerTest : public test::VirtualTimeTest {
 protected:
  // Moves SDK time on by `d` in one step, so that every timer due by then expires together and
  // their handlers are queued before any of them runs.
  void jumpBy(std::chrono::nanoseconds d) {
    clock.advanceBy(d);
    runtime::Timer kick(main());
    kick.expiresAt(runtime::SdkClock::time_point::min());
    kick.asyncWait([](error_code) {});
    driver.runUntilIdle();
  }

  // Waits on `timer`, recording under `name` what the handler received.
  void record(runtime::Timer& timer, std::string name) {
    timer.asyncWait(
        [this, name](error_code ec) { fired.push_back(name + (ec ? ": aborted" : ": fired")); });
  }

  std::vector<std::string> fired;
};

TEST_F(TimerTest, FiresAtItsDeadlineOnSdkTime) {
  runtime::Timer timer(main());
  timer.expiresAfter(10s);
  record(timer, "timer");
  driver.advance(9s);
  EXPECT_TRUE(fired.empty());
  driver.advance(1s);
  EXPECT_EQ(fired, (std::vector<std::string>{"timer: fired"}));
}

// The case a bare Asio timer gets wrong: both deadlines pass at once, the first handler
// invalidates the second timer, whose handler is already queued.
TEST_F(TimerTest, AnInvalidatedTimerWhoseDeadlinePassedDoesNotFire) {
  runtime::Timer ranging(main());
  runtime::Timer restart(main());
  ranging.expiresAfter(1s);
  restart.expiresAfter(2s);
  ranging.asyncWait([&](error_code ec) {
    fired.push_back(ec ? "ranging: aborted" : "ranging: fired");
    restart.invalidate();
  });
  record(restart, "restart");
  jumpBy(3s);
  EXPECT_EQ(fired, (std::vector<std::string>{"ranging: fired", "restart: aborted"}));
}

TEST_F(TimerTest, RearmingEndsTheEarlierWaitEvenWhenItsDeadlinePassed) {
  runtime::Timer first(main());
  runtime::Timer timer(main());
  first.expiresAfter(1s);
  timer.expiresAfter(2s);
  first.asyncWait([&](error_code) {
    timer.expiresAfter(5s);
    record(timer, "second wait");
  });
  record(timer, "first wait");
  jumpBy(3s);
  EXPECT_EQ(fired, (std::vector<std::string>{"first wait: aborted"}));
  driver.advance(5s);
  EXPECT_EQ(fired, (std::vector<std::string>{"first wait: aborted", "second wait: fired"}));
}

// A coroutine waiting on the timer resumes rather than being left suspended, and a timer that is
// destroyed ends its waits the same way.
TEST_F(TimerTest, AwaitingCoroutinesResumeWhenTheTimerIsInvalidatedOrDestroyed) {
  runtime::Timer kept(main());
  auto dropped = std::make_unique<runtime::Timer>(main());
  kept.expiresAfter(1h);
  dropped->expiresAfter(1h);
  std::optional<error_code> keptOutcome, droppedOutcome;
  run([&]() -> awaitable<void> {
    auto [ec] = co_await kept.asyncWait(boost::asio::as_tuple(boost::asio::use_awaitable));
    keptOutcome = ec;
  });
  run([&]() -> awaitable<void> {
    auto [ec] = co_await dropped->asyncWait(boost::asio::as_tuple(boost::asio::use_awaitable));
    droppedOutcome = ec;
  });
  driver.runUntilIdle();
  kept.invalidate();
  dropped.reset();
  driver.runUntilIdle();
  EXPECT_EQ(keptOutcome, boost::asio::error::operation_aborted);
  EXPECT_EQ(droppedOutcome, boost::asio::error::operation_aborted);
  EXPECT_LT(elapsedSeconds(), 1.0);
}

TEST_F(TimerTest, CancellingTheWaiterAbortsItsWait) {
  runtime::Timer timer(main());
  timer.expiresAfter(1h);
  std::optional<std::exception_ptr> outcome;
  auto task = run(
      [&]() -> awaitable<void> { co_await timer.asyncWait(boost::asio::use_awaitable); }, &outcome);
  driver.runUntilIdle();
  task.cancel();
  driver.runUntilIdle();
  ASSERT_TRUE(outcome && *outcome);
  EXPECT_LT(elapsedSeconds(), 1.0);
}

}  // namespace
}  // namespace zem
