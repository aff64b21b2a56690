/*
 * Sleeps the calling coroutine for a span of SDK time on a timer local to the call.
 */
#include "runtime/Timer.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/ZemError.h"

namespace zem::runtime {

boost::asio::awaitable<void> sleepFor(SdkClock::duration d) {
  Timer timer(co_await boost::asio::this_coro::executor);
  timer.expiresAfter(d);
  auto [ec] = co_await timer.asyncWait(boost::asio::as_tuple(boost::asio::use_awaitable));
  // Any wait error, operation_aborted included, surfaces as CancellationError.
  if (ec) throw CancellationError();
}

}  // namespace zem::runtime
