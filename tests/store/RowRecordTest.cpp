/*
 * Tests how the store writes entity fields into SQLite columns and reads them back. Text lists
 * become compact JSON arrays through `column::encodeTextList` and are parsed by
 * `column::decodeTextList`, and any malformed text throws `StoredValueError`. Entities are
 * inserted inside `manager.write`, then checked two ways: raw rows from the fixture's independent
 * connection show the exact stored values and SQLite storage classes, and `fromRow` reads them
 * back into equal entities. Other cases cover replacing a row that has the same id, the
 * row-position rules of cached statements, and values that cannot be decoded making `fetchAll`
 * fail.
 */
#include <gtest/gtest.h>

#include "StoreFixture.h"
#include "zemSdk/store/ColumnCodec.h"
#include "zemSdk/store/EventAreaEntity.h"
#include "zemSdk/store/EventEntity.h"
#include "zemSdk/store/EventLocationEntity.h"
#include "zemSdk/store/EventRepository.h"

namespace zem {
namespace {

using test::StoreTest;
using Texts = std::vector<std::string>;

// Sets only the required fields and leaves every optional one at its default; the 'e2' row checked
// below shows these stored as NULL.
EventEntity event(std::string id) {
  return EventEntity{
      .id = std::move(id), .type = "t", .name = "n", .description = "d", .image = "i"};
}

TEST(ColumnCodecTest, ListsAreCompactJsonArraysWithEscapedSlashesAndDecodeBack) {
  struct Case {
    Texts list;
    std::string json;
  };
  const std::vector<Case> cases = {
      {{}, "[]"},
      {{""}, R"([""])"},
      {{"a", "b"}, R"(["a","b"])"},
      {{"https://x/y"}, R"(["https:\/\/x\/y"])"},
      {{"q\"uote", "back\\slash"}, R"(["q\"uote","back\\slash"])"},
      {{"line\nbreak\ttab", std::string("nul\0x", 5)}, R"(["line\nbreak\ttab","nul\u0000x"])"},
      {{"Zürich 🐝"}, R"(["Zürich 🐝"])"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(column::encodeTextList(c.list), c.json);
    // Streams the JSON text so a failing case can be identified.
    EXPECT_EQ(column::decodeTextList(c.json), c.list) << c.json;
  }
  // Any JSON array of strings reads, written by us or not.
  EXPECT_EQ(column::decodeTextList(R"([ "a" , "\u00fc/" ])"), (Texts{"a", "ü/"}));
}

TEST(ColumnCodecTest, TextThatIsNotAJsonArrayOfStringsFailsWithATypedError) {
  // Covers empty text, non-JSON, a truncated array, objects, a bare string, non-string or null
  // elements, nested arrays, JSON null and trailing text. Each must throw `StoredValueError`
  // specifically, not any other exception.
  for (const char* bad : {"", "not json", "[", "{}", R"({"a":["b"]})", R"("a")", "[1]",
                          R"(["a",null])", R"([["a"]])", "null", R"(["a"] x)"}) {
    EXPECT_THROW(column::decodeTextList(bad), StoredValueError) << bad;
  }
}

TEST_F(StoreTest, FieldsAreStoredWithTheirColumnEncodingsAndReadBackUnchanged) {
  // Every optional field is set. `startTime` is past the 32-bit range and `endTime` is negative,
  // to prove 64-bit signed storage. An empty `owners` list must be stored as "[]", which keeps it
  // distinct from an absent list stored as NULL.
  const EventEntity full{
      .id = "e1",
      .type = "conference",
      .name = "Summit",
      .description = "d",
      .image = "i.png",
      .organizer = "Org",
      .url = "https://zem.example/e1",
      .startTime = 17000000000123,
      .endTime = -5,
      .isPublic = true,
      .isGated = false,
      .tags = Texts{"a/b", "c"},
      .owners = Texts{},
  };
  const EventEntity bare = event("e2");
  // `lng` is absent and must be stored as NULL. `lat` and `radius` are exact binary fractions, so
  // their text forms compare exactly.
  const EventLocationEntity location{.id = "l1",
                                     .eventId = "e1",
                                     .name = "Hall",
                                     .address = "Main St 1",
                                     .mapLink = "m",
                                     .beacons = Texts{"b1"},
                                     .allowUserBeacons = false,
                                     .lat = 47.5,
                                     .lng = std::nullopt,
                                     .radius = 100.25};
  const EventAreaEntity area{.id = "a1",
                             .locationId = "l1",
                             .name = "Stage",
                             .description = "front",
                             .image = "s.png",
                             .beacons = std::nullopt};
  // All four rows go in within one write, with each row added after the row its id refers to.
  manager.write([&](Database& db) {
    full.insert(db);
    bare.insert(db);
    location.insert(db);
    area.insert(db);
  });

  // `at(0)` throws if the query returns no row, so a missing row fails the test instead of
  // comparing empty.
  const auto row = [&](const std::string& sql) { return rawRows(sql).at(0); };
  // `typeof` reports SQLite's storage class, which shows that booleans are stored as integers 0
  // and 1, times as integers, and the organizer as text.
  const char* eventColumns =
      R"(SELECT typeof("organizer"), "startTime", typeof("startTime"), "endTime", "isPublic",
         typeof("isPublic"), "isGated", "tags", "owners" FROM "eventEntity" WHERE "id" = )";
  EXPECT_EQ(row(std::string(eventColumns) + "'e1'"),
            (Texts{"text", "17000000000123", "integer", "-5", "1", "integer", "0",
                   R"(["a\/b","c"])", "[]"}));
  // `typeof` prints lowercase "null", while `rawRows` prints a NULL value as "NULL"; this row
  // shows both for every optional column.
  EXPECT_EQ(row(std::string(eventColumns) + "'e2'"),
            (Texts{"null", "NULL", "null", "NULL", "NULL", "null", "NULL", "NULL", "NULL"}));
  // A false `allowUserBeacons` is stored as 0, not NULL.
  EXPECT_EQ(row(R"(SELECT "beacons", "allowUserBeacons", typeof("lat"), "lat", "lng", "radius"
                   FROM "eventLocationEntity")"),
            (Texts{R"(["b1"])", "0", "real", "47.5", "NULL", "100.25"}));
  // A `nullopt` beacon list is stored as NULL, not "[]".
  EXPECT_EQ(row(R"(SELECT "beacons" FROM "eventAreaEntity")"), Texts{"NULL"});

