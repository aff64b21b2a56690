#include "zemSdk/store/Database.h"

#include <sqlite3.h>

#include <algorithm>
#include <vector>

namespace zem {
namespace {

std::vector<sqlite3_stmt*> preparedStatements(sqlite3* db) {
  std::vector<sqlite3_stmt*> statements;
  for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s; s = sqlite3_next_stmt(db, s))
    statements.push_back(s);
  return statements;
}

}  // namespace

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

Database::Cached& Database::cached(std::string_view sql) {
  auto it = statements_.find(sql);
  if (it == statements_.end()) {
    // The statement SQLiteCpp prepares is the one that was not on the connection before: with
    // one thread at a time on the connection, nothing else can prepare one meanwhile.
    const std::vector<sqlite3_stmt*> before = preparedStatements(db_.getHandle());
    auto statement = std::make_unique<SQLite::Statement>(db_, std::string(sql));
    // Stays null for SQL without a statement (only white space or comments).
    sqlite3_stmt* handle = nullptr;
    for (sqlite3_stmt* s : preparedStatements(db_.getHandle())) {
      if (std::find(before.begin(), before.end(), s) == before.end()) handle = s;
    }
    return statements_.emplace(std::string(sql), Cached{std::move(statement), handle})
        .first->second;
  }
  Cached& entry = it->second;
  // Ignores the result: it repeats the error of the statement's last run, already reported.
  entry.statement->tryReset();
  if (entry.handle) sqlite3_clear_bindings(entry.handle);
  return entry;
}

SQLite::Statement& Database::cachedStatement(std::string_view sql) {
  return *cached(sql).statement;
}

Database::Query Database::cachedQuery(std::string_view sql) {
  Cached& entry = cached(sql);
  return Query{*entry.statement, RowReader(*entry.statement, entry.handle)};
}

void Database::execute(const char* sql) {
  db_.exec(sql);
}

bool Database::isInsideTransaction() const {
  return sqlite3_get_autocommit(db_.getHandle()) == 0;
}

void Database::resetStatements() noexcept {
  for (auto& [sql, entry] : statements_) {
    entry.statement->tryReset();
    if (entry.handle) sqlite3_clear_bindings(entry.handle);
  }
}

}  // namespace zem
