/*
 * Wraps one prepared SQLite statement. The constructor prepares it on the connection's handle,
 * binders and steppers pass any unexpected result code to Database::fail, and column readers first
 * check that a step left a current row. hasRow_ records whether the last step produced a row, and
 * run and reset clear it.
 */
#include "zemSdk/store/Statement.h"

#include <sqlite3.h>

#include "zemSdk/store/Database.h"
#include "zemSdk/store/DatabaseError.h"

namespace zem {

// The SQL is passed with its length, so the view need not be NUL-terminated. Only the first
// statement is prepared, and any text after it is ignored.
Statement::Statement(Database& db, std::string_view sql) : db_(db) {
  const int result =
      sqlite3_prepare_v2(db_.handle_, sql.data(), static_cast<int>(sql.size()), &handle_, nullptr);
  if (result != SQLITE_OK) db_.fail(result);
  // SQL of only white space or comments prepares to no statement at all.
  if (!handle_) throw DatabaseError(SQLITE_MISUSE, SQLITE_MISUSE, "the SQL holds no statement");
}

Statement::~Statement() {
  sqlite3_finalize(handle_);
}

void Statement::bindNull(int index) {
  const int result = sqlite3_bind_null(handle_, index);
  if (result != SQLITE_OK) fail(result);
}

void Statement::bindInteger(int index, std::int64_t value) {
  const int result = sqlite3_bind_int64(handle_, index, value);
  if (result != SQLITE_OK) fail(result);
}

void Statement::bindReal(int index, double value) {
  const int result = sqlite3_bind_double(handle_, index, value);
  if (result != SQLITE_OK) fail(result);
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, so `value` may be destroyed as soon as this
// returns.
void Statement::bindText(int index, std::string_view value) {
  const int result = sqlite3_bind_text64(handle_, index, value.data(), value.size(),
                                         SQLITE_TRANSIENT, SQLITE_UTF8);
  if (result != SQLITE_OK) fail(result);
}

// SQLITE_STATIC does not copy, so the bytes must stay alive and unchanged until the parameter is
// rebound or the statement is finalized.
void Statement::bindTextNoCopy(int index, std::string_view value) {
  const int result =
      sqlite3_bind_text64(handle_, index, value.data(), value.size(), SQLITE_STATIC, SQLITE_UTF8);
  if (result != SQLITE_OK) fail(result);
}

bool Statement::step() {
  const int result = sqlite3_step(handle_);
  // hasRow_ is set before the error check, so a failed step also leaves no readable row.
  hasRow_ = result == SQLITE_ROW;
  if (result != SQLITE_ROW && result != SQLITE_DONE) fail(result);
  return hasRow_;
}

// Any rows are stepped over, so a statement that returns rows still runs to completion. The reset
// afterwards keeps the bindings and makes the statement ready to run again.
void Statement::run() {
  int result;
  do {
    result = sqlite3_step(handle_);
  } while (result == SQLITE_ROW);
  hasRow_ = false;
  if (result != SQLITE_DONE) fail(result);
  sqlite3_reset(handle_);
}

void Statement::reset() noexcept {
  // Ignores the result: it repeats the error of the last step, already reported.
  sqlite3_reset(handle_);
  hasRow_ = false;
}

void Statement::clearBindings() noexcept {
  sqlite3_clear_bindings(handle_);
}

Statement::Type Statement::columnType(int index) const {
  checkColumn(index);
  switch (sqlite3_column_type(handle_, index)) {
    case SQLITE_INTEGER:
      return Type::integer;
    case SQLITE_FLOAT:
      return Type::real;
    case SQLITE_TEXT:
      return Type::text;
    case SQLITE_BLOB:
      return Type::blob;
    default:
      return Type::null;
  }
}

// For a NULL column, sqlite3_column_text returns null and this returns an empty view, so NULL and
// '' read the same.
std::string_view Statement::columnText(int index) const {
  checkColumn(index);
  // The size after the text: sqlite3_column_bytes then counts the UTF-8 form.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(handle_, index));
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(handle_, index));
  return text ? std::string_view(text, size) : std::string_view();
}

std::int64_t Statement::columnInteger(int index) const {
  checkColumn(index);
  return sqlite3_column_int64(handle_, index);
}

double Statement::columnReal(int index) const {
  checkColumn(index);
  return sqlite3_column_double(handle_, index);
}

// The "?" fallback keeps error messages printable when SQLite returns no name.
const char* Statement::columnName(int index) const {
  const char* name = sqlite3_column_name(handle_, index);
  return name ? name : "?";
}

int Statement::columnCount() const {
  return sqlite3_column_count(handle_);
}

void Statement::checkColumn(int index) const {
  if (!hasRow_) {
    throw DatabaseError(SQLITE_MISUSE, SQLITE_MISUSE,
                        "no row to read: the statement has not stepped to one");
  }
  if (index < 0 || index >= sqlite3_column_count(handle_))
    throw DatabaseError(SQLITE_RANGE, SQLITE_RANGE, "no column at that index");
}

void Statement::fail(int resultCode) const {
  db_.fail(resultCode);
}

}  // namespace zem
