#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <type_traits>
#include <utility>

#include "zemSdk/store/Database.h"
#include "zemSdk/store/DatabaseError.h"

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
    return inTurn(work, Kind::read);
  }

  // Runs `work(Database&)` in one transaction and returns its result.
  template <typename Work>
  std::invoke_result_t<Work&, Database&> write(Work&& work) {
    return inTurn(work, Kind::write);
  }

  // Runs `work(Database&)` without opening a transaction; the work manages its own.
  template <typename Work>
  std::invoke_result_t<Work&, Database&> writeWithoutTransaction(Work&& work) {
    return inTurn(work, Kind::bare);
  }

 private:
  enum class Kind { read, write, bare };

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
  std::invoke_result_t<Work&, Database&> inTurn(Work& work, Kind kind) {
    Turn turn(*this);
    try {
      begin(kind);
      if constexpr (std::is_void_v<std::invoke_result_t<Work&, Database&>>) {
        work(db_);
        end(kind);
      } else {
        auto result = work(db_);
        end(kind);
        return result;
      }
    } catch (...) {
      abort(kind);
      DatabaseError::rethrowCurrent();
    }
  }

  void begin(Kind kind);
  // Commits; a failed commit throws and is rolled back by abort().
  void end(Kind kind);
  // Rolls back whatever is open and puts the connection back to its idle state. Never throws.
  void abort(Kind kind) noexcept;

  Database db_;
  std::mutex turnMutex_;
  std::condition_variable turnChanged_;
  std::uint64_t nextTicket_ = 0;
  std::uint64_t servingTicket_ = 0;
};

}  // namespace zem
