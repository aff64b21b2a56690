#include "zemSdk/store/DatabaseQueue.h"

namespace zem {
namespace {
// The queue whose turn the current thread holds, to refuse a nested access that would wait for
// itself forever.
thread_local const DatabaseQueue* queueInTurn = nullptr;
}  // namespace

DatabaseQueue::DatabaseQueue(const std::filesystem::path& path) : db_(path) {}

DatabaseQueue::Turn::Turn(DatabaseQueue& queue) : queue_(queue) {
  if (queueInTurn == &queue) throw NestedDatabaseAccessError();
  std::unique_lock lock(queue_.turnMutex_);
  const std::uint64_t ticket = queue_.nextTicket_++;
  queue_.turnChanged_.wait(lock, [&] { return queue_.servingTicket_ == ticket; });
  queueInTurn = &queue_;
}

DatabaseQueue::Turn::~Turn() {
  queueInTurn = nullptr;
  {
    std::lock_guard lock(queue_.turnMutex_);
    ++queue_.servingTicket_;
  }
  queue_.turnChanged_.notify_all();
}

}  // namespace zem
