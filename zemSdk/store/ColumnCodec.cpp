/*
 * Binds field values to SQLite statement parameters and reads them back from result columns. Lists
 * of texts are stored as JSON text. An absent optional binds NULL, and texts are bound without a
 * copy, except encoded lists. Each reader checks the column's storage type first and throws
 * StoredValueError naming the column when it differs, so a mistyped row fails instead of being
 * coerced.
 */
#include "zemSdk/store/ColumnCodec.h"

#include <fmt/format.h>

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
        // The unsigned cast matters where char is signed: it stops bytes above 0x7f from reading
        // as negative and being escaped as controls.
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

using Type = Statement::Type;

// Names the storage type actually found, giving, for example, column "name" holds NULL where a
// text is expected.
[[noreturn]] void throwMistyped(const Statement& row, int index, Type type,
                                std::string_view expected) {
  const char* found = type == Type::null      ? "NULL"
                      : type == Type::integer ? "an integer"
                      : type == Type::real    ? "a real"
                      : type == Type::text    ? "a text"
                                              : "a blob";
  throw StoredValueError(fmt::format("column \"{}\" holds {} where {} is expected",
                                     row.columnName(index), found, expected));
}

}  // namespace

// An empty list gives "[]". The list {"a", "b/c"} gives ["a","b\/c"].
std::string encodeTextList(const std::vector<std::string>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ',';
    out += '"';
    appendEscaped(out, list[i]);
    out += '"';
  }
  out += ']';
  return out;
}

// A parse error, a top level that is not an array, or any element that is not a string each
// throws. The text "[]" yields an empty vector.
std::vector<std::string> decodeTextList(std::string_view json) {
  boost::system::error_code ec;
  const boost::json::value value = boost::json::parse(json, ec);
  if (ec) throw StoredValueError(fmt::format("a list column holds invalid JSON: {}", ec.message()));
  const boost::json::array* array = value.if_array();
  if (!array) throw StoredValueError("a list column holds JSON that is not an array");
  std::vector<std::string> list;
  for (const auto& element : *array) {
    const boost::json::string* text = element.if_string();
    if (!text) throw StoredValueError("a list column holds an array element that is not a string");
    // The copy uses data and size, so a NUL character inside an element survives.
    list.emplace_back(text->data(), text->size());
  }
  return list;
}

void bind(Statement& statement, int index, const std::string& value) {
  statement.bindTextNoCopy(index, value);
}

void bind(Statement& statement, int index, const std::optional<std::string>& value) {
  if (value)
    statement.bindTextNoCopy(index, *value);
  else
    statement.bindNull(index);
}

void bind(Statement& statement, int index, const std::optional<std::int64_t>& value) {
  if (value)
    statement.bindInteger(index, *value);
  else
    statement.bindNull(index);
}

void bind(Statement& statement, int index, const std::optional<bool>& value) {
  // Booleans are stored as the integers 1 and 0.
  if (value)
    statement.bindInteger(index, *value ? 1 : 0);
  else
    statement.bindNull(index);
}

void bind(Statement& statement, int index, const std::optional<double>& value) {
  if (value)
    statement.bindReal(index, *value);
  else
    statement.bindNull(index);
}

void bind(Statement& statement, int index, const std::optional<std::vector<std::string>>& value) {
  // The encoded list is a temporary string that ends with this statement, so it goes through
  // bindText rather than the no-copy binding.
  if (value)
    statement.bindText(index, encodeTextList(*value));
  else
    statement.bindNull(index);
}

std::string readText(const Statement& row, int index) {
  const Type type = row.columnType(index);
  if (type != Type::text) throwMistyped(row, index, type, "a text");
  return std::string(row.columnText(index));
}

std::optional<std::string> readOptionalText(const Statement& row, int index) {
  const Type type = row.columnType(index);
  if (type == Type::null) return std::nullopt;
  if (type != Type::text) throwMistyped(row, index, type, "a text");
  return std::string(row.columnText(index));
}

std::optional<std::int64_t> readOptionalInt64(const Statement& row, int index) {
  const Type type = row.columnType(index);
  if (type == Type::null) return std::nullopt;
  if (type != Type::integer) throwMistyped(row, index, type, "an integer");
  return row.columnInteger(index);
}

std::optional<bool> readOptionalBool(const Statement& row, int index) {
  const Type type = row.columnType(index);
  if (type == Type::null) return std::nullopt;
  if (type != Type::integer) throwMistyped(row, index, type, "a Boolean");
  // Any nonzero integer reads as true, so a stored 2 reads as true.
  return row.columnInteger(index) != 0;
}

std::optional<double> readOptionalDouble(const Statement& row, int index) {
  const Type type = row.columnType(index);
  if (type == Type::null) return std::nullopt;
  // An INTEGER value is accepted as well and read through columnReal, so a stored 3 reads as 3.0.
  if (type != Type::real && type != Type::integer) throwMistyped(row, index, type, "a number");
  return row.columnReal(index);
}

std::optional<std::vector<std::string>> readOptionalTextList(const Statement& row, int index) {
  const Type type = row.columnType(index);
  if (type == Type::null) return std::nullopt;
  // Anything other than TEXT or NULL is rejected here, before any JSON parsing.
  if (type != Type::text) throwMistyped(row, index, type, "a text");
  try {
    // Decoded in place: the text stays valid until the statement moves on.
    return decodeTextList(row.columnText(index));
  } catch (const StoredValueError& e) {
    // Prefixes the column name, which decodeTextList has no way to know, to the decoding error's
    // message.
    throw StoredValueError(fmt::format("column \"{}\": {}", row.columnName(index), e.what()));
  }
}

}  // namespace zem::column
