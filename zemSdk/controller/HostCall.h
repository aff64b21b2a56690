#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <utility>

#include "runtime/Runtime.h"

namespace zem {

namespace detail {
// Runs the coroutine lambda `body`, kept alive until its coroutine ends (a coroutine lambda's
// captures live in the closure, not in the coroutine frame).
template <typename Body>
auto invokeKeptAlive(std::shared_ptr<Body> body) -> decltype((*body)()) {
  co_return co_await (*body)();
}

// Runs a host's completion on the main executor; what it throws stays with the host.
template <typename Completion, typename... Args>
void postCompletion(Completion completion, Args... args) {
  if (!completion) return;
  boost::asio::post(runtime::Runtime::shared().main(),
                    [completion = std::move(completion), args...]() mutable {
                      try {
                        completion(std::move(args)...);
                      } catch (...) {
                      }
                    });
}
}  // namespace detail

// Runs the host's asynchronous call `body` (a lambda returning an awaitable of T) on the
// background executor. Its result, or `onError(error)` when it throws, goes to the returned future
// and then to `completion` on the main executor.
template <typename T, typename Body, typename OnError>
std::future<T> hostCall(Body body, std::function<void(T)> completion, OnError onError) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  boost::asio::co_spawn(runtime::Runtime::shared().background(),
                        detail::invokeKeptAlive(std::make_shared<Body>(std::move(body))),
                        [promise, completion = std::move(completion), onError = std::move(onError)](
                            std::exception_ptr error, T value) mutable {
                          T result = error ? onError(error) : std::move(value);
                          promise->set_value(result);
                          detail::postCompletion(std::move(completion), std::move(result));
                        });
  return future;
}

// The same for a call without a result.
template <typename T, typename Body>
requires std::is_void_v<T> std::future<void> hostCall(Body body, std::function<void()> completion) {
  auto promise = std::make_shared<std::promise<void>>();
  auto future = promise->get_future();
  boost::asio::co_spawn(runtime::Runtime::shared().background(),
                        detail::invokeKeptAlive(std::make_shared<Body>(std::move(body))),
                        [promise, completion = std::move(completion)](std::exception_ptr) mutable {
                          promise->set_value();
                          detail::postCompletion(std::move(completion));
                        });
  return future;
}

}  // namespace zem
