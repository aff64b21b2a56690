/*
 * Maps an event's thirteen fields to and from "eventEntity": insert binds them as parameters 1 to
 * 13 and runs the statement, and fromRow reads columns 0 to 12 of the current row.
 */
#include "zemSdk/store/EventEntity.h"

#include "zemSdk/store/ColumnCodec.h"

namespace zem {

// The column order here must match columnList and the bind indices in insert, because rows are
// read back by position.
const char* const EventEntity::insertSql =
    R"(INSERT OR REPLACE INTO "eventEntity" ("id", "type", "name", "description", "image", )"
    R"("organizer", "url", "startTime", "endTime", "isPublic", "isGated", "tags", "owners") )"
    R"(VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))";

void EventEntity::insert(Statement& statement) const {
  column::bind(statement, 1, id);
  column::bind(statement, 2, type);
  column::bind(statement, 3, name);
  column::bind(statement, 4, description);
  column::bind(statement, 5, image);
  column::bind(statement, 6, organizer);
  column::bind(statement, 7, url);
  column::bind(statement, 8, startTime);
  column::bind(statement, 9, endTime);
  column::bind(statement, 10, isPublic);
  column::bind(statement, 11, isGated);
  column::bind(statement, 12, tags);
  column::bind(statement, 13, owners);
  statement.run();
}

// Field k is parameter k+1 in insert and column k here: for example, startTime is parameter 8 and
// column 7, and owners is parameter 13 and column 12.
EventEntity EventEntity::fromRow(const Statement& row) {
  return EventEntity{
      .id = column::readText(row, 0),
      .type = column::readText(row, 1),
      .name = column::readText(row, 2),
      .description = column::readText(row, 3),
      .image = column::readText(row, 4),
      .organizer = column::readOptionalText(row, 5),
      .url = column::readOptionalText(row, 6),
      .startTime = column::readOptionalInt64(row, 7),
      .endTime = column::readOptionalInt64(row, 8),
      .isPublic = column::readOptionalBool(row, 9),
      .isGated = column::readOptionalBool(row, 10),
      .tags = column::readOptionalTextList(row, 11),
      .owners = column::readOptionalTextList(row, 12),
  };
}

}  // namespace zem
