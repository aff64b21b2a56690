#pragma once

#include <optional>
#include <string>
#include <vector>

#include "zemSdk/store/Database.h"
#include "zemSdk/store/Statement.h"

namespace zem {

// One row of "eventLocationEntity": a location of an event, linked to it by `eventId` alone. The
// fields map one to one, by name and in order, to the table's columns.
struct EventLocationEntity {
  std::string id;
  std::string eventId;
  std::string name;
  std::string address;
  std::string mapLink;
  std::optional<std::vector<std::string>> beacons{};
  std::optional<bool> allowUserBeacons{};
  std::optional<double> lat{};
  std::optional<double> lng{};
  std::optional<double> radius{};

  bool operator==(const EventLocationEntity&) const = default;

  static constexpr const char* databaseTableName = "eventLocationEntity";
  // The columns in field order, for SELECT.
  static constexpr const char* columnList =
      R"("id", "eventId", "name", "address", "mapLink", "beacons", "allowUserBeacons", "lat", )"
      R"("lng", "radius")";

  // The insert statement, with REPLACE: a stored row with the same "id" is replaced.
  static const char* const insertSql;

  // Inserts this row through the connection's cached insert statement. Throws DatabaseError.
  void insert(Database& db) const { insert(db.cachedStatement(insertSql)); }
  // Inserts this row through `prepared`, a statement of `insertSql` that is ready to run, and
  // leaves it ready for the next row. Throws DatabaseError.
  void insert(Statement& prepared) const;
  // Reads the current row of a query that selected `columnList`. Throws StoredValueError.
  static EventLocationEntity fromRow(const Statement& row);
};

}  // namespace zem
