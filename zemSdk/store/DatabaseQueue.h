#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <type_traits>
#include <utility>

#include "zemSdk/store/Database.h"
#include "zemSdk/store/DatabaseError.h"
#include "zemSdk/store/Transaction.h"

namespace zem {

// A serialized access queue: one connection through which every read and every write runs one
// at a time, in the order requested. A write runs its work inside one transaction, committed
// when the work returns and rolled back when it throws; a read runs its work inside a read-only
// transaction. Both are synchronous: the calling thread waits for its turn and for the work.
//
// Safe to call from any thread. Errors reported by SQLite reach the caller as DatabaseError; any
// other exception of the work passes unchanged. REQUIRES: work does not start another access on
// the same queue (that throws NestedDatabaseAccessError).
class DatabaseQueue {
 public:
  // Opens the database file at `path`, creating it if missing. Throws DatabaseError.
  explicit DatabaseQueue(const std::filesystem::path& path);
  DatabaseQueue(const DatabaseQueue&) = delete;
  DatabaseQueue& operator=(const DatabaseQueue&) = delete;

  // Runs `work(Database&)` in a read-only transaction and returns its result.
  template <typename Work>
  std::invoke_result_t<Work&, Database&> read(Work&& work) {
    return inTurn(work, Transaction::Mode::readOnly);
  }

  // Runs `work(Database&)` in one transaction and returns its result.
  template <typename Work>
  std::invoke_result_t<Work&, Database&> write(Work&& work) {
    return inTurn(work, Transaction::Mode::readWrite);
  }

 private:
  // Holds the queue's turn for one access; FIFO, so accesses run in the order requested.
  class Turn {
   public:
    explicit Turn(DatabaseQueue& queue);
    ~Turn();
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

   private:
    DatabaseQueue& queue_;
  };

  template <typename Work>
  std::invoke_result_t<Work&, Database&> inTurn(Work& work, Transaction::Mode mode) {
    Turn turn(*this);
    Transaction transaction(db_, mode);
    if constexpr (std::is_void_v<std::invoke_result_t<Work&, Database&>>) {
      work(db_);
      transaction.commit();
    } else {
      auto result = work(db_);
      transaction.commit();
      return result;
    }
  }

  Database db_;
  std::mutex turnMutex_;
  std::condition_variable turnChanged_;
  std::uint64_t nextTicket_ = 0;
  std::uint64_t servingTicket_ = 0;
};

}  // namespace zem
