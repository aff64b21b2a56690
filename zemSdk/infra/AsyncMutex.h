#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>
#include <cstdint>
#include <deque>
#include <type_traits>

#include "runtime/ParkedCompletions.h"

namespace zem {

// Mutual exclusion between coroutines without blocking a thread. Waiters are served strictly in
// the order they began to wait; release hands the mutex straight to the first waiter, so a later
// acquirer can never overtake it. A waiter whose task is cancelled leaves the queue and fails
// with CancellationError; the holder and the other waiters are unaffected. The mutex has no
// owner: any caller's release() releases it.
//
// All state lives on the mutex's own strand; acquire() and release() may be called from any
// executor.
class AsyncMutex {
 public:
  // Creates an unlocked mutex whose strand runs over `executor`.
  explicit AsyncMutex(boost::asio::any_io_executor executor);
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Returns once the caller holds the mutex. Throws CancellationError if the calling task is
  // cancelled while waiting (a task already cancelled still gets a free mutex).
  boost::asio::awaitable<void> acquire();

  // Gives the mutex to the first waiter, or unlocks it.
  void release();

  // Runs `body` (a callable returning an awaitable) while holding the mutex and releases it
  // whether the body returns or throws.
  template <typename Body>
  auto withLock(Body body) -> decltype(body()) {
    co_await acquire();
    using Result = typename decltype(body())::value_type;
    try {
      if constexpr (std::is_void_v<Result>) {
        co_await body();
        release();
      } else {
        Result result = co_await body();
        release();
        co_return result;
      }
    } catch (...) {
      release();
      throw;
    }
  }

 private:
  void releaseOnStrand();

  boost::asio::any_io_executor strand_;
  bool locked_ = false;
  runtime::ParkedCompletions<std::uint64_t> waiters_;
  std::deque<std::uint64_t> queue_;
  std::atomic<std::uint64_t> nextId_{0};
};

}  // namespace zem
