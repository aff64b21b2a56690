/*
 * Maps a location's ten fields to and from "eventLocationEntity": insert binds them as parameters
 * 1 to 10 and runs the statement, and fromRow reads columns 0 to 9.
 */
#include "zemSdk/store/EventLocationEntity.h"

#include "zemSdk/store/ColumnCodec.h"

namespace zem {

// The order must stay in step with columnList and the bind indices, since both sides work by
// position.
const char* const EventLocationEntity::insertSql =
    R"(INSERT OR REPLACE INTO "eventLocationEntity" ("id", "eventId", "name", "address", )"
    R"("mapLink", "beacons", "allowUserBeacons", "lat", "lng", "radius") )"
    R"(VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?))";

void EventLocationEntity::insert(Statement& statement) const {
  column::bind(statement, 1, id);
  column::bind(statement, 2, eventId);
  column::bind(statement, 3, name);
  column::bind(statement, 4, address);
  column::bind(statement, 5, mapLink);
  column::bind(statement, 6, beacons);
  column::bind(statement, 7, allowUserBeacons);
  column::bind(statement, 8, lat);
  column::bind(statement, 9, lng);
  column::bind(statement, 10, radius);
  statement.run();
}

// The geofence values lat, lng and radius occupy columns 7 to 9, in the same order as in
// columnList.
EventLocationEntity EventLocationEntity::fromRow(const Statement& row) {
  return EventLocationEntity{
      .id = column::readText(row, 0),
      .eventId = column::readText(row, 1),
      .name = column::readText(row, 2),
      .address = column::readText(row, 3),
      .mapLink = column::readText(row, 4),
      .beacons = column::readOptionalTextList(row, 5),
      .allowUserBeacons = column::readOptionalBool(row, 6),
      .lat = column::readOptionalDouble(row, 7),
      .lng = column::readOptionalDouble(row, 8),
      .radius = column::readOptionalDouble(row, 9),
  };
}

}  // namespace zem
