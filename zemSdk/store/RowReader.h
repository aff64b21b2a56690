#pragma once

#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <string_view>

struct sqlite3_stmt;

namespace zem {

// Reads the columns of a cached query's current row straight from SQLite. Going through
// SQLiteCpp's Column instead costs a shared_ptr copy and a call per check on every read, which
// dominates large fetches. Obtained with Database::cachedQuery; valid as long as the connection.
//
// type() checks that the statement has a row and that `index` names one of its columns, throwing
// SQLite::Exception otherwise; the value readers only run after it. Not thread-safe, like the
// connection.
class RowReader {
 public:
  // The storage class of a value, as SQLite reports it.
  enum class Type { integer = 1, real = 2, text = 3, blob = 4, null = 5 };

  RowReader(const SQLite::Statement& statement, sqlite3_stmt* handle)
      : statement_(&statement), handle_(handle) {}

  Type type(int index) const;
  // REQUIRES: type(index) == Type::text. The view lasts until the statement steps or resets.
  std::string_view text(int index) const;
  // REQUIRES: type(index) == Type::integer.
  std::int64_t integer(int index) const;
  // REQUIRES: type(index) is Type::real or Type::integer (converted).
  double real(int index) const;
  // The column's name as the query selected it, for error messages.
  const char* name(int index) const;

 private:
  const SQLite::Statement* statement_;
  sqlite3_stmt* handle_;
};

}  // namespace zem
