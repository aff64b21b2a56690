#include "zemSdk/store/ColumnCodec.h"

#include <fmt/format.h>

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

using Type = RowReader::Type;

[[noreturn]] void throwMistyped(const RowReader& row, int index, Type type,
                                std::string_view expected) {
  const char* found = type == Type::null      ? "NULL"
                      : type == Type::integer ? "an integer"
                      : type == Type::real    ? "a real"
                      : type == Type::text    ? "a text"
                                              : "a blob";
  throw StoredValueError(
      fmt::format("column \"{}\" holds {} where {} is expected", row.name(index), found, expected));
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
  // What encodeTextList writes for an empty list, and the most common value: no parser needed.
  if (json == "[]") return {};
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
  statement.bindNoCopy(index, value);
}

void bind(SQLite::Statement& statement, int index, const std::optional<std::string>& value) {
  if (value)
    statement.bindNoCopy(index, *value);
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

std::string readText(const RowReader& row, int index) {
  const RowReader::Value value = row.value(index);
  const Type type = value.type();
  if (type != Type::text) throwMistyped(row, index, type, "a text");
  return std::string(value.text());
}

std::optional<std::string> readOptionalText(const RowReader& row, int index) {
  const RowReader::Value value = row.value(index);
  const Type type = value.type();
  if (type == Type::null) return std::nullopt;
  if (type != Type::text) throwMistyped(row, index, type, "a text");
  return std::string(value.text());
}

std::optional<std::int64_t> readOptionalInt64(const RowReader& row, int index) {
  const RowReader::Value value = row.value(index);
  const Type type = value.type();
  if (type == Type::null) return std::nullopt;
  if (type != Type::integer) throwMistyped(row, index, type, "an integer");
  return value.integer();
}

std::optional<bool> readOptionalBool(const RowReader& row, int index) {
  const RowReader::Value value = row.value(index);
  const Type type = value.type();
  if (type == Type::null) return std::nullopt;
  if (type != Type::integer) throwMistyped(row, index, type, "a Boolean");
  return value.integer() != 0;
}

std::optional<double> readOptionalDouble(const RowReader& row, int index) {
  const RowReader::Value value = row.value(index);
  const Type type = value.type();
  if (type == Type::null) return std::nullopt;
  if (type != Type::real && type != Type::integer) throwMistyped(row, index, type, "a number");
  return value.real();
}

std::optional<std::vector<std::string>> readOptionalTextList(const RowReader& row, int index) {
  const RowReader::Value value = row.value(index);
  const Type type = value.type();
  if (type == Type::null) return std::nullopt;
  if (type != Type::text) throwMistyped(row, index, type, "a text");
  try {
    // Decoded in place: the text stays valid until the statement moves on.
    return decodeTextList(value.text());
  } catch (const StoredValueError& e) {
    throw StoredValueError(fmt::format("column \"{}\": {}", row.name(index), e.what()));
  }
}

}  // namespace zem::column
