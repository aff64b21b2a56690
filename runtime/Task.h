#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/ParkedCompletions.h"

namespace zem::runtime {

namespace detail {
template <typename T>
struct TaskCallback {
  using type = std::function<void(std::exception_ptr, T)>;
};
template <>
struct TaskCallback<void> {
  using type = std::function<void(std::exception_ptr)>;
};
}  // namespace detail

// A spawned coroutine and its result: cancel it, ask whether it was cancelled or has finished,
// await its result, or have the result delivered as a std::future plus an optional callback.
// Copies share one task. Cancellation is terminal and is delivered on the task's executor, so a
// handle may be cancelled and read from any thread.
//
// REQUIRES: T is void, or default-constructible and copyable (every consumer gets a copy).
template <typename T = void>
class Task {
 public:
  // Receives the task's outcome: its error (nullptr on success) and, for a value task, its value
  // (default-constructed when it failed), as Asio's co_spawn completes.
  using Callback = typename detail::TaskCallback<T>::type;

  Task() = default;

  // Starts `body` on `executor`. Inside the body a cancelled task does not throw by itself at the
  // next suspension: it sees the cancellation as the errors of what it waits for, and through
  // `isCancelled()`. REQUIRES: `executor` is serial (the main executor or a strand), since the
  // cancellation is emitted there.
  static Task spawn(boost::asio::any_io_executor executor, boost::asio::awaitable<T> body) {
    auto state = std::make_shared<State>(executor);
    auto slot = state->signal.slot();
    if constexpr (std::is_void_v<T>) {
      boost::asio::co_spawn(executor, run(std::move(body)),
                            boost::asio::bind_cancellation_slot(
                                slot, [state](std::exception_ptr error) { state->end(error); }));
    } else {
      boost::asio::co_spawn(
          executor, run(std::move(body)),
          boost::asio::bind_cancellation_slot(slot, [state](std::exception_ptr error, T value) {
            state->end(error, std::move(value));
          }));
    }
    return Task(state);
  }

  // Requests terminal cancellation. Idempotent; a finished task ignores it.
  void cancel() const {
    if (!state_ || state_->cancelled.exchange(true)) return;
    // The signal is not thread-safe: emit it where the coroutine runs.
    boost::asio::dispatch(state_->executor, [state = state_] {
      if (!state->finished) state->signal.emit(boost::asio::cancellation_type::terminal);
    });
  }

  bool isCancelled() const { return state_ && state_->cancelled; }
  bool isFinished() const { return state_ && state_->finished; }
  explicit operator bool() const { return state_ != nullptr; }
  // Whether both handles stand for the same task.
  bool sameTask(const Task& other) const { return state_ == other.state_; }

  // Waits for the task's end and returns its value or rethrows its error. Cancelling the waiting
  // coroutine ends only the wait (CancellationError), not the task.
  boost::asio::awaitable<T> result() const {
    auto s = state_;
    const std::uint64_t id = s->nextWaiter++;
    // Named, not a temporary inside co_await: g++ 12 destroys such temporaries twice.
    auto settleIfEnded = [s, id] { s->settle(id); };
    co_return co_await s->waiters.wait(id, boost::asio::use_awaitable, std::move(settleIfEnded));
  }

  // Runs `callback` with the task's outcome on `executor` once the task has ended (posted, also
  // when it has ended already).
  void whenDone(boost::asio::any_io_executor executor, Callback callback) const {
    boost::asio::dispatch(state_->executor, [s = state_, executor = std::move(executor),
                                             callback = std::move(callback)]() mutable {
      s->listeners.push_back({std::move(executor), std::move(callback)});
      if (s->outcome) s->notify();
    });
  }

  // Returns a future of the task's outcome, made ready on the task's executor. `callback`, when
  // given, receives the outcome afterwards on `callbackExecutor` (the task's own when empty).
  std::future<T> future(Callback callback = {},
                        boost::asio::any_io_executor callbackExecutor = {}) const {
    auto promise = std::make_shared<std::promise<T>>();
    auto result = promise->get_future();
    if (!callbackExecutor) callbackExecutor = state_->executor;
    if constexpr (std::is_void_v<T>) {
      whenDone(state_->executor,
               [promise, callback = std::move(callback), callbackExecutor](std::exception_ptr e) {
                 if (e) {
                   promise->set_exception(e);
                 } else {
                   promise->set_value();
                 }
                 if (callback) boost::asio::post(callbackExecutor, [callback, e] { callback(e); });
               });
    } else {
      whenDone(state_->executor, [promise, callback = std::move(callback), callbackExecutor](
                                     std::exception_ptr e, T value) {
        if (e) {
          promise->set_exception(e);
        } else {
          promise->set_value(value);
        }
        if (callback) {
          boost::asio::post(callbackExecutor,
                            [callback, e, value = std::move(value)] { callback(e, value); });
        }
      });
    }
    return result;
  }

 private:
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  struct Outcome {
    std::exception_ptr error;
    Value value;
  };
  using Waiters = std::conditional_t<std::is_void_v<T>, ParkedCompletions<std::uint64_t>,
                                     ParkedCompletions<std::uint64_t, T>>;

  // Shared by the handles, the coroutine's completion and the waiters; everything but the
  // flags is touched on the task's executor only.
  struct State {
    explicit State(boost::asio::any_io_executor ex) : executor(ex), waiters(ex) {}

    // `value` is the task's value for a value task, nothing for a void one.
    template <typename... V>
    void end(std::exception_ptr error, V&&... value) {
      finished = true;
      outcome.emplace(Outcome{error, Value(std::forward<V>(value)...)});
      if (error) {
        waiters.failAll(error);
      } else if constexpr (std::is_void_v<T>) {
        waiters.resumeAll();
      } else {
        waiters.resumeAll(outcome->value);
      }
      notify();
    }

    // Completes the waiter `id` if the task has ended.
    void settle(std::uint64_t id) {
      if (!outcome) return;
      if (outcome->error) {
        waiters.fail(id, outcome->error);
      } else if constexpr (std::is_void_v<T>) {
        waiters.resume(id);
      } else {
        waiters.resume(id, outcome->value);
      }
    }

    void notify() {
      for (auto& [ex, callback] : std::exchange(listeners, {})) {
        if constexpr (std::is_void_v<T>) {
          boost::asio::post(ex, [cb = std::move(callback), e = outcome->error] { cb(e); });
        } else {
          boost::asio::post(ex, [cb = std::move(callback), e = outcome->error,
                                 v = outcome->value]() mutable { cb(e, std::move(v)); });
        }
      }
    }

    boost::asio::any_io_executor executor;
    boost::asio::cancellation_signal signal;
    std::atomic<bool> cancelled{false};
    std::atomic<bool> finished{false};
    std::atomic<std::uint64_t> nextWaiter{0};
    std::optional<Outcome> outcome;
    Waiters waiters;
    std::vector<std::pair<boost::asio::any_io_executor, Callback>> listeners;
  };

  explicit Task(std::shared_ptr<State> state) : state_(std::move(state)) {}

  static boost::asio::awaitable<T> run(boost::asio::awaitable<T> body) {
    co_await boost::asio::this_coro::throw_if_cancelled(false);
    co_return co_await std::move(body);
  }

  std::shared_ptr<State> state_;
};

// Returns whether the calling coroutine's task has been cancelled.
boost::asio::awaitable<bool> isCancelled();

}  // namespace zem::runtime
