#pragma once

#include <cstdint>
#include <string_view>

struct sqlite3_stmt;

namespace zem {

class Database;

// One prepared SQLite statement: parameters bound by 1-based index, rows stepped through, the
// current row's columns read by 0-based index. Finalized when destroyed.
//
// Not thread-safe, like its connection. Every failure throws DatabaseError.
class Statement {
 public:
  // The storage class of a column's value, as SQLite reports it.
  enum class Type { integer, real, text, blob, null };

  // Prepares `sql`, which must hold exactly one statement. REQUIRES: `db` outlives the statement.
  Statement(Database& db, std::string_view sql);
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  void bindNull(int index);
  void bindInteger(int index, std::int64_t value);
  void bindReal(int index, double value);
  // Binds a copy of `value`.
  void bindText(int index, std::string_view value);
  // Binds `value` without a copy. REQUIRES: `value` stays valid and unchanged until the statement
  // is reset with its bindings cleared or bound anew at `index`.
  void bindTextNoCopy(int index, std::string_view value);

  // Moves to the next row. Returns true when a row is ready to read, false when there is none.
  bool step();
  // Runs the statement to its end, then resets it for the next run with the same bindings.
  void run();
  // Puts the statement back before its first row; the bindings stay.
  void reset() noexcept;
  // Unbinds every parameter (NULL).
  void clearBindings() noexcept;

  // Readers of the current row. Each throws DatabaseError when there is no current row or no
  // column at `index`, rather than make up a NULL as SQLite would.
  Type columnType(int index) const;
  // The value as text (a number in its text form, NULL as ""), valid until the statement steps,
  // resets or reads the column as another type.
  std::string_view columnText(int index) const;
  std::int64_t columnInteger(int index) const;
  double columnReal(int index) const;
  // The column's name as the query selected it.
  const char* columnName(int index) const;
  int columnCount() const;

 private:
  void checkColumn(int index) const;
  [[noreturn]] void fail(int resultCode) const;

  Database& db_;
  sqlite3_stmt* handle_ = nullptr;
  bool hasRow_ = false;
};

}  // namespace zem
