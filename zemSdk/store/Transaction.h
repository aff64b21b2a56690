#pragma once

#include "zemSdk/store/Database.h"

namespace zem {

// A transaction on a connection: begun by the constructor, ended by `commit`, rolled back by the
// destructor when not committed. Either end first resets every cached statement, so that no read
// stays open across it.
//
// Not thread-safe, like its connection.
class Transaction {
 public:
  enum class Mode {
    readWrite,
    // Any write inside fails with SQLITE_READONLY.
    readOnly,
  };

  // Begins a deferred transaction. Throws DatabaseError.
  Transaction(Database& db, Mode mode);
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  // Rolls back unless committed, and puts the connection back to its idle state. Never throws.
  ~Transaction();

  // Commits. Throws DatabaseError; the transaction then stays open for the destructor to roll
  // back.
  void commit();

 private:
  void rollBack() noexcept;

  Database& db_;
  const Mode mode_;
  bool committed_ = false;
};

}  // namespace zem