  // `columnList` gives the columns in the order `fromRow` reads them, and ORDER BY "id" yields
  // 'e1' before 'e2'.
  manager.read([&](Database& db) {
    Statement& query = db.cachedStatement(std::string("SELECT ") + EventEntity::columnList +
                                          R"( FROM "eventEntity" ORDER BY "id")");
    ASSERT_TRUE(query.step());
    EXPECT_EQ(EventEntity::fromRow(query), full);
    ASSERT_TRUE(query.step());
    EXPECT_EQ(EventEntity::fromRow(query), bare);
  });
}

// A second insert with the same id must replace the whole row, not merge into it. `second` has no
// tags, so the old tags must disappear.
TEST_F(StoreTest, InsertingAStoredIdReplacesTheRowInEachTable) {
  EventEntity first = event("e1");
  first.tags = Texts{"old"};
  EventEntity second = event("e1");
  second.name = "renamed";
  EventLocationEntity location{
      .id = "l1", .eventId = "e1", .name = "n", .address = "a", .mapLink = "m"};
  EventAreaEntity area{
      .id = "a1", .locationId = "l1", .name = "n", .description = "d", .image = "i"};
  manager.write([&](Database& db) {
    first.insert(db);
    location.insert(db);
    area.insert(db);
  });
  location.eventId = "e2";
  area.name = "renamed";
  manager.write([&](Database& db) {
    second.insert(db);
    location.insert(db);
    area.insert(db);
  });
  // `ifnull` keeps a NULL `tags` value from turning the whole concatenation into NULL. "renamed
  // NULL" means the new name is stored and the old tags are gone.
  EXPECT_EQ(rawColumn(R"(SELECT "name" || ' ' || ifnull("tags", 'NULL') FROM "eventEntity")"),
            Texts{"renamed NULL"});
  EXPECT_EQ(rawColumn(R"(SELECT "eventId" FROM "eventLocationEntity")"), Texts{"e2"});
  EXPECT_EQ(rawColumn(R"(SELECT "name" FROM "eventAreaEntity")"), Texts{"renamed"});
}

// A cached statement reads its own row, even with a twin statement of the same SQL on the
// connection, and refuses reads SQLite would answer with a made-up NULL.
TEST_F(StoreTest, AStatementReadsItsOwnRowAndOnlyARowThatExists) {
  manager.write([](Database& db) {
    db.execute(R"(INSERT INTO "eventEntity" ("id","type","name","description","image")
                  VALUES ('a','t','n','d','i'), ('b','t','n','d','i'))");
  });
  manager.read([](Database& db) {
    const std::string sql = R"(SELECT "id", "organizer" FROM "eventEntity" ORDER BY "id")";
    // An uncached statement with the same SQL is stepped to the last row first. The cached
    // statement must keep its own position regardless.
    Statement twin(db, sql);
    ASSERT_TRUE(twin.step());
    ASSERT_TRUE(twin.step());
    Statement& query = db.cachedStatement(sql);
    // No step has happened yet, so there is no current row and any column read throws.
    EXPECT_THROW(query.columnType(0), DatabaseError);
    ASSERT_TRUE(query.step());
    EXPECT_EQ(query.columnText(0), "a");
    // Column 1 exists but holds NULL, so it reports the null type instead of throwing.
    EXPECT_EQ(query.columnType(1), Statement::Type::null);
    // Only columns 0 and 1 are selected, so index 2 is past the end and -1 is below it.
    EXPECT_THROW(query.columnText(2), DatabaseError);
    EXPECT_THROW(query.columnInteger(-1), DatabaseError);
    ASSERT_TRUE(query.step());
    EXPECT_EQ(query.columnText(0), "b");
    EXPECT_FALSE(query.step());
    // After `step()` has returned false there is no row, so reading throws instead of yielding a
    // NULL.
    EXPECT_THROW(query.columnReal(0), DatabaseError);
    // Taken from the cache again, it starts before its first row.
    Statement& again = db.cachedStatement(sql);
    EXPECT_EQ(&again, &query);
    EXPECT_THROW(again.columnType(0), DatabaseError);
    ASSERT_TRUE(again.step());
    EXPECT_EQ(again.columnText(0), "a");
  });
}

// Values written by something other than this code: reading them fails with a typed error.
TEST_F(StoreTest, AStoredValueThatDoesNotDecodeFailsTheReadWithATypedError) {
  // Each statement stores one value the entity code cannot decode: bad or non-string JSON in a
  // list column, an integer where a list belongs, text in integer, boolean or real columns, a NULL
  // id, a blob image, or a truncated array. Rows for the location and area cases are preceded by
  // the rows they refer to.
  const std::vector<std::string> rows = {
      R"(INSERT INTO "eventEntity" ("id","type","name","description","image","tags")
         VALUES ('e','t','n','d','i','not json'))",
      R"(INSERT INTO "eventEntity" ("id","type","name","description","image","owners")
         VALUES ('e','t','n','d','i','{"a":1}'))",
      R"(INSERT INTO "eventEntity" ("id","type","name","description","image","tags")
         VALUES ('e','t','n','d','i','[1,2]'))",
      R"(INSERT INTO "eventEntity" ("id","type","name","description","image","tags")
         VALUES ('e','t','n','d','i',42))",
      R"(INSERT INTO "eventEntity" ("id","type","name","description","image","startTime")
         VALUES ('e','t','n','d','i','soon'))",
      R"(INSERT INTO "eventEntity" ("id","type","name","description","image","isPublic")
         VALUES ('e','t','n','d','i','yes'))",
      R"(INSERT INTO "eventEntity" ("id","type","name","description","image")
         VALUES (NULL,'t','n','d','i'))",
      R"(INSERT INTO "eventEntity" ("id","type","name","description","image")
         VALUES ('e','t','n','d',x'00ff'))",
      R"(INSERT INTO "eventEntity" ("id","type","name","description","image") VALUES ('e','t','n','d','i');
         INSERT INTO "eventLocationEntity" ("id","eventId","name","address","mapLink","beacons")
         VALUES ('l','e','n','a','m','[null]'))",
      R"(INSERT INTO "eventEntity" ("id","type","name","description","image") VALUES ('e','t','n','d','i');
         INSERT INTO "eventLocationEntity" ("id","eventId","name","address","mapLink","lat")
         VALUES ('l','e','n','a','m','north'))",
      R"(INSERT INTO "eventEntity" ("id","type","name","description","image") VALUES ('e','t','n','d','i');
         INSERT INTO "eventLocationEntity" ("id","eventId","name","address","mapLink") VALUES ('l','e','n','a','m');
         INSERT INTO "eventAreaEntity" ("id","locationId","name","description","image","beacons")
         VALUES ('a','l','n','d','i','["x"'))",
  };
  for (const auto& sql : rows) {
    manager.write([&](Database& db) {
      // Clears all rows first, so only this case's rows exist; every case reuses the id 'e'.
      EventRepository::deleteAll(db);
      db.execute(sql.c_str());
    });
    // The read must fail with `StoredValueError` specifically, for each case.
    EXPECT_THROW(manager.read(EventRepository::fetchAll), StoredValueError) << sql;
  }
  // The connection reads again once the value is gone.
  manager.write(EventRepository::deleteAll);
  EXPECT_TRUE(manager.read(EventRepository::fetchAll).empty());
}

}  // namespace
}  // namespace zem
