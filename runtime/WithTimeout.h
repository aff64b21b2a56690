#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/Timer.h"
#include "runtime/ZemError.h"

namespace zem::runtime {

// Races `operation` against a timer of `timeout` on the SDK clock. Returns the operation's value;
// rethrows its own error as soon as it fails; throws TimeoutError when the timer wins (the
// operation is then cancelled) and CancellationError when the calling task is cancelled.
template <typename T>
boost::asio::awaitable<T> withTimeout(SdkClock::duration timeout,
                                      boost::asio::awaitable<T> operation) {
  namespace asio = boost::asio;
  auto executor = co_await asio::this_coro::executor;
  Timer timer(executor);
  timer.expiresAfter(timeout);
  auto group = asio::experimental::make_parallel_group(
      asio::co_spawn(executor, std::move(operation), asio::deferred),
      timer.asyncWait(asio::deferred));
  if constexpr (std::is_void_v<T>) {
    auto [order, error, timerError] =
        co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    if (order[0] == 0) {
      if (error) std::rethrow_exception(error);
      co_return;
    }
    if (timerError == asio::error::operation_aborted) throw CancellationError();
    throw TimeoutError();
  } else {
    auto [order, error, value, timerError] =
        co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    if (order[0] == 0) {
      if (error) std::rethrow_exception(error);
      co_return std::move(value);
    }
    if (timerError == asio::error::operation_aborted) throw CancellationError();
    throw TimeoutError();
  }
}

}  // namespace zem::runtime
