/*
 * Exercises DatabaseManager and DatabaseMigrator against real SQLite files in temporary
 * directories. Tests use either the StoreTest fixture, whose manager is already set up and which
 * offers raw query helpers, or a manager they build from a directory, a path supplier, or a
 * directory with a files object and a log callback. Setup runs the registered migrations, recorded
 * as "v1" here, and moves aside a file that SQLite calls damaged. read and write hand a Database
 * to a callback one access at a time, in a transaction that is read-only for read and rolled back
 * when the callback throws.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include "StoreFixture.h"
#include "platform/linux/LinuxFiles.h"
#include "zem/platform/Platform.h"
#include "zemSdk/store/DatabaseMigrator.h"

namespace zem {
namespace {

using test::firstValue;
using test::StoreTest;
using test::TempDir;

struct ColumnInfo {
  std::string name;
  std::string type;
  bool notNull;
  bool primaryKey;
  bool operator==(const ColumnInfo&) const = default;
};

// Lets gtest print a mismatching column in readable form, e.g. "id TEXT PK" or "type TEXT NOT
// NULL".
std::ostream& operator<<(std::ostream& os, const ColumnInfo& c) {
  return os << c.name << " " << c.type << (c.notNull ? " NOT NULL" : "")
            << (c.primaryKey ? " PK" : "");
}

std::vector<ColumnInfo> tableInfo(Database& db, const std::string& table) {
  // notnull is quoted because NOTNULL is an SQL keyword.
  Statement query(db, "SELECT name, type, \"notnull\", pk FROM pragma_table_info(?)");
  query.bindText(1, table);
  std::vector<ColumnInfo> columns;
  while (query.step()) {
    columns.push_back({std::string(query.columnText(0)), std::string(query.columnText(1)),
                       query.columnInteger(2) != 0, query.columnInteger(3) != 0});
  }
  return columns;
}

TEST_F(StoreTest, FreshSetupCreatesTheFileWithTheThreeTablesTheirIndexesAndNoForeignKeys) {
  ASSERT_TRUE(std::filesystem::exists(databasePath()));
  Database db(databasePath());

  // Lists objects by rowid, which here is their creation order, so each index must follow its
  // table. The filter also hides the automatic indexes that SQLite makes for the TEXT primary
  // keys.
  EXPECT_EQ(rawColumn("SELECT type || ' ' || name || ' ON ' || tbl_name FROM sqlite_master "
                      "WHERE name NOT LIKE 'sqlite_%' ORDER BY rowid"),
            (std::vector<std::string>{
                "table zem_migrations ON zem_migrations",
                "table eventEntity ON eventEntity",
                "table eventLocationEntity ON eventLocationEntity",
                "index eventLocationEntity_on_eventId ON eventLocationEntity",
                "table eventAreaEntity ON eventAreaEntity",
                "index eventAreaEntity_on_locationId ON eventAreaEntity",
            }));

  // Only id is a primary key, and it is not reported as NOT NULL: SQLite allows NULL in a primary
  // key that is not an integer unless NOT NULL is declared.
  EXPECT_EQ(tableInfo(db, "eventEntity"), (std::vector<ColumnInfo>{
                                              {"id", "TEXT", false, true},
                                              {"type", "TEXT", true, false},
                                              {"name", "TEXT", true, false},
                                              {"description", "TEXT", true, false},
                                              {"image", "TEXT", true, false},
                                              {"organizer", "TEXT", false, false},
                                              {"url", "TEXT", false, false},
                                              {"startTime", "INTEGER", false, false},
                                              {"endTime", "INTEGER", false, false},
                                              {"isPublic", "BOOLEAN", false, false},
                                              {"isGated", "BOOLEAN", false, false},
                                              {"tags", "TEXT", false, false},
                                              {"owners", "TEXT", false, false},
                                          }));
  EXPECT_EQ(tableInfo(db, "eventLocationEntity"), (std::vector<ColumnInfo>{
                                                      {"id", "TEXT", false, true},
                                                      {"eventId", "TEXT", true, false},
                                                      {"name", "TEXT", true, false},
                                                      {"address", "TEXT", true, false},
                                                      {"mapLink", "TEXT", true, false},
                                                      {"beacons", "TEXT", false, false},
                                                      {"allowUserBeacons", "BOOLEAN", false, false},
                                                      {"lat", "DOUBLE", false, false},
                                                      {"lng", "DOUBLE", false, false},
                                                      {"radius", "DOUBLE", false, false},
                                                  }));
  EXPECT_EQ(tableInfo(db, "eventAreaEntity"), (std::vector<ColumnInfo>{
                                                  {"id", "TEXT", false, true},
                                                  {"locationId", "TEXT", true, false},
                                                  {"name", "TEXT", true, false},
                                                  {"description", "TEXT", true, false},
                                                  {"image", "TEXT", true, false},
                                                  {"beacons", "TEXT", false, false},
                                              }));

  // Each index: non-unique, on exactly its link column.
  for (const auto& [index, column] : std::vector<std::pair<std::string, std::string>>{
           {"eventLocationEntity_on_eventId", "eventId"},
           {"eventAreaEntity_on_locationId", "locationId"}}) {
    EXPECT_EQ(rawColumn("SELECT name FROM pragma_index_info('" + index + "')"),
              std::vector<std::string>{column})
        << index;
    // The table name is cut from the index name up to "_on_", so this relies on both indexes
    // following that naming pattern.
    EXPECT_EQ(
        firstValue(db, "SELECT \"unique\" FROM pragma_index_list('" +
                           index.substr(0, index.find("_on_")) + "') WHERE name = '" + index + "'"),
        "0");
  }
  for (const char* table : {"eventEntity", "eventLocationEntity", "eventAreaEntity"}) {
    // No foreign keys are declared, so the links between tables are plain id columns.
    EXPECT_EQ(firstValue(
                  db, std::string("SELECT count(*) FROM pragma_foreign_key_list('") + table + "')"),
              "0")
        << table;
    // Tables keep their row ids.
    EXPECT_NO_THROW(db.execute((std::string("SELECT rowid FROM \"") + table + "\"").c_str()));
  }
}

// A repeated setup on the same manager, and a setup from a second manager on the same directory,
// must both keep the row and record v1 only once.
TEST_F(StoreTest, SetupAgainKeepsRowsAndRecordsTheMigrationOnce) {
  manager.write([](Database& db) {
    db.execute(R"(INSERT INTO "eventEntity" ("id","type","name","description","image")
                  VALUES ('e1','t','n','d','i'))");
  });
  manager.setupDatabase();
  DatabaseManager another(dir.path());
  another.setupDatabase();

  EXPECT_EQ(rawColumn(R"(SELECT "identifier" FROM "zem_migrations")"),
            std::vector<std::string>{"v1"});
  EXPECT_EQ(rawColumn(R"(SELECT "id" FROM "eventEntity")"), std::vector<std::string>{"e1"});
  // appliedIdentifiers read through the manager agrees with the raw migrations table.
  EXPECT_EQ(manager.read([](Database& db) { return DatabaseMigrator::appliedIdentifiers(db); }),
            std::vector<std::string>{"v1"});
}

// The failed migration is rolled back as a whole, yet the manager counts as set up and can still
// be read.
TEST(DatabaseMigratorTest, AFailedMigrationLeavesNoTraceAndTheNewQueueStays) {
  TempDir dir;
  {
    // A table that v1 would create is already there, so v1 fails half-way.
    Database db(dir.path() / DatabaseManager::databaseFileName);
    db.execute(R"(CREATE TABLE "eventAreaEntity" ("x"))");
  }
  DatabaseManager manager(dir.path());
  // The SQLite error from the clashing CREATE TABLE surfaces as DatabaseError.
  EXPECT_THROW(manager.setupDatabase(), DatabaseError);
  // Unlike a file that cannot be opened (see the typed-error test below), a failed migration
  // leaves the queue in place.
  EXPECT_TRUE(manager.isSetUp());
  manager.read([](Database& db) {
    EXPECT_TRUE(DatabaseMigrator::appliedIdentifiers(db).empty());
    // eventEntity and eventLocationEntity would have been created before the clash, so their
    // absence shows the rollback.
    EXPECT_EQ(firstValue(db,
                         "SELECT count(*) FROM sqlite_master WHERE name IN "
                         "('eventEntity', 'eventLocationEntity')"),
              "0");
  });
}

// Applied migrations are recorded by identifier in the database, not in the migrator object. A new
// migrator therefore skips "a" and runs only "b" and "c", and a repeated migrate runs nothing.
TEST(DatabaseMigratorTest, RunsOnlyTheMigrationsNotYetAppliedInRegistrationOrder) {
  TempDir dir;
  DatabaseQueue queue(dir.path() / "m.sqlite");
  std::vector<std::string> ran;
  // Each step only logs its name. The closure copies `name` but refers to `ran`, which outlives
  // every migration.
  auto step = [&](std::string name) { return [&ran, name](Database&) { ran.push_back(name); }; };
  DatabaseMigrator first;
  first.registerMigration("a", step("a"));
  first.migrate(queue);
  DatabaseMigrator second;
  second.registerMigration("a", step("a"));
  second.registerMigration("b", step("b"));
  second.registerMigration("c", step("c"));
  second.migrate(queue);
  second.migrate(queue);
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c"}));
  // appliedIdentifiers is passed directly as the read callback and lists a, b, c in the order they
  // were registered.
  EXPECT_EQ(queue.read(DatabaseMigrator::appliedIdentifiers),
            (std::vector<std::string>{"a", "b", "c"}));
}

// Creates a database at `path` holding `events` events, each of a few hundred bytes, so that
// the tables span many pages.
void storeEvents(const std::filesystem::path& path, int events) {
  // The manager puts its file at DatabaseManager::databaseFileName inside the directory, so
  // callers pass a `path` ending in that name.
  DatabaseManager manager(path.parent_path());
  manager.setupDatabase();
  manager.write([events](Database& db) {
    Statement insert(db, R"(INSERT INTO "eventEntity" ("id","type","name","description","image")
                            VALUES (?, 't', 'n', ?, 'i'))");
    for (int i = 0; i < events; ++i) {
      // reset before binding again lets the single prepared insert run once for each row.
      insert.reset();
      insert.bindText(1, "event-" + std::to_string(i));
      insert.bindText(2, std::string(400, 'd'));
      insert.run();
    }
  });
}

// Overwrites `length` bytes of the file at `path` from `offset` with `byte`.
void overwrite(const std::filesystem::path& path, std::streamoff offset, std::size_t length,
               char byte) {
  // Opening for both input and output neither truncates nor creates the file. A missing file
  // leaves the stream failed, and then nothing is written.
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(offset);
  const std::string bytes(length, byte);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string contentsOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads every byte, NULs included, so that the original and the moved-aside copy can be compared
  // exactly.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The store holds only the backend's latest reply: a file SQLite reports as no database or as
// damaged, however it got so, is moved aside with the journals SQLite left beside it, every byte
// kept, and a new store takes its place; the log says so.
TEST(DatabaseManagerSetupTest, ADamagedFileIsMovedAsideAndANewStoreTakesItsPlace) {
  // SQLite's default page size. The zeroed-page case uses it to turn a page number into a file
  // offset.
  constexpr std::streamoff kPage = 4096;
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> prepare;
  };
  const std::vector<Case> cases = {
      {"a text file",
       [](const auto& path) {
         // 4096 junk bytes followed by text, with no SQLite header, so SQLite reports the file as
         // not a database.
         std::ofstream(path) << std::string(4096, 'x') << "this is not a database\n";
       }},
      {"a truncated database",
       [](const auto& path) {
         storeEvents(path, 200);
         // Cuts off half of the 200-event file, so pages the schema points to are missing.
         std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
       }},
      {"a damaged schema page",
       [](const auto& path) {
         storeEvents(path, 1);
         overwrite(path, 100, 3996, '\xA5');  // right after the file header: sqlite_master
       }},
      {"a zeroed table page",
       [](const auto& path) {
         storeEvents(path, 200);
         std::int64_t root = 0;
         {
           Database db(path);
           root = std::stoll(
               firstValue(db, "SELECT rootpage FROM sqlite_master WHERE name = 'eventEntity'"));
         }
         // Root pages are numbered from 1, so page `root` starts at (root - 1) * 4096. For
         // example, root 3 starts at byte 8192.
         overwrite(path, (root - 1) * kPage, kPage, '\0');
       }},
      // SQLite itself discards a journal or log it cannot use; what it leaves goes with the file.
      {"a damaged file with a shared-memory file beside it",
       [](const auto& path) {
         std::ofstream(path) << std::string(4096, 'x');
         // "-shm" is the name SQLite gives a database's shared-memory file. It must travel with
         // the damaged file rather than stay behind for the new one.
         std::ofstream(path.string() + "-shm") << std::string(512, 's');
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const auto path = dir.path() / DatabaseManager::databaseFileName;
    c.prepare(path);
    // Captured before setup, to prove later that the copy set aside is unchanged byte for byte.
    const std::string damaged = contentsOf(path);
    // Only the shared-memory case leaves a second file that must also be moved.
    const bool besideIt = std::filesystem::exists(path.string() + "-shm");
    platform::LinuxFiles disk(dir.path());
    std::vector<std::string> lines;
    // The files object is what moves files aside. Every log line is collected so the test can
    // check there is exactly one.
    DatabaseManager manager(dir.path(),
                            {&disk, [&](std::string_view line) { lines.emplace_back(line); }});

    ASSERT_NO_THROW(manager.setupDatabase());
    // A fresh store: v1 is applied and no events are present.
    EXPECT_EQ(manager.read(DatabaseMigrator::appliedIdentifiers), std::vector<std::string>{"v1"});
    EXPECT_EQ(manager.read([](Database& db) {
      return firstValue(db, R"(SELECT count(*) FROM "eventEntity")");
    }),
              "0");
    std::vector<std::string> aside;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      const auto name = entry.path().filename().string();
      // rfind at position 0 is a prefix test. Moved files carry the database name, then
      // ".damaged-", then a suffix the test does not fix.
      if (name.rfind("zem_sdk_database.sqlite.damaged-", 0) == 0) aside.push_back(name);
    }
    // Sorting puts the database copy first, since its companion has the same name plus "-shm".
    std::sort(aside.begin(), aside.end());
    ASSERT_EQ(aside.size(), besideIt ? 2u : 1u) << ::testing::PrintToString(aside);
    EXPECT_EQ(contentsOf(dir.path() / aside[0]), damaged) << "the damaged file was changed";
    if (besideIt) {
      EXPECT_EQ(aside[1], aside[0] + "-shm");
      EXPECT_FALSE(std::filesystem::exists(path.string() + "-shm"));
    }
    // One recovery writes exactly one line, and that line names the file that was set aside.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[ZEM][DM] The database file was damaged"), std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find(aside[0]), std::string::npos) << lines[0];
  }
}

// What is not damage is never moved: a directory in the file's place fails the setup with a
// typed error, and so does a damaged file when there is no way to move it aside.
TEST(DatabaseManagerSetupTest, AFileThatCannotBeSetAsideFailsSetupWithATypedError) {
  // canMove decides whether the manager is given the files object, which is the only way it can
  // set a file aside.
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> prepare;
    bool canMove;
  };
  const std::vector<Case> cases = {
      {"a directory in the file's place",
       [](const auto& path) { std::filesystem::create_directory(path); }, true},
      {"a text file and no files to move it with",
       [](const auto& path) { std::ofstream(path) << std::string(4096, 'x'); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const auto path = dir.path() / DatabaseManager::databaseFileName;
    c.prepare(path);
    platform::LinuxFiles disk(dir.path());
    // With no files object the text file cannot be moved, so setup must fail and leave the file
    // where it is.
    DatabaseManager manager(dir.path(), {c.canMove ? &disk : nullptr, {}});
    try {
      manager.setupDatabase();
      ADD_FAILURE() << "setup succeeded";
    } catch (const DatabaseError& e) {
      // Only the type and a non-OK result code are required, since the code differs between the
      // two cases.
      EXPECT_NE(e.resultCode(), SQLITE_OK) << e.what();
    }
    // In contrast with a failed migration, a database that cannot be opened leaves the manager not
    // set up.
    EXPECT_FALSE(manager.isSetUp());
    // The directory still holds just the one entry the case prepared.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1)
        << "something was moved";
  }
}

// A second session in one run must not swap the database under a thread that is using it.
TEST(DatabaseManagerSetupTest, ASecondSetupKeepsTheOpenDatabase) {
  TempDir first;
  TempDir second;
  std::filesystem::path current = first.path();
  // The path supplier is called at setup time. `current` is captured by reference, so a later
  // setup would see the new directory.
  DatabaseManager manager([&] { return current; });
  manager.setupDatabase();
  manager.write([](Database& db) {
    db.execute(R"(INSERT INTO "eventEntity" ("id","type","name","description","image")
                  VALUES ('kept','t','n','d','i'))");
  });

  current = second.path();
  // The database is already open, so this setup neither reopens at the new directory nor creates a
  // file there.
  manager.setupDatabase();
  EXPECT_FALSE(std::filesystem::exists(second.path() / DatabaseManager::databaseFileName));
  EXPECT_EQ(manager.read(
                [](Database& db) { return firstValue(db, R"(SELECT "id" FROM "eventEntity")"); }),
            "kept");
}

// A failed migration is not remembered as final. Once the clashing table is dropped from another
// connection, the same manager's next setup applies v1.
TEST(DatabaseManagerSetupTest, AMigrationThatFailedIsRetriedByTheNextSetup) {
  TempDir dir;
  const auto path = dir.path() / DatabaseManager::databaseFileName;
  {
    // A table that v1 would create is already there, so v1 fails.
    Database db(path);
    db.execute(R"(CREATE TABLE "eventAreaEntity" ("x"))");
  }
  DatabaseManager manager(dir.path());
  EXPECT_THROW(manager.setupDatabase(), DatabaseError);
  {
    Database db(path);
    db.execute(R"(DROP TABLE "eventAreaEntity")");
  }
  manager.setupDatabase();
  EXPECT_EQ(manager.read(DatabaseMigrator::appliedIdentifiers), std::vector<std::string>{"v1"});
}

TEST(DatabaseManagerSetupTest, SharedOpensTheFileInThePlatformsDocumentsDirectory) {
  TempDir dir;
  // shared() takes its directory from the installed platform's files, under "Documents".
  auto platform = std::make_shared<platform::Platform>();
  platform->files = std::make_shared<platform::LinuxFiles>(dir.path());
  platform::installPlatform(platform);
  DatabaseManager::shared().setupDatabase();
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "Documents" / "zem_sdk_database.sqlite"));
  // shared() returns one instance on every call.
  EXPECT_EQ(&DatabaseManager::shared(), &DatabaseManager::shared());
  // Uninstalls the temporary platform so that tests after this one do not find it.
  platform::installPlatform(nullptr);
}

TEST(DatabaseManagerDeathTest, AccessBeforeSetupStopsTheProcess) {
  TempDir dir;
  DatabaseManager manager(dir.path());
  // This is a regex for EXPECT_DEATH, so brackets, dots and parentheses are escaped.
  const char* message =
      R"(\[ZEM\]\[DM\] Database not initialized\. Call setupDatabase\(\) first\.)";
  // Both read and write end the process, rather than throwing, when setupDatabase has not run.
  EXPECT_DEATH(manager.read([](Database&) {}), message);
  EXPECT_DEATH(manager.write([](Database&) {}), message);
}

TEST_F(StoreTest, AFailingWriteRollsBackEverythingItDidAndPassesItsErrorOn) {
  auto insert = [](Database& db, const char* id) {
    // The statement comes back by reference from the Database, so only its binding changes between
    // calls.
    Statement& s = db.cachedStatement(
        R"(INSERT INTO "eventEntity" ("id","type","name","description","image")
           VALUES (?, 't', 'n', 'd', 'i'))");
    s.bindText(1, id);
    s.run();
  };
  // The one committed row that every later check expects to survive.
  manager.write([&](Database& db) { insert(db, "before"); });

  // The work's own error passes unchanged.
  EXPECT_THROW(manager.write([&](Database& db) {
    insert(db, "lost");
    throw std::logic_error("work failed");
  }),
               std::logic_error);
  // An SQLite error arrives as DatabaseError (NOT NULL violated).
  try {
    manager.write([&](Database& db) {
      insert(db, "lost too");
      // This fails after "lost too" was already inserted, so the rollback must undo that row as
      // well.
      db.execute(R"(INSERT INTO "eventEntity" ("id") VALUES ('no type'))");
    });
    ADD_FAILURE() << "write succeeded";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.resultCode(), SQLITE_CONSTRAINT) << e.what();
  }

  // Neither "lost" nor "lost too" remains.
  EXPECT_EQ(rawColumn(R"(SELECT "id" FROM "eventEntity")"), std::vector<std::string>{"before"});
  // The connection is usable afterwards: no transaction was left open.
  EXPECT_NO_THROW(manager.write([&](Database& db) { insert(db, "after"); }));
  // "before" and "after" are the only rows.
  EXPECT_EQ(rowCount("eventEntity"), 2);
}

TEST_F(StoreTest, AFullDiskFailsTheWriteAndKeepsThePreviousRows) {
  manager.write([](Database& db) {
    db.execute(R"(INSERT INTO "eventEntity" ("id","type","name","description","image")
                  VALUES ('old','t','n','d','i'))");
    // No page may be added to the file from now on.
    db.execute("PRAGMA max_page_count = 1");
  });
  try {
    manager.write([](Database& db) {
      db.execute(R"(DELETE FROM "eventEntity")");
      Statement& s = db.cachedStatement(
          R"(INSERT INTO "eventEntity" ("id","type","name","description","image")
             VALUES ('new', 't', 'n', 'd', ?))");
      // 64 KiB cannot fit in the room freed by deleting one small row, so the insert needs new
      // pages and fails with SQLITE_FULL.
      s.bindText(1, std::string(64 * 1024, 'x'));
      s.run();
    });
    ADD_FAILURE() << "write succeeded";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.resultCode(), SQLITE_FULL) << e.what();
  }
  // The DELETE in the same write was rolled back together with the failed insert.
  EXPECT_EQ(rawColumn(R"(SELECT "id" FROM "eventEntity")"), std::vector<std::string>{"old"});
}

TEST_F(StoreTest, AReadAccessIsReadOnlyAndLeavesTheConnectionWritable) {
  try {
    // Writing inside read is refused with SQLITE_READONLY, which reaches the caller as
    // DatabaseError.
    manager.read([](Database& db) {
      db.execute(R"(INSERT INTO "eventEntity" ("id","type","name","description","image")
                    VALUES ('e','t','n','d','i'))");
    });
    ADD_FAILURE() << "a read access wrote";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.resultCode(), SQLITE_READONLY) << e.what();
  }
  EXPECT_EQ(rowCount("eventEntity"), 0);
  // read still runs its callback inside a transaction, so everything it reads comes from one state
  // of the file.
  manager.read([](Database& db) { EXPECT_TRUE(db.isInsideTransaction()); });
  // The read-only mode does not outlast the read.
  EXPECT_NO_THROW(manager.write([](Database& db) {
    db.execute(R"(INSERT INTO "eventEntity" ("id","type","name","description","image")
                  VALUES ('e','t','n','d','i'))");
  }));
  EXPECT_EQ(rowCount("eventEntity"), 1);
}

TEST_F(StoreTest, ANestedAccessFailsInsteadOfWaitingForItself) {
  // A read from inside a write on the same manager throws instead of waiting on the manager's own
  // lock. The manager stays usable afterwards.
  EXPECT_THROW(manager.write([&](Database&) { manager.read([](Database&) {}); }),
               NestedDatabaseAccessError);
  EXPECT_NO_THROW(manager.read([](Database&) {}));
}

// Accesses from many threads run one at a time: read-modify-write cycles never interleave.
TEST_F(StoreTest, AccessesFromManyThreadsRunOneAtATime) {
  manager.write([](Database& db) {
    db.execute(R"(INSERT INTO "eventEntity" ("id","type","name","description","image","startTime")
                  VALUES ('counter','t','n','d','i',0))");
  });
  constexpr int kThreads = 4;
  constexpr int kIncrements = 10;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kIncrements; ++i) {
        manager.write([&](Database& db) {
          // A second callback running at the same time would find `inside` already above 0.
          if (inside.fetch_add(1) != 0) overlapped = true;
          // The read and the update are separate statements. If accesses interleaved, two threads
          // could read the same value and one increment would be lost.
          const auto value = std::stoll(firstValue(db, R"(SELECT "startTime" FROM "eventEntity")"));
          Statement& update = db.cachedStatement(R"(UPDATE "eventEntity" SET "startTime" = ?)");
          update.bindInteger(1, value + 1);
          update.run();
          inside.fetch_sub(1);
        });
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  EXPECT_FALSE(overlapped);
  // 4 threads times 10 increments gives 40 when no increment was lost.
  EXPECT_EQ(rawColumn(R"(SELECT "startTime" FROM "eventEntity")"),
            std::vector<std::string>{std::to_string(kThreads * kIncrements)});
}

}  // namespace
}  // namespace zem
