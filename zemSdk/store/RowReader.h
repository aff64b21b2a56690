#pragma once

#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <string_view>

struct sqlite3_stmt;
struct sqlite3_value;

namespace zem {

// Reads the columns of a cached query's current row straight from SQLite. Going through
// SQLiteCpp's Column instead costs a shared_ptr copy and a call per check on every read, which
// dominates large fetches. Obtained with Database::cachedQuery; valid as long as the connection.
// Not thread-safe, like the connection.
class RowReader {
 public:
  // The storage class of a value, as SQLite reports it.
  enum class Type { integer = 1, real = 2, text = 3, blob = 4, null = 5 };

  // One value of the current row, valid until the statement steps or resets.
  class Value {
   public:
    Type type() const;
    // REQUIRES: type() == Type::text.
    std::string_view text() const;
    // REQUIRES: type() == Type::integer.
    std::int64_t integer() const;
    // REQUIRES: type() is Type::real or Type::integer (converted).
    double real() const;

   private:
    friend class RowReader;
    explicit Value(sqlite3_value* value) : value_(value) {}
    sqlite3_value* value_;
  };

  RowReader(const SQLite::Statement& statement, sqlite3_stmt* handle)
      : statement_(&statement), handle_(handle) {}

  // The value of the column at `index` (0-based). Throws SQLite::Exception, like SQLiteCpp's
  // getColumn(), when the statement has no row or has no such column.
  Value value(int index) const;
  // The column's name as the query selected it, for error messages.
  const char* name(int index) const;

 private:
  const SQLite::Statement* statement_;
  sqlite3_stmt* handle_;
};

}  // namespace zem
