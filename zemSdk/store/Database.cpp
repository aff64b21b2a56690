#include "zemSdk/store/Database.h"

#include <sqlite3.h>

namespace zem {

// NOMUTEX: the owning queue already lets one thread at a time use the connection, so SQLite's
// own lock around every call would only cost time.
Database::Database(const std::filesystem::path& path)
    : db_(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_NOMUTEX) {
  // Reading the schema fails with SQLITE_NOTADB or SQLITE_CORRUPT for a file that is no
  // database or a damaged one, so the caller learns it now instead of at its first access.
  db_.exec("SELECT * FROM sqlite_master LIMIT 1");
}

Database::~Database() {
  statements_.clear();
}

SQLite::Statement& Database::cachedStatement(std::string_view sql) {
  auto it = statements_.find(sql);
  if (it == statements_.end()) {
    auto statement = std::make_unique<SQLite::Statement>(db_, std::string(sql));
    it = statements_.emplace(std::string(sql), std::move(statement)).first;
    return *it->second;
  }
  SQLite::Statement& statement = *it->second;
  // Ignores the result: it repeats the error of the statement's last run, already reported.
  statement.tryReset();
  statement.clearBindings();
  return statement;
}

void Database::execute(const char* sql) {
  db_.exec(sql);
}

bool Database::isInsideTransaction() const {
  return sqlite3_get_autocommit(db_.getHandle()) == 0;
}

void Database::resetStatements() noexcept {
  for (auto& [sql, statement] : statements_)
    statement->tryReset();
}

}  // namespace zem
