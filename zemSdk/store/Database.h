#pragma once

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "zemSdk/store/RowReader.h"

struct sqlite3_stmt;

namespace zem {

// One open SQLite connection and its cache of prepared statements. Work handed to a read or
// write access of a DatabaseQueue receives it; outside an access nobody touches it.
//
// Not thread-safe, not even for SQLite's own calls (opened without SQLite's mutex): the owning
// queue runs one access at a time. SQLiteCpp throws
// SQLite::Exception on failure; the queue turns that into DatabaseError for its callers.
class Database {
 public:
  // Opens `path` read-write, creating the file if it is missing, and checks that the file is an
  // SQLite database (SQLite itself only notices on first use).
  explicit Database(const std::filesystem::path& path);
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // Returns the prepared statement for `sql`, reset and with its parameters unbound, preparing
  // it on first use. The statement stays valid as long as the connection.
  SQLite::Statement& cachedStatement(std::string_view sql);

  // A cached statement together with the reader of its current row.
  struct Query {
    SQLite::Statement& statement;
    RowReader row;
  };
  // Like cachedStatement(), for a query whose rows are read through a RowReader.
  Query cachedQuery(std::string_view sql);

  // Runs one or more statements that take no parameters.
  void execute(const char* sql);

  // True while a transaction is open on the connection.
  bool isInsideTransaction() const;

  // Resets and unbinds every cached statement, so that none keeps a read open past the access
  // or points at a text bound without a copy.
  void resetStatements() noexcept;

  SQLite::Database& sqlite() { return db_; }

 private:
  struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  struct Cached {
    std::unique_ptr<SQLite::Statement> statement;
    // SQLite's own handle of `statement`, for RowReader; SQLiteCpp keeps it private.
    sqlite3_stmt* handle;
  };

  Cached& cached(std::string_view sql);

  SQLite::Database db_;
  // Declared after db_: statements are finalized before the connection closes.
  std::unordered_map<std::string, Cached, StringHash, std::equal_to<>> statements_;
};

}  // namespace zem
