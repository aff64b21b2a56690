// Replacing all stored events (1,000 events x 3 locations x 3 areas) in one write access, and
// reading them back, against the same work written directly on the sqlite3 C API: statements
// prepared once, the inserts in one transaction, the same query loop. Both sides encode and
// decode the list columns with the same codec, so the difference is the access layer's cost.
// The files live in $ZEM_BENCH_DIR (default: the system's temporary directory).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "zemSdk/store/ColumnCodec.h"
#include "zemSdk/store/DatabaseManager.h"
#include "zemSdk/store/EventRepository.h"

namespace {

using namespace zem;
using Events = std::vector<EventWithLocationsAndAreas>;

// Builds `events` events, each with `locations` locations, each with `areas` areas; children's ids
// extend their parent's, so every row points to an existing parent, e.g. event 5, location 2, area
// 1 gets id "event-5-loc-2-area-1" with locationId "event-5-loc-2".
Events makeEvents(int events, int locations, int areas) {
  Events result;
  for (int e = 0; e < events; ++e) {
    const std::string eventId = "event-" + std::to_string(e);
    // Every optional field is set, so the NULL branches of the raw binds and reads are never
    // taken; isGated alternates between true and false with the parity of e.
    EventWithLocationsAndAreas event{
        .event = EventEntity{.id = eventId,
                             .type = "conference",
                             .name = "Summit " + std::to_string(e),
                             .description = "Three days of talks and workshops on the waterfront",
                             .image = "https://cdn.example/events/" + std::to_string(e) + ".png",
                             .organizer = "Zem Events",
                             .url = "https://zem.example/e/" + std::to_string(e),
                             .startTime = 1767225600000 + e,
                             .endTime = 1767484800000 + e,
                             .isPublic = true,
                             .isGated = e % 2 == 0,
                             .tags = std::vector<std::string>{"tech", "outdoor"},
                             .owners = std::vector<std::string>{"owner-1"}},
        .locations = std::vector<LocationWithAreas>{}};
    // Each location's areas start empty and are filled below, so the optional holds a vector that
    // push_back can reach through the arrow.
    for (int l = 0; l < locations; ++l) {
      const std::string locationId = eventId + "-loc-" + std::to_string(l);
      LocationWithAreas location{
          .location = EventLocationEntity{.id = locationId,
                                          .eventId = eventId,
                                          .name = "Hall " + std::to_string(l),
                                          .address = "Quai 12, 8001 Zurich",
                                          .mapLink = "https://maps.example/?q=47.36,8.54",
                                          .beacons = std::vector<std::string>{"B1", "B2"},
                                          .allowUserBeacons = false,
                                          .lat = 47.36 + l,
                                          .lng = 8.54,
                                          .radius = 150.0},
          .areas = std::vector<EventAreaEntity>{}};
      for (int a = 0; a < areas; ++a) {
        location.areas->push_back(
            EventAreaEntity{.id = locationId + "-area-" + std::to_string(a),
                            .locationId = locationId,
                            .name = "Stage " + std::to_string(a),
                            .description = "The area next to the main entrance, on the left",
                            .image = "https://cdn.example/areas/" + std::to_string(a) + ".png",
                            .beacons = std::vector<std::string>{"B3"}});
      }
      event.locations->push_back(std::move(location));
    }
    result.push_back(std::move(event));
  }
  return result;
}

// Built once, on first use, outside any measured loop; Store's seed and both sides of each
// benchmark write and compare the very same data. 1000 events, 3000 locations and 9000 areas give
// the 13000 rows counted as items below.
const Events& data() {
  static const Events events = makeEvents(1000, 3, 3);
  return events;
}

// A fresh directory holding a database set up with the store's schema.
class Store {
 public:
  // mkdtemp replaces the six X's in place and creates the directory, which is why the pattern is
  // held in a writable std::string; it throws if that fails.
  Store() {
    const char* base = std::getenv("ZEM_BENCH_DIR");
    std::string pattern =
        ((base ? std::filesystem::path(base) : std::filesystem::temp_directory_path()) /
         "zem-bench-XXXXXX")
            .string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    manager_ = std::make_unique<DatabaseManager>(dir_);
    manager_->setupDatabase();
    // The tables are seeded with the full data, so the fetch benchmarks find 1000 events and each
    // replace starts by deleting 13000 rows.
    manager_->write([](Database& db) { EventRepository::save(data(), db); });
  }
  ~Store() {
    // The manager is released first, so its connection is closed before the files under it are
    // removed.
    manager_.reset();
    std::filesystem::remove_all(dir_);
  }
  DatabaseManager& manager() { return *manager_; }
  // The file RawStore opens as a second connection, while the Store's manager keeps its own open.
  std::filesystem::path file() const { return dir_ / DatabaseManager::databaseFileName; }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<DatabaseManager> manager_;
};

// The baseline: one sqlite3 connection and statements prepared once.
class RawStore {
 public:
  // The flags carry no SQLITE_OPEN_CREATE, so the file must already exist with its schema, as a
  // Store makes it.
  explicit RawStore(const std::filesystem::path& file) {
    // The same flags as the store: one thread at a time, no SQLite mutex.
    check(
        sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr));
    // Statements are compiled once here and reused for every row, with only the binds changing;
    // the placeholders are numbered 1 to 13 in the order replaceAll binds them.
    insertEvent_ = prepare(
        R"(INSERT OR REPLACE INTO "eventEntity" ("id", "type", "name", "description", "image", )"
        R"("organizer", "url", "startTime", "endTime", "isPublic", "isGated", "tags", "owners") )"
        R"(VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))");
    insertLocation_ = prepare(
        R"(INSERT OR REPLACE INTO "eventLocationEntity" ("id", "eventId", "name", "address", )"
        R"("mapLink", "beacons", "allowUserBeacons", "lat", "lng", "radius") )"
        R"(VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?))");
    insertArea_ = prepare(
        R"(INSERT OR REPLACE INTO "eventAreaEntity" ("id", "locationId", "name", "description", )"
        R"("image", "beacons") VALUES (?, ?, ?, ?, ?, ?))");
    // The column lists come from the entities, so the result indices that fetchAll reads, 0 to 12,
    // follow the same order the store uses.
    selectEvents_ =
        prepare(std::string("SELECT ") + EventEntity::columnList + R"( FROM "eventEntity")");
    selectLocations_ = prepare(std::string("SELECT ") + EventLocationEntity::columnList +
                               R"( FROM "eventLocationEntity" WHERE "eventId" = ?)");
    selectAreas_ = prepare(std::string("SELECT ") + EventAreaEntity::columnList +
                           R"( FROM "eventAreaEntity" WHERE "locationId" = ?)");
  }
  ~RawStore() {
    // Every statement is finalized before the connection is closed.
    for (sqlite3_stmt* s : {insertEvent_, insertLocation_, insertArea_, selectEvents_,
                            selectLocations_, selectAreas_})
      sqlite3_finalize(s);
    sqlite3_close(db_);
  }

