#include "runtime/Task.h"

namespace zem::runtime {

void Task::cancel() const {
  if (!state_ || state_->cancelled.exchange(true)) return;
  // The signal is not thread-safe: emit it where the coroutine runs.
  boost::asio::dispatch(state_->executor, [state = state_] {
    if (!state->finished) state->signal.emit(boost::asio::cancellation_type::terminal);
  });
}

boost::asio::awaitable<bool> isCancelled() {
  auto state = co_await boost::asio::this_coro::cancellation_state;
  co_return state.cancelled() != boost::asio::cancellation_type::none;
}

}  // namespace zem::runtime
