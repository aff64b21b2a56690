#include "zemSdk/store/RowReader.h"

#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

namespace zem {

static_assert(static_cast<int>(RowReader::Type::integer) == SQLITE_INTEGER);
static_assert(static_cast<int>(RowReader::Type::real) == SQLITE_FLOAT);
static_assert(static_cast<int>(RowReader::Type::text) == SQLITE_TEXT);
static_assert(static_cast<int>(RowReader::Type::blob) == SQLITE_BLOB);
static_assert(static_cast<int>(RowReader::Type::null) == SQLITE_NULL);

// SQLite calls the value an unprotected one: safe only while no other thread uses the
// connection, which the queue guarantees. Reading it directly spares the connection-level call
// (and its error bookkeeping) that each sqlite3_column_* read repeats.
RowReader::Value RowReader::value(int index) const {
  // Without these guards SQLite would report a NULL value.
  if (!statement_->hasRow()) {
    throw SQLite::Exception(
        "No row to get a column from. executeStep() was not called, or returned false.");
  }
  if (index < 0 || index >= statement_->getColumnCount())
    throw SQLite::Exception("Column index out of range.");
  return Value(sqlite3_column_value(handle_, index));
}

const char* RowReader::name(int index) const {
  return statement_->getColumnName(index);
}

RowReader::Type RowReader::Value::type() const {
  return static_cast<Type>(sqlite3_value_type(value_));
}

std::string_view RowReader::Value::text() const {
  // sqlite3_value_bytes() after sqlite3_value_text(), so that it counts the UTF-8 bytes.
  const auto* data = reinterpret_cast<const char*>(sqlite3_value_text(value_));
  return {data, static_cast<std::size_t>(sqlite3_value_bytes(value_))};
}

std::int64_t RowReader::Value::integer() const {
  return sqlite3_value_int64(value_);
}

double RowReader::Value::real() const {
  return sqlite3_value_double(value_);
}

}  // namespace zem