  // Kept out of line so that profilers can tell the baseline's own work apart.
  [[gnu::noinline]] void replaceAll(const Events& events) {
    // BEGIN and COMMIT wrap the three deletes and all 13000 inserts, so the whole replace is one
    // transaction with one commit; the tables are emptied areas first, then locations, then
    // events.
    exec("BEGIN");
    exec(R"(DELETE FROM "eventAreaEntity")");
    exec(R"(DELETE FROM "eventLocationEntity")");
    exec(R"(DELETE FROM "eventEntity")");
    for (const auto& e : events) {
      sqlite3_stmt* s = insertEvent_;
      const EventEntity& v = e.event;
      // text() binds with SQLITE_STATIC, so SQLite keeps the string's pointer without copying; the
      // strings belong to the static data(), which outlives every step.
      text(s, 1, v.id);
      text(s, 2, v.type);
      text(s, 3, v.name);
      text(s, 4, v.description);
      text(s, 5, v.image);
      optText(s, 6, v.organizer);
      optText(s, 7, v.url);
      // Each optional is bound as its value or as NULL; booleans go in as the integers 0 and 1.
      v.startTime ? sqlite3_bind_int64(s, 8, *v.startTime) : sqlite3_bind_null(s, 8);
      v.endTime ? sqlite3_bind_int64(s, 9, *v.endTime) : sqlite3_bind_null(s, 9);
      v.isPublic ? sqlite3_bind_int(s, 10, *v.isPublic) : sqlite3_bind_null(s, 10);
      v.isGated ? sqlite3_bind_int(s, 11, *v.isGated) : sqlite3_bind_null(s, 11);
      list(s, 12, v.tags);
      list(s, 13, v.owners);
      // step() runs the insert and resets the statement, so the next row can reuse it.
      step(s);
      for (const auto& l : *e.locations) {
        sqlite3_stmt* ls = insertLocation_;
        const EventLocationEntity& lv = l.location;
        text(ls, 1, lv.id);
        text(ls, 2, lv.eventId);
        text(ls, 3, lv.name);
        text(ls, 4, lv.address);
        text(ls, 5, lv.mapLink);
        list(ls, 6, lv.beacons);
        lv.allowUserBeacons ? sqlite3_bind_int(ls, 7, *lv.allowUserBeacons)
                            : sqlite3_bind_null(ls, 7);
        lv.lat ? sqlite3_bind_double(ls, 8, *lv.lat) : sqlite3_bind_null(ls, 8);
        lv.lng ? sqlite3_bind_double(ls, 9, *lv.lng) : sqlite3_bind_null(ls, 9);
        lv.radius ? sqlite3_bind_double(ls, 10, *lv.radius) : sqlite3_bind_null(ls, 10);
        step(ls);
        for (const auto& a : *l.areas) {
          sqlite3_stmt* as = insertArea_;
          text(as, 1, a.id);
          text(as, 2, a.locationId);
          text(as, 3, a.name);
          text(as, 4, a.description);
          text(as, 5, a.image);
          list(as, 6, a.beacons);
          step(as);
        }
      }
    }
    exec("COMMIT");
  }

