#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zemSdk/store/Database.h"
#include "zemSdk/store/Statement.h"

namespace zem {

// One row of "eventEntity": a validated event without its locations. The fields map one to one,
// by name and in order, to the table's columns.
struct EventEntity {
  std::string id;
  std::string type;
  std::string name;
  std::string description;
  std::string image;
  std::optional<std::string> organizer{};
  std::optional<std::string> url{};
  std::optional<std::int64_t> startTime{};
  std::optional<std::int64_t> endTime{};
  std::optional<bool> isPublic{};
  std::optional<bool> isGated{};
  std::optional<std::vector<std::string>> tags{};
  std::optional<std::vector<std::string>> owners{};

  bool operator==(const EventEntity&) const = default;

  static constexpr const char* databaseTableName = "eventEntity";
  // The columns in field order, for SELECT.
  static constexpr const char* columnList =
      R"("id", "type", "name", "description", "image", "organizer", "url", "startTime", )"
      R"("endTime", "isPublic", "isGated", "tags", "owners")";

  // The insert statement, with REPLACE: a stored row with the same "id" is replaced.
  static const char* const insertSql;

  // Inserts this row through the connection's cached insert statement. Throws DatabaseError.
  void insert(Database& db) const { insert(db.cachedStatement(insertSql)); }
  // Inserts this row through `prepared`, a statement of `insertSql` that is ready to run, and
  // leaves it ready for the next row. Throws DatabaseError.
  void insert(Statement& prepared) const;
  // Reads the current row of a query that selected `columnList`. Throws StoredValueError.
  static EventEntity fromRow(const Statement& row);
};

}  // namespace zem
