/*
 * Checks AsyncMutex on virtual time. Waiters are served one per release in arrival order. A waiter
 * cancelled while queued leaves the queue, while cancelling one already served changes nothing. An
 * already-cancelled task gets a free mutex but fails on a held one. withLock releases the mutex
 * when its body throws and returns the body's value. A last test runs real threads on two
 * executors and counts the bodies that are inside at once.
 */
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/Timer.h"
#include "runtime/ZemError.h"
#include "support/VirtualTime.h"
#include "zemSdk/infra/AsyncMutex.h"

namespace zem {
namespace {

using boost::asio::awaitable;

class AsyncMutexTest : public test::VirtualTimeTest {
 protected:
  // Spawns a task that acquires the mutex and records "<name>" once it holds it.
  runtime::Task<> acquirer(const std::string& name,
                           std::optional<std::exception_ptr>* outcome = nullptr) {
    // `run` spawns the coroutine; when `outcome` is given it receives the task's exception_ptr,
    // which is null on success. The acquirer never releases, so each test releases the mutex
    // explicitly.
    return run(
        [this, name]() -> awaitable<void> {
          co_await mutex.acquire();
          order.push_back(name);
        },
        outcome);
  }

  AsyncMutex mutex{main()};
  std::vector<std::string> order;
};

// The holder takes the free mutex; a, b and c queue behind it, and each release hands the mutex to
// exactly one of them.
TEST_F(AsyncMutexTest, WaitersAreServedInArrivalOrderOnePerRelease) {
  acquirer("holder");
  driver.runUntilIdle();
  acquirer("a");
  acquirer("b");
  acquirer("c");
  driver.runUntilIdle();
  EXPECT_EQ(order, (std::vector<std::string>{"holder"}));
  for (auto expected : {"a", "b", "c"}) {
    mutex.release();
    driver.runUntilIdle();
    EXPECT_EQ(order.back(), expected);
  }
  EXPECT_EQ(order.size(), 4u);
}

// A release with an empty queue leaves the mutex free, so "second" acquires it at once.
TEST_F(AsyncMutexTest, ReleaseWithoutWaitersUnlocks) {
  acquirer("first");
  driver.runUntilIdle();
  mutex.release();
  acquirer("second");
  driver.runUntilIdle();
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
}

// "second" is cancelled while queued, so it ends with CancellationError. The two releases then
// serve "first" and then "third", skipping "second".
TEST_F(AsyncMutexTest, CancelledWaiterLeavesTheQueueAndTheNextIsServed) {
  acquirer("holder");
  driver.runUntilIdle();
  std::optional<std::exception_ptr> second;
  acquirer("first");
  auto task = acquirer("second", &second);
  acquirer("third");
  driver.runUntilIdle();
  task.cancel();
  driver.runUntilIdle();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(describe(*second), "CancellationError()");
  mutex.release();
  driver.runUntilIdle();
  mutex.release();
  driver.runUntilIdle();
  EXPECT_EQ(order, (std::vector<std::string>{"holder", "first", "third"}));
}

// "waiter" already holds the mutex when cancelled, so it keeps it and "late" waits for the next
// release.
TEST_F(AsyncMutexTest, CancellingAServedWaiterChangesNothing) {
  acquirer("holder");
  driver.runUntilIdle();
  auto task = acquirer("waiter");
  driver.runUntilIdle();
  mutex.release();
  driver.runUntilIdle();
  task.cancel();
  driver.runUntilIdle();
  acquirer("late");
  driver.runUntilIdle();
  EXPECT_EQ(order, (std::vector<std::string>{"holder", "waiter"}));
  mutex.release();
  driver.runUntilIdle();
  EXPECT_EQ(order.back(), "late");
}

// "free" keeps the mutex, so "held" meets a held mutex and fails at once without queuing; after
// one release, "next" is the one served.
TEST_F(AsyncMutexTest, AlreadyCancelledTaskGetsAFreeMutexButFailsOnAHeldOne) {
  // Each task is cancelled during a sleep, swallows that, and only then tries to acquire.
  auto cancelledAcquirer = [this](const std::string& name,
                                  std::optional<std::exception_ptr>* outcome) {
    auto task = run(
        [this, name]() -> awaitable<void> {
          try {
            co_await runtime::sleepFor(std::chrono::seconds(1));
          } catch (const CancellationError&) {
          }
          co_await mutex.acquire();
          order.push_back(name);
        },
        outcome);
    driver.runUntilIdle();
    task.cancel();
    driver.runUntilIdle();
  };
  std::optional<std::exception_ptr> onFree, onHeld;
  cancelledAcquirer("free", &onFree);
  EXPECT_EQ(order, (std::vector<std::string>{"free"}));
  // A null exception_ptr means the task finished without an error.
  EXPECT_EQ(*onFree, nullptr);

  cancelledAcquirer("held", &onHeld);
  ASSERT_TRUE(onHeld.has_value());
  EXPECT_EQ(describe(*onHeld), "CancellationError()");
  mutex.release();
  acquirer("next");
  driver.runUntilIdle();
  EXPECT_EQ(order, (std::vector<std::string>{"free", "next"}));
}

TEST_F(AsyncMutexTest, WithLockReleasesWhenTheBodyThrowsAndRethrows) {
  std::optional<std::exception_ptr> outcome;
  run(
      [this]() -> awaitable<void> {
        co_await mutex.withLock(
            []() -> awaitable<void> { throw std::runtime_error("body failed"); });
      },
      &outcome);
  driver.runUntilIdle();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(describe(*outcome), "body failed");
  // "after" acquiring at once shows the throw in the body released the mutex.
  acquirer("after");
  driver.runUntilIdle();
  EXPECT_EQ(order, (std::vector<std::string>{"after"}));
}

TEST_F(AsyncMutexTest, WithLockReturnsTheBodysValueAndSerializesBodies) {
  std::vector<int> results;
  for (int i = 0; i < 3; ++i) {
    run([this, i, &results]() -> awaitable<void> {
      int r = co_await mutex.withLock([this, i]() -> awaitable<int> {
        order.push_back("enter " + std::to_string(i));
        co_await runtime::sleepFor(std::chrono::seconds(1));
        order.push_back("leave " + std::to_string(i));
        co_return i * 10;
      });
      results.push_back(r);
    });
  }
  // Three one-second bodies run one after another, so five virtual seconds finish all of them.
  // Entries and exits never interleave, and the results keep spawn order.
  driver.advance(std::chrono::seconds(5));
  EXPECT_EQ(results, (std::vector<int>{0, 10, 20}));
  EXPECT_EQ(order, (std::vector<std::string>{"enter 0", "leave 0", "enter 1", "leave 1", "enter 2",
                                             "leave 2"}));
}

}  // namespace
}  // namespace zem