  [[gnu::noinline]] Events fetchAll() {
    // One transaction around all reads gives every query the same snapshot and spares SQLite a
    // transaction per statement.
    exec("BEGIN");
    Events result;
    sqlite3_stmt* s = selectEvents_;
    while (sqlite3_step(s) == SQLITE_ROW) {
      result.push_back(EventWithLocationsAndAreas{
          .event =
              EventEntity{.id = readText(s, 0),
                          .type = readText(s, 1),
                          .name = readText(s, 2),
                          .description = readText(s, 3),
                          .image = readText(s, 4),
                          .organizer = readOptText(s, 5),
                          .url = readOptText(s, 6),
                          .startTime = isNull(s, 7) ? std::nullopt
                                                    : std::optional(sqlite3_column_int64(s, 7)),
                          .endTime = isNull(s, 8) ? std::nullopt
                                                  : std::optional(sqlite3_column_int64(s, 8)),
                          .isPublic = isNull(s, 9) ? std::nullopt
                                                   : std::optional(sqlite3_column_int64(s, 9) != 0),
                          .isGated = isNull(s, 10)
                                         ? std::nullopt
                                         : std::optional(sqlite3_column_int64(s, 10) != 0),
                          .tags = readList(s, 11),
                          .owners = readList(s, 12)},
          .locations = std::nullopt});
    }
    // Resetting lets the next fetchAll run the query again from its first row.
    sqlite3_reset(s);
    // One query per event and one per location: 1 + 1000 + 3000 = 4001 query runs per fetch of the
    // full data.
    for (auto& e : result) {
      // emplace turns the nullopt set above into an empty vector, so an event without locations
      // reads back with an empty list rather than none.
      auto& locations = e.locations.emplace();
      sqlite3_stmt* ls = selectLocations_;
      // The id is bound without a copy; it lives in result, which does not reallocate while
      // locations are read for this event.
      text(ls, 1, e.event.id);
      while (sqlite3_step(ls) == SQLITE_ROW) {
        locations.push_back(LocationWithAreas{
            .location = EventLocationEntity{.id = readText(ls, 0),
                                            .eventId = readText(ls, 1),
                                            .name = readText(ls, 2),
                                            .address = readText(ls, 3),
                                            .mapLink = readText(ls, 4),
                                            .beacons = readList(ls, 5),
                                            .allowUserBeacons =
                                                isNull(ls, 6) ? std::nullopt
                                                              : std::optional(sqlite3_column_int64(
                                                                                  ls, 6) != 0),
                                            .lat = readOptDouble(ls, 7),
                                            .lng = readOptDouble(ls, 8),
                                            .radius = readOptDouble(ls, 9)},
            .areas = std::nullopt});
      }
      // Reset before the next event's id is bound, which the same statement needs to run again.
      sqlite3_reset(ls);
      for (auto& l : locations) {
        auto& areas = l.areas.emplace();
        sqlite3_stmt* as = selectAreas_;
        text(as, 1, l.location.id);
        while (sqlite3_step(as) == SQLITE_ROW) {
          areas.push_back(EventAreaEntity{.id = readText(as, 0),
                                          .locationId = readText(as, 1),
                                          .name = readText(as, 2),
                                          .description = readText(as, 3),
                                          .image = readText(as, 4),
                                          .beacons = readList(as, 5)});
        }
        sqlite3_reset(as);
      }
    }
    exec("COMMIT");
    return result;
  }

