#include "zemSdk/infra/AsyncMutex.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/Serial.h"
#include "runtime/Task.h"

namespace zem {

AsyncMutex::AsyncMutex(boost::asio::any_io_executor executor)
    : strand_(runtime::makeStrand(executor)), waiters_(strand_) {
  waiters_.onCancelled([this](std::uint64_t id, bool wasParked) {
    if (wasParked) queue_.erase(std::remove(queue_.begin(), queue_.end(), id), queue_.end());
  });
}

boost::asio::awaitable<void> AsyncMutex::acquire() {
  const bool alreadyCancelled = co_await runtime::isCancelled();
  const std::uint64_t id = nextId_++;
  co_await waiters_.wait(id, boost::asio::use_awaitable, [this, id, alreadyCancelled] {
    if (!locked_) {
      locked_ = true;
      waiters_.resume(id);
      return;
    }
    queue_.push_back(id);
    // A cancellation that came before the wait began never reaches the slot: leave the queue
    // the way a later one would.
    if (alreadyCancelled) {
      boost::asio::post(strand_, [this, id] {
        if (waiters_.cancel(id)) {
          queue_.erase(std::remove(queue_.begin(), queue_.end(), id), queue_.end());
        }
      });
    }
  });
}

void AsyncMutex::release() {
  boost::asio::post(strand_, [this] { releaseOnStrand(); });
}

void AsyncMutex::releaseOnStrand() {
  while (!queue_.empty()) {
    const std::uint64_t next = queue_.front();
    queue_.pop_front();
    // Ids whose waiter already left are skipped; the mutex stays locked for the one served.
    if (waiters_.resume(next)) return;
  }
  locked_ = false;
}

}  // namespace zem
