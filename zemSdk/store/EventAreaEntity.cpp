/*
 * Binds an area's six fields to the insert statement and reads them back from a query row, both in
 * the table's column order.
 */
#include "zemSdk/store/EventAreaEntity.h"

#include "zemSdk/store/ColumnCodec.h"

namespace zem {

const char* const EventAreaEntity::insertSql =
    R"(INSERT OR REPLACE INTO "eventAreaEntity" ("id", "locationId", "name", "description", )"
    R"("image", "beacons") VALUES (?, ?, ?, ?, ?, ?))";

// Parameters are 1-based while fromRow's columns are 0-based; run steps to completion and resets,
// and each later call overwrites all six bindings.
void EventAreaEntity::insert(Statement& statement) const {
  column::bind(statement, 1, id);
  column::bind(statement, 2, locationId);
  column::bind(statement, 3, name);
  column::bind(statement, 4, description);
  column::bind(statement, 5, image);
  column::bind(statement, 6, beacons);
  statement.run();
}

EventAreaEntity EventAreaEntity::fromRow(const Statement& row) {
  return EventAreaEntity{
      .id = column::readText(row, 0),
      .locationId = column::readText(row, 1),
      .name = column::readText(row, 2),
      .description = column::readText(row, 3),
      .image = column::readText(row, 4),
      .beacons = column::readOptionalTextList(row, 5),
  };
}

}  // namespace zem
