/*
 * Tests Task, a shared handle to a spawned coroutine whose outcome can be awaited, turned into a
 * std::future with a callback, or cancelled. result() may be awaited before or after the body
 * ends, and it rethrows the body's error. Cancelling one waiter leaves the task running, while
 * cancelling the task fails all its waiters. Copies of a handle refer to one task.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>

#include "runtime/Task.h"
#include "runtime/Timer.h"
#include "runtime/ZemError.h"
#include "support/Errors.h"
#include "support/VirtualTime.h"

namespace zem {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using runtime::Task;
using test::holds;

class TaskTest : public test::VirtualTimeTest {};

awaitable<int> answerAfter(std::chrono::milliseconds d, int value) {
  co_await runtime::sleepFor(d);
  co_return value;
}

awaitable<int> failAfter(std::chrono::milliseconds d) {
  co_await runtime::sleepFor(d);
  throw std::runtime_error("device error");
}

TEST_F(TaskTest, ResultIsAwaitedBeforeAndAfterTheTaskEnds) {
  auto task = Task<int>::spawn(main(), answerAfter(100ms, 7));
  std::optional<int> early, late;
  // Awaited before the end: the waiter stays suspended until 100 ms, then receives 7.
  run([&]() -> awaitable<void> { early = co_await task.result(); });
  driver.advance(50ms);
  EXPECT_FALSE(early);
  driver.advance(50ms);
  EXPECT_EQ(early, 7);
  EXPECT_TRUE(task.isFinished());
  // Awaited after the end: the waiter receives the stored value.
  run([&]() -> awaitable<void> { late = co_await task.result(); });
  driver.runUntilIdle();
  EXPECT_EQ(late, 7);
}

TEST_F(TaskTest, ResultRethrowsTheBodysError) {
  auto task = Task<int>::spawn(main(), failAfter(10ms));
  std::optional<std::exception_ptr> outcome;
  spawn(task.result(), &outcome);
  driver.advance(10ms);
  ASSERT_TRUE(holds<std::runtime_error>(outcome));
  EXPECT_EQ(describe(*outcome), "device error");
}

TEST_F(TaskTest, CancellingAWaiterEndsTheWaitButNotTheTask) {
  auto task = Task<int>::spawn(main(), answerAfter(100ms, 7));
  std::optional<std::exception_ptr> waiter;
  auto waiting = spawn(task.result(), &waiter);
  driver.advance(10ms);
  // Only the waiting coroutine is cancelled; the task keeps its 100 ms timer and finishes
  // uncancelled.
  waiting.cancel();
  driver.runUntilIdle();
  EXPECT_TRUE(holds<CancellationError>(waiter));
  EXPECT_FALSE(task.isFinished());
  driver.advance(90ms);
  EXPECT_TRUE(task.isFinished());
  EXPECT_FALSE(task.isCancelled());
}

TEST_F(TaskTest, CancellingTheTaskFailsItsWaitsWithCancellation) {
  auto task = Task<int>::spawn(main(), answerAfter(100ms, 7));
  std::optional<std::exception_ptr> waiter;
  spawn(task.result(), &waiter);
  driver.advance(10ms);
  // Cancelling the task marks it both cancelled and finished, and its waiter sees
  // CancellationError.
  task.cancel();
  driver.runUntilIdle();
  EXPECT_TRUE(task.isCancelled());
  EXPECT_TRUE(task.isFinished());
  EXPECT_TRUE(holds<CancellationError>(waiter));
}

// The facade's form: a future for the host, and a callback on another executor (the main one),
// which runs after the future became ready.
TEST_F(TaskTest, FutureAndCallbackCarryTheOutcome) {
  // A separate io_context that only this test polls, so when the callback runs on it can be
  // observed.
  boost::asio::io_context other;
  auto task = Task<int>::spawn(main(), answerAfter(100ms, 7));
  std::optional<int> called;
  bool futureReadyInCallback = false;
  std::future<int> future;
  // future is declared first so the callback can query it. The callback records whether the future
  // was already ready when the callback ran.
  future = task.future(
      [&](std::exception_ptr e, int value) {
        EXPECT_EQ(e, nullptr);
        futureReadyInCallback = future.wait_for(0s) == std::future_status::ready;
        called = value;
      },
      other.get_executor());
  driver.advance(100ms);
  EXPECT_EQ(future.wait_for(0s), std::future_status::ready);
  // The callback was posted to `other`, which has not been polled yet.
  EXPECT_FALSE(called) << "the callback runs on its own executor";
  other.poll();
  EXPECT_EQ(called, 7);
  EXPECT_TRUE(futureReadyInCallback);
  EXPECT_EQ(future.get(), 7);
}

TEST_F(TaskTest, FutureCarriesTheBodysErrorAndTheCallbackGetsIt) {
  auto task = Task<int>::spawn(main(), failAfter(10ms));
  std::optional<std::exception_ptr> called;
  // No executor is given here, and the callback has already run by the time driver.advance
  // returns.
  auto future = task.future([&](std::exception_ptr e, int) { called = e; });
  driver.advance(10ms);
  EXPECT_TRUE(holds<std::runtime_error>(called));
  EXPECT_THROW(future.get(), std::runtime_error);
}

TEST_F(TaskTest, AFutureAskedForAfterTheEndIsReadyAtOnce) {
  // Task<> is the form with no value; its future's get() returns nothing.
  auto task = Task<>::spawn(main(), runtime::sleepFor(5ms));
  driver.advance(5ms);
  ASSERT_TRUE(task.isFinished());
  // Asked for after the body ended; it becomes ready after draining, with no further time passing.
  auto future = task.future();
  driver.runUntilIdle();
  EXPECT_EQ(future.wait_for(0s), std::future_status::ready);
  EXPECT_NO_THROW(future.get());
}

TEST_F(TaskTest, CopiesShareOneTask) {
  auto task = Task<>::spawn(main(), runtime::sleepFor(5ms));
  auto copy = task;
  // sameTask compares identity: a copy matches, and a separately spawned task does not.
  EXPECT_TRUE(copy.sameTask(task));
  EXPECT_FALSE(Task<>::spawn(main(), runtime::sleepFor(5ms)).sameTask(task));
  // Cancelling through the copy is seen through the original.
  copy.cancel();
  driver.runUntilIdle();
  EXPECT_TRUE(task.isCancelled());
}

}  // namespace
}  // namespace zem
