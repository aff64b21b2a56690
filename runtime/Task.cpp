/*
 * Counts any cancellation type on the calling coroutine's cancellation state as cancelled.
 */
#include "runtime/Task.h"

namespace zem::runtime {

boost::asio::awaitable<bool> isCancelled() {
  auto state = co_await boost::asio::this_coro::cancellation_state;
  co_return state.cancelled() != boost::asio::cancellation_type::none;
}

}  // namespace zem::runtime
