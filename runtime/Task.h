#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/this_coro.hpp>
#include <exception>
#include <functional>
#include <memory>

namespace zem::runtime {

// A handle on a spawned coroutine: cancel it, ask whether it was cancelled or has finished.
// Copies share one task. Cancellation is terminal and is delivered on the task's executor, so a
// handle may be cancelled from any thread.
class Task {
 public:
  using Completion = std::function<void(std::exception_ptr)>;

  Task() = default;

  // Starts `body` on `executor`. `done` (optional) runs on that executor when the body returns or
  // throws. Inside the body a cancelled task does not throw by itself at the next suspension: it
  // sees the cancellation as the errors of what it waits for, and through `isCancelled()`.
  template <typename T>
  static Task spawn(boost::asio::any_io_executor executor, boost::asio::awaitable<T> body,
                    Completion done = {}) {
    auto state = std::make_shared<State>(executor);
    boost::asio::co_spawn(
        executor, run(std::move(body)),
        boost::asio::bind_cancellation_slot(
            state->signal.slot(), [state, done = std::move(done)](std::exception_ptr error) {
              state->finished = true;
              if (done) done(error);
            }));
    return Task(state);
  }

  // Requests terminal cancellation. Idempotent; a finished task ignores it.
  void cancel() const;

  bool isCancelled() const { return state_ && state_->cancelled; }
  bool isFinished() const { return state_ && state_->finished; }
  explicit operator bool() const { return state_ != nullptr; }

 private:
  struct State {
    explicit State(boost::asio::any_io_executor ex) : executor(std::move(ex)) {}
    boost::asio::any_io_executor executor;
    boost::asio::cancellation_signal signal;
    std::atomic<bool> cancelled{false};
    std::atomic<bool> finished{false};
  };

  explicit Task(std::shared_ptr<State> state) : state_(std::move(state)) {}

  template <typename T>
  static boost::asio::awaitable<void> run(boost::asio::awaitable<T> body) {
    co_await boost::asio::this_coro::throw_if_cancelled(false);
    co_await std::move(body);
  }

  std::shared_ptr<State> state_;
};

// Returns whether the calling coroutine's task has been cancelled.
boost::asio::awaitable<bool> isCancelled();

}  // namespace zem::runtime
