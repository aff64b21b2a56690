#pragma once

#include <atomic>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

#include "runtime/ZemError.h"

namespace zem::runtime {

// One-shot completions parked under a key until a callback resumes them: the bridge from a
// callback-style platform interface to an awaitable operation.
//
// Every access to the parked entries happens on the owner executor (`wait` may be called from
// anywhere and hops there). `park`, `resume`, `fail`, `cancel`, `failAll` and `resumeAll` REQUIRE
// the owner executor.
//
// Completions never run inside the call that resumes or fails them: each is posted to the
// waiter's executor and runs once that executor is free. A resumer can therefore finish its own
// work (a stop that clears every map, say) before any waiter sees the outcome.
//
// The waiter's own cancellation fails its completion with CancellationError exactly once,
// scheduled on the owner executor; a resumption that arrives after that finds nothing and is
// dropped.
template <typename Key, typename... Values>
class ParkedCompletions {
  struct State;

 public:
  using Signature = void(std::exception_ptr, Values...);
  using Handler = boost::asio::any_completion_handler<Signature>;
  // Receives the key of a waiter whose cancellation arrived, and whether its completion was
  // still parked (and so has been failed) or had been completed already.
  using Hook = std::function<void(const Key&, bool wasParked)>;

  // A completion parked at once and awaited later: whatever resumes it meanwhile is kept until
  // `wait` takes it. Destroying the handle before it was resumed removes its entry. Use it on
  // the owner executor.
  class Pending {
   public:
    Pending() = default;
    Pending(Pending&&) noexcept = default;
    Pending& operator=(Pending&& other) noexcept {
      if (this != &other) {
        abandon();
        box_ = std::move(other.box_);
      }
      return *this;
    }
    ~Pending() { abandon(); }

    // Waits for the parked completion's outcome (at once, posted, when it has arrived already).
    // Cancelling the waiting task removes the entry and fails the wait with CancellationError.
    // REQUIRES: called at most once.
    template <typename Token = boost::asio::use_awaitable_t<>>
    auto wait(Token&& token = {}) {
      return boost::asio::async_initiate<Token, Signature>(
          [box = box_](auto handler) {
            Handler wrapped(std::move(handler));
            auto slot = boost::asio::get_associated_cancellation_slot(wrapped);
            if (slot.is_connected()) {
              slot.assign([box](boost::asio::cancellation_type) {
                boost::asio::post(box->owner, [box] { box->cancelEntry(); });
              });
            }
            boost::asio::post(box->owner, [box, h = std::move(wrapped)]() mutable {
              box->awaited(std::move(h));
            });
          },
          token);
    }

    // Removes the entry if it is still parked and fails a wait with CancellationError.
    // REQUIRES: the owner executor.
    void cancel() {
      if (box_) box_->cancelEntry();
    }

    explicit operator bool() const { return box_ != nullptr; }

   private:
    friend class ParkedCompletions;

    // The outcome of a parked entry, on its way to the one wait.
    struct Box {
      boost::asio::any_io_executor owner;
      std::weak_ptr<State> state;
      Key key;
      std::uint64_t id = 0;
      std::optional<std::tuple<std::exception_ptr, Values...>> outcome;
      std::optional<Handler> waiter;
      bool settled = false;  // the entry has left the map with an outcome

      void arrived(std::exception_ptr error, Values... values) {
        settled = true;
        outcome.emplace(std::move(error), std::move(values)...);
        deliver();
      }
      void awaited(Handler h) {
        waiter.emplace(std::move(h));
        deliver();
      }
      void deliver() {
        if (!outcome || !waiter) return;
        Handler h = std::move(*waiter);
        waiter.reset();
        std::apply([&](auto&&... args) { State::finish(owner, std::move(h), std::move(args)...); },
                   std::move(*outcome));
        outcome.reset();
      }
      void cancelEntry() {
        if (auto s = state.lock()) s->cancelEntry(key, id);
      }
    };

    explicit Pending(std::shared_ptr<Box> box) : box_(std::move(box)) {}

    void abandon() {
      if (!box_ || box_->settled) return;
      auto owner = box_->owner;
      boost::asio::post(owner, [box = std::move(box_)] { box->cancelEntry(); });
    }

    std::shared_ptr<Box> box_;
  };

  explicit ParkedCompletions(boost::asio::any_io_executor owner)
      : state_(std::make_shared<State>(std::move(owner))) {}
  ParkedCompletions(const ParkedCompletions&) = delete;
  ParkedCompletions& operator=(const ParkedCompletions&) = delete;

  // Parks a completion under `key`, then runs `started` on the owner executor (the place to
  // start whatever will resume it). A completion already parked under `key` is failed with
  // CancellationError first, so nothing is ever lost silently.
  // g++ 12 destroys a temporary inside a co_await expression twice: pass a `started` that
  // captures anything with a destructor as a named local, never as a temporary.
  template <typename Token = boost::asio::use_awaitable_t<>, typename Started = void (*)()>
  auto wait(
      Key key, Token&& token = {}, Started started = [] {}) {
    return boost::asio::async_initiate<Token, Signature>(
        [state = state_](auto handler, Key key, Started started) {
          Handler wrapped(std::move(handler));
          const std::uint64_t id = state->nextId++;
          auto slot = boost::asio::get_associated_cancellation_slot(wrapped);
          if (slot.is_connected()) {
            slot.assign([weak = std::weak_ptr<State>(state), owner = state->owner, key,
                         id](boost::asio::cancellation_type) {
              boost::asio::post(owner, [weak, key, id] {
                if (auto s = weak.lock()) s->cancelEntry(key, id);
              });
            });
          }
          boost::asio::dispatch(state->owner,
                                [state, key = std::move(key), id, h = std::move(wrapped),
                                 started = std::move(started)]() mutable {
                                  state->park(std::move(key), id, std::move(h));
                                  started();
                                });
        },
        token, std::move(key), std::move(started));
  }

