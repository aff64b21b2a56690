#pragma once

#include <optional>
#include <string>
#include <vector>

#include "zemSdk/store/Database.h"
#include "zemSdk/store/Statement.h"

namespace zem {

// One row of "eventAreaEntity": an area of a location, linked to it by `locationId` alone. The
// fields map one to one, by name and in order, to the table's columns.
struct EventAreaEntity {
  std::string id;
  std::string locationId;
  std::string name;
  std::string description;
  std::string image;
  std::optional<std::vector<std::string>> beacons{};

  bool operator==(const EventAreaEntity&) const = default;

  static constexpr const char* databaseTableName = "eventAreaEntity";
  // The columns in field order, for SELECT.
  static constexpr const char* columnList =
      R"("id", "locationId", "name", "description", "image", "beacons")";

  // The insert statement, with REPLACE: a stored row with the same "id" is replaced.
  static const char* const insertSql;

  // Inserts this row through the connection's cached insert statement. Throws DatabaseError.
  void insert(Database& db) const { insert(db.cachedStatement(insertSql)); }
  // Inserts this row through `prepared`, a statement of `insertSql` that is ready to run, and
  // leaves it ready for the next row. Throws DatabaseError.
  void insert(Statement& prepared) const;
  // Reads the current row of a query that selected `columnList`. Throws StoredValueError.
  static EventAreaEntity fromRow(const Statement& row);
};

}  // namespace zem