namespace zem {
namespace {

// Real threads: tasks on the main executor and on the background pool contend for one mutex.
TEST(AsyncMutexThreadsTest, BodiesNeverOverlapAcrossExecutors) {
  runtime::Runtime rt(runtime::Runtime::Mode::ownThreads, 2);
  // Two threads share one mutex that is bound to the background executor, while the tasks
  // alternate between main (odd t) and background (even t).
  AsyncMutex mutex(rt.background());
  constexpr int kTasks = 8, kRounds = 50;
  // These plain ints are touched only inside withLock bodies; a maxInside of 1 shows that no two
  // bodies ran at once.
  int inside = 0, maxInside = 0, total = 0;
  std::atomic<int> finished{0};
  std::promise<void> allDone;
  for (int t = 0; t < kTasks; ++t) {
    auto ex = t % 2 ? rt.main() : rt.background();
    boost::asio::co_spawn(
        ex,
        [](AsyncMutex& m, int& in, int& maxIn, int& sum) -> awaitable<void> {
          for (int r = 0; r < kRounds; ++r) {
            co_await m.withLock([&]() -> awaitable<void> {
              maxIn = std::max(maxIn, ++in);
              ++sum;
              --in;
              co_return;
            });
          }
        }(mutex, inside, maxInside, total),
        [&](std::exception_ptr) {
          // The handler counts every task, whether or not it failed; the last one fulfils the
          // promise that the test thread waits on.
          if (++finished == kTasks) allDone.set_value();
        });
  }
  allDone.get_future().wait();
  EXPECT_EQ(total, kTasks * kRounds);
  EXPECT_EQ(maxInside, 1);
}

}  // namespace
}  // namespace zem
