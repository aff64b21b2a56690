#include "zemSdk/store/Database.h"

#include <sqlite3.h>

#include "zemSdk/store/DatabaseError.h"

namespace zem {

// NOMUTEX: the owning queue already lets one thread at a time use the connection, so SQLite's
// own lock around every call would only cost time.
Database::Database(const std::filesystem::path& path) {
  const int result =
      sqlite3_open_v2(path.c_str(), &handle_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (result != SQLITE_OK) {
    // SQLite hands out a connection even when opening fails, to carry the message.
    const DatabaseError error(result, sqlite3_extended_errcode(handle_),
                              handle_ ? sqlite3_errmsg(handle_) : sqlite3_errstr(result));
    sqlite3_close(handle_);
    throw error;
  }
  // Another process (a second instance of the application) may hold the file: wait for it, as
  // long as any one access could sensibly take, instead of failing with SQLITE_BUSY at once.
  sqlite3_busy_timeout(handle_, 5000);
  try {
    // Reading the schema fails with SQLITE_NOTADB or SQLITE_CORRUPT for a file that is no
    // database or a damaged one, so the caller learns it now instead of at its first access.
    execute("SELECT * FROM sqlite_master LIMIT 1");
  } catch (...) {
    sqlite3_close(handle_);
    throw;
  }
}

Database::~Database() {
  statements_.clear();
  sqlite3_close(handle_);
}

Statement& Database::cachedStatement(std::string_view sql) {
  auto it = statements_.find(sql);
  if (it == statements_.end()) {
    return *statements_.emplace(std::string(sql), std::make_unique<Statement>(*this, sql))
                .first->second;
  }
  Statement& statement = *it->second;
  statement.reset();
  statement.clearBindings();
  return statement;
}

void Database::execute(const char* sql) {
  const int result = sqlite3_exec(handle_, sql, nullptr, nullptr, nullptr);
  if (result != SQLITE_OK) fail(result);
}

bool Database::isInsideTransaction() const {
  return sqlite3_get_autocommit(handle_) == 0;
}

void Database::resetStatements() noexcept {
  for (auto& [sql, statement] : statements_) {
    statement->reset();
    statement->clearBindings();
  }
}

void Database::fail(int resultCode) const {
  throw DatabaseError(resultCode, sqlite3_extended_errcode(handle_), sqlite3_errmsg(handle_));
}

}  // namespace zem
