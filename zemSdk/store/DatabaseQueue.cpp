#include "zemSdk/store/DatabaseQueue.h"

namespace zem {
namespace {
// The queue whose turn the current thread holds, to refuse a nested access that would wait for
// itself forever.
thread_local const DatabaseQueue* queueInTurn = nullptr;
}  // namespace

DatabaseQueue::DatabaseQueue(const std::filesystem::path& path) try : db_(path) {
} catch (...) {
  DatabaseError::rethrowCurrent();
}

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

void DatabaseQueue::begin(Kind kind) {
  switch (kind) {
    case Kind::read:
      // query_only makes any write inside the work fail with SQLITE_READONLY.
      db_.cachedStatement("PRAGMA query_only = 1").exec();
      db_.cachedStatement("BEGIN DEFERRED TRANSACTION").exec();
      break;
    case Kind::write:
      db_.cachedStatement("BEGIN DEFERRED TRANSACTION").exec();
      break;
    case Kind::bare:
      break;
  }
}

void DatabaseQueue::end(Kind kind) {
  db_.resetStatements();
  if (kind != Kind::bare) db_.cachedStatement("COMMIT TRANSACTION").exec();
  if (kind == Kind::read) db_.cachedStatement("PRAGMA query_only = 0").exec();
}

void DatabaseQueue::abort(Kind kind) noexcept {
  try {
    db_.resetStatements();
    // SQLite may already have rolled back on its own (after SQLITE_FULL, for instance).
    if (db_.isInsideTransaction()) db_.cachedStatement("ROLLBACK TRANSACTION").tryExecuteStep();
    if (kind == Kind::read) db_.cachedStatement("PRAGMA query_only = 0").tryExecuteStep();
  } catch (...) {
    // Only preparing those statements can throw (out of memory); the original error matters more.
  }
}

}  // namespace zem