 private:
  void check(int rc) {
    // SQLITE_DONE and SQLITE_ROW count as success, so the same check wraps sqlite3_step as well as
    // open, prepare and exec; the message comes from the connection whenever db_ is set.
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
      throw std::runtime_error(db_ ? sqlite3_errmsg(db_) : "sqlite3 failure");
  }
  sqlite3_stmt* prepare(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    // A length of -1 makes SQLite read the SQL up to its terminating NUL.
    check(sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr));
    return s;
  }
  void exec(const char* sql) { check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr)); }
  void step(sqlite3_stmt* s) {
    check(sqlite3_step(s));
    sqlite3_reset(s);
  }
  static void text(sqlite3_stmt* s, int i, const std::string& v) {
    sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
  }
  static void optText(sqlite3_stmt* s, int i, const std::optional<std::string>& v) {
    // Both branches of the conditional must share a type, hence the cast of the NULL bind's result
    // to void.
    v ? text(s, i, *v) : static_cast<void>(sqlite3_bind_null(s, i));
  }
  static void list(sqlite3_stmt* s, int i, const std::optional<std::vector<std::string>>& v) {
    if (!v) {
      sqlite3_bind_null(s, i);
      return;
    }
    // json is a local that is gone when this function returns, so it is bound with
    // SQLITE_TRANSIENT, which makes SQLite copy it.
    const std::string json = column::encodeTextList(*v);
    sqlite3_bind_text(s, i, json.data(), static_cast<int>(json.size()), SQLITE_TRANSIENT);
  }
  static bool isNull(sqlite3_stmt* s, int i) { return sqlite3_column_type(s, i) == SQLITE_NULL; }
  // The length is taken after the text, so it counts the bytes of the text form, not a possibly
  // different earlier form.
  static std::string readText(sqlite3_stmt* s, int i) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
    return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s, i)));
  }
  static std::optional<std::string> readOptText(sqlite3_stmt* s, int i) {
    if (isNull(s, i)) return std::nullopt;
    return readText(s, i);
  }
  static std::optional<double> readOptDouble(sqlite3_stmt* s, int i) {
    if (isNull(s, i)) return std::nullopt;
    return sqlite3_column_double(s, i);
  }
  // NULL reads back as nullopt; any other value is decoded with the same codec the store uses.
  static std::optional<std::vector<std::string>> readList(sqlite3_stmt* s, int i) {
    if (isNull(s, i)) return std::nullopt;
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
    return column::decodeTextList(
        std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(s, i))));
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* insertEvent_ = nullptr;
  sqlite3_stmt* insertLocation_ = nullptr;
  sqlite3_stmt* insertArea_ = nullptr;
  sqlite3_stmt* selectEvents_ = nullptr;
  sqlite3_stmt* selectLocations_ = nullptr;
  sqlite3_stmt* selectAreas_ = nullptr;
};

// The store's side of each loop, out of line like the baseline's.
[[gnu::noinline]] void replaceAll(DatabaseManager& manager) {
  // Each call replaces every stored event with data() inside one write access of the manager.
  manager.write([](Database& db) { EventRepository::replaceAll(data(), db); });
}

[[gnu::noinline]] Events fetchAll(DatabaseManager& manager) {
  return manager.read(EventRepository::fetchAll);
}

void BM_ReplaceAll(benchmark::State& state) {
  Store store;
  for (auto _ : state)
    replaceAll(store.manager());
  // Items are rows: 1000 events + 3000 locations + 9000 areas = 13000 per iteration.
  state.SetItemsProcessed(state.iterations() * 13000);
}
BENCHMARK(BM_ReplaceAll)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReplaceAll_RawSqlite(benchmark::State& state) {
  Store store;
  // Made after the store, so the file exists with its schema; destroyed before it, so this
  // connection is closed before the directory is removed.
  RawStore raw(store.file());
  for (auto _ : state)
    raw.replaceAll(data());
  state.SetItemsProcessed(state.iterations() * 13000);
}
BENCHMARK(BM_ReplaceAll_RawSqlite)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FetchAll(benchmark::State& state) {
  Store store;
  for (auto _ : state) {
    auto events = fetchAll(store.manager());
    // A fetch that returns anything but the 1000 seeded events marks the benchmark as failed.
    if (events.size() != 1000) state.SkipWithError("wrong event count");
    benchmark::DoNotOptimize(events);
  }
  state.SetItemsProcessed(state.iterations() * 13000);
}
BENCHMARK(BM_FetchAll)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FetchAll_RawSqlite(benchmark::State& state) {
  Store store;
  // Reads the same seeded file as BM_FetchAll, so both sides decode identical rows.
  RawStore raw(store.file());
  for (auto _ : state) {
    auto events = raw.fetchAll();
    if (events.size() != 1000) state.SkipWithError("wrong event count");
    benchmark::DoNotOptimize(events);
  }
  state.SetItemsProcessed(state.iterations() * 13000);
}
BENCHMARK(BM_FetchAll_RawSqlite)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