  // Parks a completion under `key` now, before anything that could resume it is started, and
  // returns the handle to await it later. As with `wait`, an earlier completion under `key` is
  // failed with CancellationError. REQUIRES: the owner executor.
  Pending park(Key key) {
    auto box = std::make_shared<typename Pending::Box>();
    box->owner = state_->owner;
    box->state = state_;
    box->key = key;
    box->id = state_->nextId++;
    Handler entry(boost::asio::bind_executor(state_->owner,
                                             [box](std::exception_ptr error, Values... values) {
                                               box->arrived(std::move(error), std::move(values)...);
                                             }));
    state_->park(std::move(key), box->id, std::move(entry));
    return Pending(std::move(box));
  }

  // Resumes the completion parked under `key` with `values`. Returns false if none is parked.
  bool resume(const Key& key, Values... values) {
    auto h = state_->take(key);
    if (!h) return false;
    State::finish(state_->owner, std::move(*h), nullptr, std::move(values)...);
    return true;
  }

  // Fails the completion parked under `key` with `error`. Returns false if none is parked.
  bool fail(const Key& key, std::exception_ptr error) {
    auto h = state_->take(key);
    if (!h) return false;
    State::finish(state_->owner, std::move(*h), std::move(error), Values{}...);
    return true;
  }

  // Fails the completion parked under `key` with CancellationError, as the waiter's own
  // cancellation would. Returns false if none is parked.
  bool cancel(const Key& key) { return fail(key, std::make_exception_ptr(CancellationError())); }

  // Fails every parked completion with `error`, in key order.
  void failAll(std::exception_ptr error) {
    auto entries = std::exchange(state_->entries, {});
    for (auto& [key, entry] : entries)
      State::finish(state_->owner, std::move(entry.handler), error, Values{}...);
  }

  // Resumes every parked completion with `values`, in key order.
  void resumeAll(const Values&... values) {
    auto entries = std::exchange(state_->entries, {});
    for (auto& [key, entry] : entries)
      State::finish(state_->owner, std::move(entry.handler), nullptr, values...);
  }

  bool contains(const Key& key) const { return state_->entries.count(key) != 0; }
  std::size_t size() const { return state_->entries.size(); }

  // Sets a hook run on the owner executor whenever a waiter's cancellation arrives there, before
  // the waiter is failed.
  void onCancelled(Hook hook) { state_->cancelledHook = std::move(hook); }

 private:
  struct Entry {
    std::uint64_t id;
    Handler handler;
  };

  struct State {
    explicit State(boost::asio::any_io_executor ex) : owner(std::move(ex)) {}

    void park(Key key, std::uint64_t id, Handler h) {
      auto it = entries.find(key);
      if (it != entries.end()) {
        Handler old = std::move(it->second.handler);
        entries.erase(it);
        finish(owner, std::move(old), std::make_exception_ptr(CancellationError()), Values{}...);
      }
      entries.emplace(std::move(key), Entry{id, std::move(h)});
    }

    std::optional<Handler> take(const Key& key) {
      auto it = entries.find(key);
      if (it == entries.end()) return std::nullopt;
      std::optional<Handler> h;
      h.emplace(std::move(it->second.handler));
      entries.erase(it);
      return h;
    }

    void cancelEntry(const Key& key, std::uint64_t id) {
      auto it = entries.find(key);
      if (it == entries.end() || it->second.id != id) {  // already served
        if (cancelledHook) cancelledHook(key, false);
        return;
      }
      Handler h = std::move(it->second.handler);
      entries.erase(it);
      if (cancelledHook) cancelledHook(key, true);
      finish(owner, std::move(h), std::make_exception_ptr(CancellationError()), Values{}...);
    }

    // Completes `h` from a handler of its own, posted to `owner`, so never inside the caller;
    // from there it is dispatched to the waiter's executor. The cancellation slot is cleared
    // there, on the thread that may emit into it.
    static void finish(const boost::asio::any_io_executor& owner, Handler h,
                       std::exception_ptr error, Values... values) {
      boost::asio::post(owner, [h = std::move(h), error = std::move(error),
                                args = std::make_tuple(std::move(values)...)]() mutable {
        auto ex = boost::asio::get_associated_executor(h);
        boost::asio::dispatch(ex, [h = std::move(h), error = std::move(error),
                                   args = std::move(args)]() mutable {
          auto slot = boost::asio::get_associated_cancellation_slot(h);
          if (slot.is_connected()) slot.clear();
          std::apply([&](auto&&... a) { std::move(h)(error, std::move(a)...); }, std::move(args));
        });
      });
    }

    boost::asio::any_io_executor owner;
    std::map<Key, Entry> entries;
    // Drawn on the waiter's thread, which may be any.
    std::atomic<std::uint64_t> nextId{0};
    Hook cancelledHook;
  };

  std::shared_ptr<State> state_;
};

}  // namespace zem::runtime
