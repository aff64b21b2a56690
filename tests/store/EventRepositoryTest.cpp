/*
 * Checks how EventRepository converts a PresenceProofResponseDto into stored records and back, and
 * how save, replaceAll, fetchAll and deleteAll work on the StoreTest database. Small JSON builders
 * make records with only the required fields plus an `extra` fragment. decode turns them into
 * DTOs, and converted turns those into repository records. shape reduces fetched events to a
 * sorted tree of ids so that tests compare structure whatever the row order, and generated builds
 * large nested stores directly. The tests cover which absent values survive a round trip, linking
 * by id alone, whole replacement under injected failures, and readers running beside writers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "StoreFixture.h"
#include "zemSdk/store/EventRepository.h"

namespace zem {
namespace {

using test::StoreTest;
using Texts = std::vector<std::string>;
using Events = std::vector<EventWithLocationsAndAreas>;

// Throws the parser's message, so a broken test fixture fails loudly instead of producing an empty
// DTO.
PresenceProofResponseDto decode(const std::string& json) {
  std::string error;
  auto dto = PresenceProofResponseDto::fromJson(json, &error);
  if (!dto) throw std::runtime_error(error);
  return *dto;
}

// `extra` is spliced in before the closing brace, so it must start with a comma. The name is "n"
// plus the id, e.g. "ne1" for "e1".
std::string eventJson(const std::string& id, const std::string& extra = "") {
  return R"({"id":")" + id + R"(","type":"t","name":"n)" + id +
         R"(","description":"d","image":"i")" + extra + "}";
}

std::string locationJson(const std::string& id, const std::string& extra = "") {
  // Only the required location fields are set. Beacons, geofence and areas come through `extra`.
  return R"({"id":")" + id + R"(","name":"n","address":"a","mapLink":"m")" + extra + "}";
}

std::string areaJson(const std::string& id) {
  // An area with only its required fields and no beacons.
  return R"({"id":")" + id + R"(","name":"n","description":"d","image":"i"})";
}

EventWithLocationsAndAreas converted(const std::string& json) {
  return EventRepository::convert(decode(json));
}

// The ids under each event, in a fixed order, e.g. "e1[l1(a1,a2),l2()]".
std::string shape(Events events) {
  // Sorting by id at every level makes the result independent of the order rows come back in. An
  // absent list prints just like an empty one.
  std::sort(events.begin(), events.end(),
            [](const auto& a, const auto& b) { return a.event.id < b.event.id; });
  std::string out;
  for (const auto& e : events) {
    out += (out.empty() ? "" : " ") + e.event.id + "[";
    auto locations = e.locations.value_or(std::vector<LocationWithAreas>{});
    std::sort(locations.begin(), locations.end(),
              [](const auto& a, const auto& b) { return a.location.id < b.location.id; });
    for (std::size_t i = 0; i < locations.size(); ++i) {
      out += (i ? "," : "") + locations[i].location.id + "(";
      auto areas = locations[i].areas.value_or(std::vector<EventAreaEntity>{});
      std::sort(areas.begin(), areas.end(),
                [](const auto& a, const auto& b) { return a.id < b.id; });
      for (std::size_t j = 0; j < areas.size(); ++j)
        out += (j ? "," : "") + areas[j].id;
      out += ")";
    }
    out += "]";
  }
  return out;
}

// A store of `events` events with `locations` locations of `areas` areas each; ids carry `tag`.
Events generated(const std::string& tag, int events, int locations, int areas) {
  Events result;
  for (int e = 0; e < events; ++e) {
    // Ids nest their parent's id. With tag "old", event 0 is "olde0", its location 1 is "olde0l1",
    // and that location's area 0 is "olde0l1a0". Each event also carries the tag as its only tag.
    EventWithLocationsAndAreas event{.event = EventEntity{.id = tag + "e" + std::to_string(e),
                                                          .type = "t",
                                                          .name = "n",
                                                          .description = "d",
                                                          .image = "i",
                                                          .tags = Texts{tag}},
                                     .locations = std::vector<LocationWithAreas>{}};
    for (int l = 0; l < locations; ++l) {
      LocationWithAreas location{
          .location = EventLocationEntity{.id = event.event.id + "l" + std::to_string(l),
                                          .eventId = event.event.id,
                                          .name = "n",
                                          .address = "a",
                                          .mapLink = "m"},
          .areas = std::vector<EventAreaEntity>{}};
      for (int a = 0; a < areas; ++a) {
        location.areas->push_back(
            EventAreaEntity{.id = location.location.id + "a" + std::to_string(a),
                            .locationId = location.location.id,
                            .name = "n",
                            .description = "d",
                            .image = "i"});
      }
      event.locations->push_back(std::move(location));
    }
    result.push_back(std::move(event));
  }
  return result;
}

TEST(EventRepositoryConvertTest, CopiesEveryFieldAndLinksChildrenToTheirParents) {
  const std::string areas =
      "[" + areaJson("a1") +
      R"(,{"id":"a2","name":"n","description":"d","image":"i","beacons":["x","y"]}])";
  const std::string location =
      locationJson("l1", R"(,"beacons":["b"],"allowUserBeacons":true,)"
                         R"("geofence":{"lat":1.5,"lng":-2.25,"radius":30},"areas":)" +
                             areas);
  const auto result = converted(
      eventJson("e1", R"(,"organizer":"o","url":"u","startTime":17000000000123,"endTime":-1,)"
                      R"("isPublic":true,"isGated":false,"tags":["a/b"],"owners":[],)"
                      R"("locations":[)" +
                          location + "]"));
  EXPECT_EQ(result.event, (EventEntity{.id = "e1",
                                       .type = "t",
                                       .name = "ne1",
                                       .description = "d",
                                       .image = "i",
                                       .organizer = "o",
                                       .url = "u",
                                       .startTime = 17000000000123,
                                       .endTime = -1,
                                       .isPublic = true,
                                       .isGated = false,
                                       .tags = Texts{"a/b"},
                                       .owners = Texts{}}));
  ASSERT_TRUE(result.locations);
  ASSERT_EQ(result.locations->size(), 1u);
  const LocationWithAreas& first = result.locations->front();
  EXPECT_EQ(first.location, (EventLocationEntity{.id = "l1",
                                                 .eventId = "e1",
                                                 .name = "n",
                                                 .address = "a",
                                                 .mapLink = "m",
                                                 .beacons = Texts{"b"},
                                                 .allowUserBeacons = true,
                                                 .lat = 1.5,
                                                 .lng = -2.25,
                                                 .radius = 30}));
  ASSERT_TRUE(first.areas);
  EXPECT_EQ(*first.areas,
            (std::vector<EventAreaEntity>{EventAreaEntity{.id = "a1",
                                                          .locationId = "l1",
                                                          .name = "n",
                                                          .description = "d",
                                                          .image = "i",
                                                          .beacons = std::nullopt},
                                          EventAreaEntity{.id = "a2",
                                                          .locationId = "l1",
                                                          .name = "n",
                                                          .description = "d",
                                                          .image = "i",
                                                          .beacons = Texts{"x", "y"}}}));
}

TEST(EventRepositoryConvertTest, AbsentStaysAbsentAndEmptyStaysEmpty) {
  // An event with no locations key keeps locations absent, not empty.
  const auto bare = converted(eventJson("e"));
  EXPECT_FALSE(bare.locations);
  EXPECT_FALSE(bare.event.tags);
  EXPECT_FALSE(bare.event.isPublic);

  const auto empty = converted(eventJson("e", R"(,"locations":[])"));
  ASSERT_TRUE(empty.locations);
  EXPECT_TRUE(empty.locations->empty());

  const auto locations = converted(
      eventJson("e", R"(,"locations":[)" + locationJson("noAreas") + "," +
                         locationJson("emptyAreas", R"(,"areas":[],"geofence":{"lat":4.5})") + "," +
                         locationJson("emptyGeofence", R"(,"geofence":{})") + "]"));
  const auto& l = *locations.locations;
  EXPECT_FALSE(l[0].areas);
  EXPECT_FALSE(l[0].location.lat || l[0].location.lng || l[0].location.radius);
  ASSERT_TRUE(l[1].areas);
  EXPECT_TRUE(l[1].areas->empty());
  // A partial geofence sets only the values it has: lat becomes 4.5, while lng and radius stay
  // unset.
  EXPECT_EQ(l[1].location.lat, 4.5);
  EXPECT_FALSE(l[1].location.lng || l[1].location.radius);
  // An empty geofence object leaves all three values unset, just as no geofence does.
  EXPECT_FALSE(l[2].location.lat || l[2].location.lng || l[2].location.radius);
}

TEST_F(StoreTest, SavedEventsReadBackWithListsWhereTheyWereAbsent) {
  const Events events = {
      converted(eventJson("bare")),
      converted(eventJson("full", R"(,"tags":[],"owners":["o/1"],"locations":[)" +
                                      locationJson("l1", R"(,"geofence":{"lng":8.5})") + "," +
                                      locationJson("l2", R"(,"areas":[)" + areaJson("a1") + "]") +
                                      "]")),
  };
  manager.write([&](Database& db) { EventRepository::save(events, db); });
  // Only lng is stored. The absent lat and radius are NULL columns, not 0.
  EXPECT_EQ(rawColumn(R"(SELECT ifnull("lat", 'NULL') || ifnull("lng", 'NULL') ||
                             ifnull("radius", 'NULL') FROM "eventLocationEntity" WHERE "id"='l1')"),
            Texts{"NULL8.5NULL"});

  Events fetched = manager.read(EventRepository::fetchAll);
  std::sort(fetched.begin(), fetched.end(),
            [](const auto& a, const auto& b) { return a.event.id < b.event.id; });
  ASSERT_EQ(fetched.size(), 2u);
  // What was absent comes back as an empty list; everything else exactly as saved.
  Events expected = events;
  // Only child lists are filled in: the bare event's locations and l1's areas. Absent tags and
  // geofence values still come back absent, and the empty tags list stays empty.
  expected[0].locations.emplace();
  expected[1].locations->at(0).areas.emplace();
  std::sort(expected.begin(), expected.end(),
            [](const auto& a, const auto& b) { return a.event.id < b.event.id; });
  // Sorted so that the locations match the expected ones, which are listed in id order.
  for (auto& e : fetched) {
    std::sort(e.locations->begin(), e.locations->end(),
              [](const auto& a, const auto& b) { return a.location.id < b.location.id; });
  }
  EXPECT_EQ(fetched, expected);
}

TEST_F(StoreTest, AStoredEventReadsBackAsTheRecordItCameFromWithEveryLocationGeofenced) {
  const auto original = decode(eventJson(
      "e1", R"(,"organizer":"o","startTime":1700000000,"isGated":true,"owners":["a","b"],)"
            R"("locations":[)" +
                locationJson("l1", R"(,"beacons":["B1"],"geofence":{"lat":1.5,"radius":20},)"
                                   R"("areas":[)" +
                                       areaJson("a1") + "]") +
                "," + locationJson("l2") + "]"));
  manager.write(
      [&](Database& db) { EventRepository::replaceAll({EventRepository::convert(original)}, db); });
  auto stored = manager.read(EventRepository::fetchAll);
  ASSERT_EQ(stored.size(), 1u);
  std::sort(stored[0].locations->begin(), stored[0].locations->end(),
            [](const auto& a, const auto& b) { return a.location.id < b.location.id; });

  // A location stored without a geofence comes back with one whose values are all absent, and
  // without areas as an empty list; everything else as received.
  const auto expected = decode(eventJson(
      "e1", R"(,"organizer":"o","startTime":1700000000,"isGated":true,"owners":["a","b"],)"
            R"("locations":[)" +
                locationJson("l1", R"(,"beacons":["B1"],"geofence":{"lat":1.5,"radius":20},)"
                                   R"("areas":[)" +
                                       areaJson("a1") + "]") +
                "," + locationJson("l2", R"(,"geofence":{},"areas":[])") + "]"));
  // On a mismatch the fetched record is printed as JSON.
  EXPECT_EQ(EventRepository::toResponse(stored[0]), expected)
      << EventRepository::toResponse(stored[0]).toJson();
}

TEST_F(StoreTest, RowsAreLinkedByIdAloneSoReplacedRowsMoveAndOrphansStayHidden) {
  // Two events share location "shared": the later insert replaces the row, which then names the
  // later event.
  manager.write([&](Database& db) {
    EventRepository::save(
        {converted(eventJson("e1", R"(,"locations":[)" + locationJson("own1") + "," +
                                       locationJson("shared") + "]")),
         converted(eventJson("e2", R"(,"locations":[)" + locationJson("shared") + "]"))},
        db);
  });
  // own1 stays under e1, while shared now names e2.
  EXPECT_EQ(shape(manager.read(EventRepository::fetchAll)), "e1[own1()] e2[shared()]");

  // Saving e1 again with other locations replaces its row; the earlier location stays under it.
  manager.write([&](Database& db) {
    EventRepository::save(
        {converted(eventJson("e1", R"(,"locations":[)" + locationJson("l9") + "]"))}, db);
  });
  EXPECT_EQ(shape(manager.read(EventRepository::fetchAll)), "e1[l9(),own1()] e2[shared()]");

  // Rows whose parent is not stored are never returned.
  manager.write([](Database& db) {
    db.execute(R"(INSERT INTO "eventLocationEntity" ("id","eventId","name","address","mapLink")
                  VALUES ('orphanLocation','nobody','n','a','m');
                  INSERT INTO "eventAreaEntity" ("id","locationId","name","description","image")
                  VALUES ('orphanArea','nowhere','n','d','i'),
                         ('underOrphan','orphanLocation','n','d','i'),
                         ('underOwn1','own1','n','d','i'))");
  });
  // underOwn1 attaches through own1. orphanLocation, the area under it, and the area under a
  // missing location are all left out.
  EXPECT_EQ(shape(manager.read(EventRepository::fetchAll)),
            "e1[l9(),own1(underOwn1)] e2[shared()]");

  // deleteAll empties all three tables, orphan rows included.
  manager.write(EventRepository::deleteAll);
  for (const char* table : {"eventEntity", "eventLocationEntity", "eventAreaEntity"}) {
    EXPECT_EQ(rowCount(table), 0) << table;
  }
}

TEST_F(StoreTest, AnEmptyStoreFetchesNothingAndDeletesWithoutError) {
  EXPECT_TRUE(manager.read(EventRepository::fetchAll).empty());
  EXPECT_NO_THROW(manager.write(EventRepository::deleteAll));
  manager.write([&](Database& db) { EventRepository::save(generated("x", 2, 1, 1), db); });
  // replaceAll with no events empties the store.
  manager.write([&](Database& db) { EventRepository::replaceAll({}, db); });
  EXPECT_TRUE(manager.read(EventRepository::fetchAll).empty());
}

// Fails the n-th row deletion or insertion of a replacement, for every n: the store always keeps
// the previous events whole, until n is past the last row and the new events are in.
TEST_F(StoreTest, AReplacementThatFailsAnywhereKeepsThePreviousEvents) {
  const Events before = generated("old", 2, 2, 2);
  const Events after = generated("new", 3, 2, 1);
  manager.write([&](Database& db) {
    EventRepository::save(before, db);
    // The temp table and temp triggers belong to this connection only and are not part of the main
    // schema.
    db.execute("CREATE TEMP TABLE fault (remaining INTEGER NOT NULL)");
    db.execute("INSERT INTO fault VALUES (-1)");
    for (const char* table : {"eventEntity", "eventLocationEntity", "eventAreaEntity"}) {
      for (const char* op : {"INSERT", "DELETE"}) {
        // Six BEFORE triggers, one per operation and table. With remaining = 2, the first two row
        // operations pass (2 to 1 to 0) and the third takes it to -1 and aborts. Once remaining is
        // negative, the WHEN clause keeps the triggers from firing, so -1 turns them off.
        db.execute(
            (std::string("CREATE TEMP TRIGGER fail_") + op + "_" + table + " BEFORE " + op +
             " ON main.\"" + table +
             "\" WHEN (SELECT remaining FROM fault) >= 0 BEGIN "
             "UPDATE fault SET remaining = remaining - 1; "
             "SELECT RAISE(ABORT, 'injected fault') WHERE (SELECT remaining FROM fault) < 0; "
             "END")
                .c_str());
      }
    }
  });
  const std::string beforeShape = shape(before);

  int failures = 0;
  for (int n = 0;; ++n) {
    manager.write([&](Database& db) {
      // Arming runs in its own write, so it is committed before the replacement starts. If the
      // replacement aborts, its rollback restores remaining to n.
      Statement& arm = db.cachedStatement("UPDATE fault SET remaining = ?");
      arm.bindInteger(1, n);
      arm.run();
    });
    try {
      manager.write([&](Database& db) { EventRepository::replaceAll(after, db); });
    } catch (const DatabaseError& e) {
      ++failures;
      EXPECT_NE(std::string(e.what()).find("injected fault"), std::string::npos) << e.what();
      // After every abort the store reads exactly as it did before the replacement.
      ASSERT_EQ(shape(manager.read(EventRepository::fetchAll)), beforeShape) << "fault at " << n;
      continue;
    }
    // The first n at which no fault fires ends the loop, because every row operation passed.
    break;
  }
  // 14 rows deleted and 15 inserted: a fault at each of them was tried.
  EXPECT_EQ(failures, 14 + 15);
  EXPECT_EQ(shape(manager.read(EventRepository::fetchAll)), shape(after));
}

// A reader running beside replacements sees the old or the new events, whole, never an empty or
// half-written store.
TEST_F(StoreTest, ReadersNeverSeeAReplacementHalfDone) {
  // The two stores have the same shape with different tags, so any mixture of them, or an empty
  // store, matches neither shapeA nor shapeB.
  const Events a = generated("a", 5, 2, 2);
  const Events b = generated("b", 5, 2, 2);
  const std::string shapeA = shape(a);
  const std::string shapeB = shape(b);
  manager.write([&](Database& db) { EventRepository::save(a, db); });

  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::string unexpected;
  std::thread reader([&] {
    // Keeps reading until the writer is done, and reads at least once even if the writer finishes
    // first.
    while (!done || reads == 0) {
      const std::string seen = shape(manager.read(EventRepository::fetchAll));
      ++reads;
      if (seen != shapeA && seen != shapeB) {
        // Only the reader thread writes `unexpected`, and the main thread reads it only after
        // join.
        unexpected = seen;
        return;
      }
    }
  });
  for (int i = 0; i < 12; ++i) {
    // Alternates b, a, b and so on. The last pass, i = 11, writes a.
    manager.write([&](Database& db) { EventRepository::replaceAll(i % 2 ? a : b, db); });
  }
  done = true;
  reader.join();
  EXPECT_EQ(unexpected, "");
  EXPECT_GT(reads, 0);
}

}  // namespace
}  // namespace zem
