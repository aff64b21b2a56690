#include "zemSdk/store/Transaction.h"

namespace zem {

Transaction::Transaction(Database& db, Mode mode) : db_(db), mode_(mode) {
  // A write takes the write lock at its start, where the busy time-out applies: a deferred one
  // that read first would get SQLITE_BUSY at once when it came to write while another process
  // writes.
  db_.cachedStatement(mode_ == Mode::readWrite ? "BEGIN IMMEDIATE TRANSACTION"
                                               : "BEGIN DEFERRED TRANSACTION")
      .run();
  if (mode_ == Mode::readOnly) {
    try {
      db_.cachedStatement("PRAGMA query_only = 1").run();
    } catch (...) {
      rollBack();
      throw;
    }
  }
}

Transaction::~Transaction() {
  if (!committed_) rollBack();
}

void Transaction::commit() {
  db_.resetStatements();
  db_.cachedStatement("COMMIT TRANSACTION").run();
  if (mode_ == Mode::readOnly) db_.cachedStatement("PRAGMA query_only = 0").run();
  committed_ = true;
}

void Transaction::rollBack() noexcept {
  try {
    db_.resetStatements();
    // SQLite may already have rolled back on its own (after SQLITE_FULL, for instance).
    if (db_.isInsideTransaction()) db_.cachedStatement("ROLLBACK TRANSACTION").run();
    if (mode_ == Mode::readOnly) db_.cachedStatement("PRAGMA query_only = 0").run();
  } catch (...) {
    // Only preparing those statements can fail (out of memory); the error that brought us here
    // matters more.
  }
}

}  // namespace zem
