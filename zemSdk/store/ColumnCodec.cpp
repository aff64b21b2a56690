#include "zemSdk/store/ColumnCodec.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>

#include "zemSdk/store/DatabaseError.h"

namespace zem::column {
namespace {

void appendEscaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '/':
        out += "\\/";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += kHex[(c >> 4) & 0xf];
          out += kHex[c & 0xf];
        } else {
          out += c;
        }
    }
  }
}

[[noreturn]] void throwMistyped(const SQLite::Statement& row, int index,
                                std::string_view expected) {
  const int type = row.getColumn(index).getType();
  const char* found = type == SQLITE_NULL      ? "NULL"
                      : type == SQLITE_INTEGER ? "an integer"
                      : type == SQLITE_FLOAT   ? "a real"
                      : type == SQLITE_TEXT    ? "a text"
                                               : "a blob";
  throw StoredValueError(fmt::format("column \"{}\" holds {} where {} is expected",
                                     row.getColumnName(index), found, expected));
}

}  // namespace

std::string encodeTextList(const std::vector<std::string>& list) {
  std::string out;
  std::size_t size = 2;
  for (const auto& element : list)
    size += element.size() + 3;
  out.reserve(size);
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ',';
    out += '"';
    appendEscaped(out, list[i]);
    out += '"';
  }
  out += ']';
  return out;
}

std::vector<std::string> decodeTextList(std::string_view json) {
  // Most lists are short: parse into a stack buffer and spare the heap.
  unsigned char buffer[1024];
  boost::json::monotonic_resource resource(buffer, sizeof buffer);
  boost::system::error_code ec;
  const boost::json::value value = boost::json::parse(json, ec, &resource);
  if (ec) throw StoredValueError(fmt::format("a list column holds invalid JSON: {}", ec.message()));
  const boost::json::array* array = value.if_array();
  if (!array) throw StoredValueError("a list column holds JSON that is not an array");
  std::vector<std::string> list;
  list.reserve(array->size());
  for (const auto& element : *array) {
    const boost::json::string* text = element.if_string();
    if (!text) throw StoredValueError("a list column holds an array element that is not a string");
    list.emplace_back(text->data(), text->size());
  }
  return list;
}

void bind(SQLite::Statement& statement, int index, const std::string& value) {
  statement.bind(index, value);
}

void bind(SQLite::Statement& statement, int index, const std::optional<std::string>& value) {
  if (value)
    statement.bind(index, *value);
  else
    statement.bind(index);
}

void bind(SQLite::Statement& statement, int index, const std::optional<std::int64_t>& value) {
  if (value)
    statement.bind(index, *value);
  else
    statement.bind(index);
}

void bind(SQLite::Statement& statement, int index, const std::optional<bool>& value) {
  if (value)
    statement.bind(index, std::int32_t{*value ? 1 : 0});
  else
    statement.bind(index);
}

void bind(SQLite::Statement& statement, int index, const std::optional<double>& value) {
  if (value)
    statement.bind(index, *value);
  else
    statement.bind(index);
}

void bind(SQLite::Statement& statement, int index,
          const std::optional<std::vector<std::string>>& value) {
  if (value)
    statement.bind(index, encodeTextList(*value));
  else
    statement.bind(index);
}

void execute(SQLite::Statement& statement) {
  statement.exec();
  statement.reset();
}

std::string readText(const SQLite::Statement& row, int index) {
  const SQLite::Column column = row.getColumn(index);
  if (column.getType() != SQLITE_TEXT) throwMistyped(row, index, "a text");
  return column.getString();
}

std::optional<std::string> readOptionalText(const SQLite::Statement& row, int index) {
  const SQLite::Column column = row.getColumn(index);
  const int type = column.getType();
  if (type == SQLITE_NULL) return std::nullopt;
  if (type != SQLITE_TEXT) throwMistyped(row, index, "a text");
  return column.getString();
}

std::optional<std::int64_t> readOptionalInt64(const SQLite::Statement& row, int index) {
  const SQLite::Column column = row.getColumn(index);
  const int type = column.getType();
  if (type == SQLITE_NULL) return std::nullopt;
  if (type != SQLITE_INTEGER) throwMistyped(row, index, "an integer");
  return column.getInt64();
}

std::optional<bool> readOptionalBool(const SQLite::Statement& row, int index) {
  const SQLite::Column column = row.getColumn(index);
  const int type = column.getType();
  if (type == SQLITE_NULL) return std::nullopt;
  if (type != SQLITE_INTEGER) throwMistyped(row, index, "a Boolean");
  return column.getInt64() != 0;
}

std::optional<double> readOptionalDouble(const SQLite::Statement& row, int index) {
  const SQLite::Column column = row.getColumn(index);
  const int type = column.getType();
  if (type == SQLITE_NULL) return std::nullopt;
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) throwMistyped(row, index, "a number");
  return column.getDouble();
}

std::optional<std::vector<std::string>> readOptionalTextList(const SQLite::Statement& row,
                                                             int index) {
  const std::optional<std::string> json = readOptionalText(row, index);
  if (!json) return std::nullopt;
  try {
    return decodeTextList(*json);
  } catch (const StoredValueError& e) {
    throw StoredValueError(fmt::format("column \"{}\": {}", row.getColumnName(index), e.what()));
  }
}

}  // namespace zem::column
