#include "zemSdk/store/RowReader.h"

#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

namespace zem {

static_assert(static_cast<int>(RowReader::Type::integer) == SQLITE_INTEGER);
static_assert(static_cast<int>(RowReader::Type::real) == SQLITE_FLOAT);
static_assert(static_cast<int>(RowReader::Type::text) == SQLITE_TEXT);
static_assert(static_cast<int>(RowReader::Type::blob) == SQLITE_BLOB);
static_assert(static_cast<int>(RowReader::Type::null) == SQLITE_NULL);

RowReader::Type RowReader::type(int index) const {
  // The same guards as SQLiteCpp's getColumn(): without them SQLite would report NULL.
  if (!statement_->hasRow())
    throw SQLite::Exception(
        "No row to get a column from. executeStep() was not called, or returned false.");
  if (index < 0 || index >= statement_->getColumnCount())
    throw SQLite::Exception("Column index out of range.");
  return static_cast<Type>(sqlite3_column_type(handle_, index));
}

std::string_view RowReader::text(int index) const {
  // sqlite3_column_bytes() after sqlite3_column_text(), so that it counts the UTF-8 bytes.
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(handle_, index));
  return {data, static_cast<std::size_t>(sqlite3_column_bytes(handle_, index))};
}

std::int64_t RowReader::integer(int index) const {
  return sqlite3_column_int64(handle_, index);
}

double RowReader::real(int index) const {
  return sqlite3_column_double(handle_, index);
}

const char* RowReader::name(int index) const {
  return statement_->getColumnName(index);
}

}  // namespace zem
