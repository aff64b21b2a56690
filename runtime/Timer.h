#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/error.hpp>
#include <cstdint>
#include <memory>

#include "runtime/SdkClock.h"

namespace zem::runtime {

// A one-shot timer on the SDK clock that can be invalidated. Every deadline is announced to the
// clock, so that virtual time can jump straight to it.
//
// Unlike a bare Asio timer, invalidating or re-arming it stops a wait even when its deadline has
// passed and its handler is already queued: that handler receives operation_aborted instead of
// success, so the work it guards never runs late. Not thread-safe: use it from its executor only;
// handlers may run on their own executors.
class Timer {
 public:
  using Clock = SdkClock;
  using Duration = SdkClock::duration;

  explicit Timer(boost::asio::any_io_executor executor) : timer_(std::move(executor)) {}
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  // Invalidates the timer.
  ~Timer() { invalidate(); }

  void expiresAfter(Duration d) { expiresAt(SdkClock::now() + d); }
  // Sets the deadline for the next wait; a wait started before completes with operation_aborted.
  void expiresAt(SdkClock::time_point deadline) {
    ++*generation_;
    timer_.expires_at(deadline);
    SdkClock::noteDeadline(deadline);
  }
  SdkClock::time_point expiry() const { return timer_.expiry(); }

  // Waits for the deadline. The handler receives success at the deadline, or operation_aborted
  // when the timer is invalidated or re-armed first, or when the waiter is cancelled.
  template <typename Token>
  auto asyncWait(Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code)>(
        Wait{timer_, generation_, *generation_}, token, timer_);
  }

  // Ends every wait started so far with operation_aborted, including one whose deadline has
  // passed and whose handler has not run yet. The timer can be armed again afterwards.
  void invalidate() {
    ++*generation_;
    timer_.cancel();
  }

 private:
  using Generation = std::atomic<std::uint64_t>;

  // One wait: it belongs to the arming it started under and succeeds only if that still holds.
  struct Wait {
    boost::asio::basic_waitable_timer<SdkClock>& timer;
    std::shared_ptr<Generation> generation;
    std::uint64_t armed;
    bool started = false;

    template <typename Self>
    void operator()(Self& self, boost::system::error_code ec = {}) {
      if (!started) {
        started = true;
        timer.async_wait(std::move(self));
        return;
      }
      if (!ec && *generation != armed) ec = boost::asio::error::operation_aborted;
      self.complete(ec);
    }
  };

  boost::asio::basic_waitable_timer<SdkClock> timer_;
  // Shared with the waits, which may complete after the timer is gone.
  std::shared_ptr<Generation> generation_ = std::make_shared<Generation>(0);
};

// Suspends the calling coroutine for `d` of SDK time.
// Throws CancellationError when the task is cancelled meanwhile.
boost::asio::awaitable<void> sleepFor(SdkClock::duration d);

}  // namespace zem::runtime
