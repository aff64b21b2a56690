/*
 * Exercises ParkedCompletions, a keyed table of suspended waits, on the virtual-time fixture's
 * main executor. A wait is made either by a coroutine calling wait(key), or by park(key), which
 * registers the entry at once and returns a Pending handle to await later. The tests check three
 * things. Whoever resumes or fails a wait finishes before the waiter runs. An answer given before
 * the await is kept. Every way a Pending ends removes its entry, so a late resume returns false.
 */
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <string>
#include <vector>

#include "runtime/ParkedCompletions.h"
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

class ParkedCompletionsTest : public test::VirtualTimeTest {
 protected:
  // Runs `job` as a handler of the main executor, as a platform callback would run.
  template <typename F>
  void fromHandler(F job) {
    // Posting and then draining runs `job` as one handler on main(). The test can then see whether
    // anything it resumes runs inside it or only after it returns.
    boost::asio::post(main(), std::move(job));
    driver.runUntilIdle();
  }

  // Keyed by string with an int result, and bound to the fixture's main executor.
  ParkedCompletions<std::string, int> parked{main()};
  // Records what happened, in order; each case compares the whole sequence to prove the ordering.
  std::vector<std::string> events;
};

// Each way of ending a wait, run from inside a handler on the main executor: the waiter must not
// run before the handler has finished.
TEST_F(ParkedCompletionsTest, WaitersResumeAfterTheResumingHandlerHasFinished) {
  // One named way to end the wait under "rx". The waiter swallows any exception, so every ending,
  // whether a value or an error, logs the same event.
  struct Case {
    const char* name;
    std::function<void(ParkedCompletions<std::string, int>&)> end;
  };
  const std::vector<Case> cases = {
      {"resume", [](auto& p) { p.resume("rx", 7); }},
      {"fail", [](auto& p) { p.fail("rx", std::make_exception_ptr(TimeoutError())); }},
      {"cancel", [](auto& p) { p.cancel("rx"); }},
      {"failAll", [](auto& p) { p.failAll(std::make_exception_ptr(CancellationError())); }},
      {"resumeAll", [](auto& p) { p.resumeAll(7); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    // The coroutine parks under "rx" and logs only after its await returns or throws.
    run([&]() -> awaitable<void> {
      try {
        co_await parked.wait("rx");
      } catch (...) {
      }
      events.push_back("waiter resumed");
    });
    // Drained so the coroutine reaches its co_await and the entry exists before the handler runs.
    driver.runUntilIdle();
    ASSERT_TRUE(parked.contains("rx"));
    fromHandler([&] {
      c.end(parked);
      events.push_back("resumer finished");
    });
    // Had the waiter resumed inline inside c.end, "waiter resumed" would come first.
    EXPECT_EQ(events, (std::vector<std::string>{"resumer finished", "waiter resumed"}));
    // Every ending, including failAll and resumeAll, leaves the table empty.
    EXPECT_EQ(parked.size(), 0u);
  }
}

TEST_F(ParkedCompletionsTest, ParkedNowKeepsAValueThatArrivesBeforeTheWait) {
  std::optional<int> got;
  fromHandler([&] {
    // park registers the entry synchronously, before any task awaits it.
    auto pending = parked.park("rx");
    EXPECT_TRUE(parked.contains("rx"));
    // Whatever is started now may answer at once; the answer waits for the awaiting task.
    parked.resume("rx", 42);
    run([&, pending = std::move(pending)]() mutable -> awaitable<void> {
      got = co_await pending.wait();
    });
  });
  // fromHandler drained the executor, so the task has already run and received the 42 given before
  // its await.
  EXPECT_EQ(got, 42);
  EXPECT_EQ(parked.size(), 0u);
}

TEST_F(ParkedCompletionsTest, ParkedNowIsResumedWhileItIsAwaited) {
  std::optional<int> got;
  // Default-constructed empty, then filled in by park inside the handler; the coroutine below
  // awaits this same object.
  auto pending = std::make_shared<ParkedCompletions<std::string, int>::Pending>();
  fromHandler([&] { *pending = parked.park("rx"); });
  run([&]() -> awaitable<void> { got = co_await pending->wait(); });
  driver.runUntilIdle();
  // Nothing has resumed "rx" yet, so the await stays suspended.
  EXPECT_FALSE(got);
  fromHandler([&] { parked.resume("rx", 5); });
  EXPECT_EQ(got, 5);
}

// Three ways an awaited Pending can end. Each case returns the outcome that spawn recorded, and
// the loop checks the error type and that "rx" is gone.
TEST_F(ParkedCompletionsTest, ParkedNowEndsWithoutLeavingItsEntryBehind) {
  struct Case {
    const char* name;
    // Ends the parked completion; returns what the wait ended with.
    std::function<std::optional<std::exception_ptr>()> end;
    bool timesOut = false;
  };
  const std::vector<Case> cases = {
      {"cancelled through the handle",
       [this] {
         std::optional<std::exception_ptr> outcome;
         auto pending = std::make_shared<ParkedCompletions<std::string, int>::Pending>();
         fromHandler([&] { *pending = parked.park("rx"); });
         spawn(pending->wait(), &outcome);
         driver.runUntilIdle();
         // Cancelling through the handle, from inside a handler, must fail the awaiting task with
         // CancellationError.
         fromHandler([&] { pending->cancel(); });
         return outcome;
       }},
      {"the awaiting task cancelled",
       [this] {
         std::optional<std::exception_ptr> outcome;
         auto pending = std::make_shared<ParkedCompletions<std::string, int>::Pending>();
         fromHandler([&] { *pending = parked.park("rx"); });
         auto task = spawn(pending->wait(), &outcome);
         driver.runUntilIdle();
         // Here the awaiting task is cancelled rather than the handle, and the entry must still be
         // removed.
         task.cancel();
         driver.runUntilIdle();
         return outcome;
       }},
      {"timed out inside withTimeout",
       [this] {
         std::optional<std::exception_ptr> outcome;
         auto pending = std::make_shared<ParkedCompletions<std::string, int>::Pending>();
         fromHandler([&] { *pending = parked.park("rx"); });
         spawn(runtime::withTimeout(3000ms, pending->wait()), &outcome);
         // Three virtual seconds reach the 3000 ms deadline, so withTimeout throws TimeoutError
         // and must withdraw the parked wait.
         driver.advance(3s);
         return outcome;
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = c.end();
    // Drained again so the ending has fully settled before the checks.
    driver.runUntilIdle();
    if (c.timesOut) {
      EXPECT_TRUE(holds<TimeoutError>(outcome));
    } else {
      EXPECT_TRUE(holds<CancellationError>(outcome));
    }
    EXPECT_FALSE(parked.contains("rx"));
    // A late answer finds nothing.
    EXPECT_FALSE(parked.resume("rx", 1));
  }
}

TEST_F(ParkedCompletionsTest, DroppingAnUnawaitedParkedNowRemovesItsEntry) {
  // The handle is destroyed at the end of the handler without ever being awaited, and its entry
  // must go with it.
  fromHandler([&] { auto dropped = parked.park("rx"); });
  EXPECT_FALSE(parked.contains("rx"));
  EXPECT_FALSE(parked.resume("rx", 1));
}

// A plain wait under a key already held by a Pending displaces it. The earlier wait fails with
// CancellationError, and the new waiter receives the next resume.
TEST_F(ParkedCompletionsTest, ParkingAgainUnderTheKeyFailsTheEarlierParkedNow) {
  std::optional<std::exception_ptr> first;
  auto earlier = std::make_shared<ParkedCompletions<std::string, int>::Pending>();
  fromHandler([&] { *earlier = parked.park("rx"); });
  spawn(earlier->wait(), &first);
  std::optional<int> second;
  run([&]() -> awaitable<void> { second = co_await parked.wait("rx"); });
  driver.runUntilIdle();
  EXPECT_TRUE(holds<CancellationError>(first));
  fromHandler([&] { parked.resume("rx", 3); });
  EXPECT_EQ(second, 3);
}

}  // namespace
}  // namespace zem
