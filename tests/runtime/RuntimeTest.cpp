/*
 * Tests the runtime's building blocks on virtual time: ParkedCompletions waits, sleepFor,
 * withTimeout and the textual form of errors. The fixture's run and spawn start coroutines on
 * main() and can record their outcome as an exception_ptr. driver.runUntilIdle drains ready work,
 * and driver.advance moves the clock. Elapsed times are therefore checked with exact equality.
 */
#include <gtest/gtest.h>

#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "runtime/ParkedCompletions.h"
#include "runtime/Timer.h"
#include "runtime/WithTimeout.h"
#include "runtime/ZemError.h"
#include "support/Errors.h"
#include "support/VirtualTime.h"

namespace zem {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using runtime::ParkedCompletions;
using test::holds;

class RuntimeTest : public test::VirtualTimeTest {};

TEST_F(RuntimeTest, ParkedWaitIsResumedWithItsValue) {
  ParkedCompletions<std::string, int> parked(main());
  std::optional<int> got;
  run([&]() -> awaitable<void> { got = co_await parked.wait("rx"); });
  driver.runUntilIdle();
  ASSERT_TRUE(parked.contains("rx"));
  EXPECT_TRUE(parked.resume("rx", 42));
  // The first resume consumed the entry, so a second resume for the same key finds nothing and
  // returns false.
  EXPECT_FALSE(parked.resume("rx", 43));
  driver.runUntilIdle();
  EXPECT_EQ(got, 42);
  // Resuming also removes the entry.
  EXPECT_EQ(parked.size(), 0u);
}

TEST_F(RuntimeTest, CancellingAParkedWaitFailsItOnceAndDropsALateValue) {
  ParkedCompletions<std::string, int> parked(main());
  int completions = 0;
  std::optional<std::exception_ptr> outcome;
  auto task = run(
      [&]() -> awaitable<void> {
        try {
          co_await parked.wait("rx");
        } catch (...) {
          ++completions;
          throw;
        }
        ++completions;
      },
      &outcome);
  driver.runUntilIdle();
  // Cancelling twice must still fail the wait only once; completions counts every exit from the
  // await, normal or by exception.
  task.cancel();
  task.cancel();
  driver.runUntilIdle();
  EXPECT_TRUE(holds<CancellationError>(outcome));
  EXPECT_EQ(completions, 1);
  // Cancellation already removed the entry, so a late value is dropped and never reaches the
  // coroutine.
  EXPECT_FALSE(parked.resume("rx", 7));
  driver.runUntilIdle();
  EXPECT_EQ(completions, 1);
  EXPECT_TRUE(task.isCancelled());
  EXPECT_TRUE(task.isFinished());
}

TEST_F(RuntimeTest, FailAllFailsEveryWaiterWithTheGivenError) {
  // With one template argument, wait yields no value and resume takes only the key, as at the
  // resume(1) call further down.
  ParkedCompletions<int> parked(main());
  std::optional<std::exception_ptr> a, b;
  spawn(parked.wait(1), &a);
  spawn(parked.wait(2), &b);
  driver.runUntilIdle();
  parked.failAll(std::make_exception_ptr(CancellationError()));
  driver.runUntilIdle();
  EXPECT_TRUE(holds<CancellationError>(a));
  EXPECT_TRUE(holds<CancellationError>(b));
  EXPECT_EQ(parked.size(), 0u);
}

TEST_F(RuntimeTest, ParkingTwiceUnderOneKeyFailsTheEarlierWaiter) {
  ParkedCompletions<int> parked(main());
  std::optional<std::exception_ptr> first, second;
  spawn(parked.wait(1), &first);
  driver.runUntilIdle();
  spawn(parked.wait(1), &second);
  driver.runUntilIdle();
  // The second wait on key 1 displaced the first, which failed with CancellationError while the
  // second stays pending.
  EXPECT_TRUE(holds<CancellationError>(first));
  EXPECT_FALSE(second.has_value());
  parked.resume(1);
  driver.runUntilIdle();
  ASSERT_TRUE(second.has_value());
  // A recorded but null exception_ptr means the second wait finished without an error.
  EXPECT_EQ(*second, nullptr);
}

TEST_F(RuntimeTest, TimerFiresAtItsDeadlineAndNotBefore) {
  bool fired = false;
  run([&]() -> awaitable<void> {
    co_await runtime::sleepFor(300s);
    fired = true;
  });
  // 299 s plus 999 ms is still 1 ms short of 300 s. Only the last millisecond fires the timer, so
  // it fires neither early nor late.
  driver.advance(299s);
  EXPECT_FALSE(fired);
  driver.advance(999ms);
  EXPECT_FALSE(fired);
  driver.advance(1ms);
  EXPECT_TRUE(fired);
  EXPECT_DOUBLE_EQ(elapsedSeconds(), 300.0);
}

TEST_F(RuntimeTest, CancelledSleepThrowsCancellationError) {
  std::optional<std::exception_ptr> outcome;
  auto task = spawn(runtime::sleepFor(10s), &outcome);
  driver.advance(1s);
  task.cancel();
  driver.runUntilIdle();
  EXPECT_TRUE(holds<CancellationError>(outcome));
  // Cancellation ends the sleep at the 1 s mark instead of at its 10 s deadline.
  EXPECT_DOUBLE_EQ(elapsedSeconds(), 1.0);
}

// Bodies that answer or fail after a virtual delay, used to drive withTimeout below.
awaitable<int> answerAfter(std::chrono::milliseconds d, int value) {
  co_await runtime::sleepFor(d);
  co_return value;
}

awaitable<int> failAfter(std::chrono::milliseconds d) {
  co_await runtime::sleepFor(d);
  throw std::runtime_error("device error");
}

TEST_F(RuntimeTest, WithTimeoutReturnsTheValueInTime) {
  std::optional<int> got;
  run([&]() -> awaitable<void> {
    got = co_await runtime::withTimeout(3000ms, answerAfter(100ms, 5));
  });
  // The 100 ms answer arrives well inside the 3000 ms limit.
  driver.advance(10s);
  EXPECT_EQ(got, 5);
}

TEST_F(RuntimeTest, WithTimeoutReportsAnEarlyFailureAtOnceWithItsOwnError) {
  std::optional<std::exception_ptr> outcome;
  double failedAt = -1;
  run(
      [&]() -> awaitable<void> {
        try {
          co_await runtime::withTimeout(3000ms, failAfter(200ms));
        } catch (...) {
          failedAt = elapsedSeconds();
          throw;
        }
      },
      &outcome);
  driver.advance(10s);
  ASSERT_TRUE(holds<std::runtime_error>(outcome));
  EXPECT_EQ(describe(*outcome), "device error");
  // The body's own runtime_error arrives at 0.2 s; it is neither turned into a timeout nor delayed
  // to the deadline.
  EXPECT_DOUBLE_EQ(failedAt, 0.2);
}

TEST_F(RuntimeTest, WithTimeoutThrowsTimeoutAndCancelsTheOperation) {
  ParkedCompletions<int, int> parked(main());
  std::optional<std::exception_ptr> outcome;
  double failedAt = -1;
  run(
      [&]() -> awaitable<void> {
        try {
          // Nothing ever resumes key 9, so only the deadline can end this wait.
          co_await runtime::withTimeout(3000ms, parked.wait(9));
        } catch (...) {
          failedAt = elapsedSeconds();
          throw;
        }
      },
      &outcome);
  driver.advance(10s);
  EXPECT_TRUE(holds<TimeoutError>(outcome));
  EXPECT_DOUBLE_EQ(failedAt, 3.0);
  // Timing out cancels the inner wait, and that removes its parked entry.
  EXPECT_FALSE(parked.contains(9));
}

TEST_F(RuntimeTest, WithTimeoutOfACancelledTaskThrowsCancellationError) {
  std::optional<std::exception_ptr> outcome;
  // Cancelled at 1 s, before both the 2000 ms answer and the 3000 ms deadline; the outcome is
  // CancellationError, not TimeoutError.
  auto task = spawn(runtime::withTimeout(3000ms, answerAfter(2000ms, 1)), &outcome);
  driver.advance(1s);
  task.cancel();
  driver.runUntilIdle();
  EXPECT_TRUE(holds<CancellationError>(outcome));
}

TEST_F(RuntimeTest, CancellationErrorHasOneTextualForm) {
  EXPECT_EQ(describe(std::make_exception_ptr(CancellationError())), "CancellationError()");
  // describe writes a null exception_ptr as "nil".
  EXPECT_EQ(describe(nullptr), "nil");
}

}  // namespace
}  // namespace zem
