#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/basic_waitable_timer.hpp>

#include "runtime/SdkClock.h"

namespace zem::runtime {

// A one-shot timer on the SDK clock. Every deadline is announced to the clock, so that virtual
// time can jump straight to it. Not thread-safe: use it from its executor only.
class Timer {
 public:
  using Clock = SdkClock;
  using Duration = SdkClock::duration;

  explicit Timer(boost::asio::any_io_executor executor) : timer_(std::move(executor)) {}

  void expiresAfter(Duration d) { expiresAt(SdkClock::now() + d); }
  void expiresAt(SdkClock::time_point deadline) {
    timer_.expires_at(deadline);
    SdkClock::noteDeadline(deadline);
  }
  SdkClock::time_point expiry() const { return timer_.expiry(); }

  // Waits for the deadline; the handler receives operation_aborted when cancelled.
  template <typename Token>
  auto asyncWait(Token&& token) {
    return timer_.async_wait(std::forward<Token>(token));
  }

  // Cancels a pending wait.
  void cancel() { timer_.cancel(); }

 private:
  boost::asio::basic_waitable_timer<SdkClock> timer_;
};

// Suspends the calling coroutine for `d` of SDK time.
// Throws CancellationError when the task is cancelled meanwhile.
boost::asio::awaitable<void> sleepFor(SdkClock::duration d);

}  // namespace zem::runtime
