#pragma once

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <chrono>
#include <exception>
#include <optional>
#include <type_traits>

#include "platform/sim/VirtualClock.h"
#include "platform/sim/VirtualTimeDriver.h"
#include "runtime/Runtime.h"
#include "runtime/Task.h"

namespace zem::test {

// A single-threaded runtime on virtual time: the base of every test that waits.
class VirtualTimeTest : public ::testing::Test {
 protected:
  VirtualTimeTest()
      : runtime(runtime::Runtime::Mode::manual), driver(runtime.mainContext(), clock) {}

  boost::asio::any_io_executor main() { return runtime.main(); }

  // Spawns `body` on the main executor and records how it ended.
  template <typename T>
  runtime::Task<T> spawn(boost::asio::awaitable<T> body,
                         std::optional<std::exception_ptr>* outcome = nullptr) {
    auto task = runtime::Task<T>::spawn(main(), std::move(body));
    if (outcome) {
      if constexpr (std::is_void_v<T>) {
        task.whenDone(main(), [outcome](std::exception_ptr e) { *outcome = e; });
      } else {
        task.whenDone(main(), [outcome](std::exception_ptr e, T) { *outcome = e; });
      }
    }
    return task;
  }

  // Spawns the coroutine lambda `f`, kept alive until its coroutine ends (a coroutine lambda's
  // captures live in the closure, not in the coroutine frame).
  template <typename F>
  runtime::Task<> run(F f, std::optional<std::exception_ptr>* outcome = nullptr) {
    return spawn(invoke(std::make_shared<F>(std::move(f))), outcome);
  }

  // Runs ready work in real time until `done()` holds, for at most `limit`; returns whether it
  // held. For real I/O, which the driver would wait out as a whole without moving the clock.
  template <typename P>
  bool spinUntil(P done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      if (runtime.mainContext().stopped()) runtime.mainContext().restart();
      runtime.mainContext().run_one_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // Seconds of virtual time elapsed since the test began.
  double elapsedSeconds() const {
    return std::chrono::duration<double>(clock.steadyNow() - start).count();
  }

  template <typename F>
  static boost::asio::awaitable<void> invoke(std::shared_ptr<F> f) {
    co_await (*f)();
  }

  platform::sim::VirtualClock clock;
  runtime::Runtime runtime;
  platform::sim::VirtualTimeDriver driver;
  zem::Clock::SteadyPoint start = clock.steadyNow();
};

}  // namespace zem::test
