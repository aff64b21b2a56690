#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zemSdk/store/Statement.h"

// How field values of the row records are stored in their columns: an absent value as NULL,
// texts as TEXT, integers as INTEGER, Booleans as the integers 0 and 1, doubles as REAL, and a
// list of texts as TEXT holding its compact JSON array ("[]" for an empty list).
//
// Readers throw StoredValueError for a value that does not decode as the field's type.
namespace zem::column {

// Returns the compact JSON array of `list`, escaping "/" as "\/".
std::string encodeTextList(const std::vector<std::string>& list);
// Parses a JSON array of strings. Throws StoredValueError for anything else.
std::vector<std::string> decodeTextList(std::string_view json);

// Binds `value` to the parameter at `index` (1-based), NULL when absent. Texts are bound without
// a copy: REQUIRES: they outlive the statement's next `execute`. The queue unbinds every cached
// statement when the access ends, so no binding outlives the caller's values.
void bind(Statement& statement, int index, const std::string& value);
void bind(Statement& statement, int index, const std::optional<std::string>& value);
void bind(Statement& statement, int index, const std::optional<std::int64_t>& value);
void bind(Statement& statement, int index, const std::optional<bool>& value);
void bind(Statement& statement, int index, const std::optional<double>& value);
void bind(Statement& statement, int index, const std::optional<std::vector<std::string>>& value);

// Reads the column at `index` (0-based) of the current row.
std::string readText(const Statement& row, int index);
std::optional<std::string> readOptionalText(const Statement& row, int index);
std::optional<std::int64_t> readOptionalInt64(const Statement& row, int index);
std::optional<bool> readOptionalBool(const Statement& row, int index);
std::optional<double> readOptionalDouble(const Statement& row, int index);
std::optional<std::vector<std::string>> readOptionalTextList(const Statement& row, int index);

}  // namespace zem::column
