#include "zemSdk/store/DatabaseManager.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/PlatformStores.h"
#include "runtime/SdkClock.h"
#include "zemSdk/logging/LogManager.h"
#include "zemSdk/store/DatabaseMigrator.h"

namespace zem {
namespace {

// Migration "v1": the three tables, each with the index of its link column. No foreign keys:
// the links are kept consistent by the repository alone.
void createSchemaV1(Database& db) {
  db.execute(R"(CREATE TABLE "eventEntity" ()"
             R"("id" TEXT PRIMARY KEY, )"
             R"("type" TEXT NOT NULL, )"
             R"("name" TEXT NOT NULL, )"
             R"("description" TEXT NOT NULL, )"
             R"("image" TEXT NOT NULL, )"
             R"("organizer" TEXT, )"
             R"("url" TEXT, )"
             R"("startTime" INTEGER, )"
             R"("endTime" INTEGER, )"
             R"("isPublic" BOOLEAN, )"
             R"("isGated" BOOLEAN, )"
             R"("tags" TEXT, )"
             R"("owners" TEXT))");
  db.execute(R"(CREATE TABLE "eventLocationEntity" ()"
             R"("id" TEXT PRIMARY KEY, )"
             R"("eventId" TEXT NOT NULL, )"
             R"("name" TEXT NOT NULL, )"
             R"("address" TEXT NOT NULL, )"
             R"("mapLink" TEXT NOT NULL, )"
             R"("beacons" TEXT, )"
             R"("allowUserBeacons" BOOLEAN, )"
             R"("lat" DOUBLE, )"
             R"("lng" DOUBLE, )"
             R"("radius" DOUBLE))");
  db.execute(
      R"(CREATE INDEX "eventLocationEntity_on_eventId" ON "eventLocationEntity"("eventId"))");
  db.execute(R"(CREATE TABLE "eventAreaEntity" ()"
             R"("id" TEXT PRIMARY KEY, )"
             R"("locationId" TEXT NOT NULL, )"
             R"("name" TEXT NOT NULL, )"
             R"("description" TEXT NOT NULL, )"
             R"("image" TEXT NOT NULL, )"
             R"("beacons" TEXT))");
  db.execute(R"(CREATE INDEX "eventAreaEntity_on_locationId" ON "eventAreaEntity"("locationId"))");
}

// Checks the whole file: SQLite itself notices a damaged page only when a query reads it.
void checkIntegrity(DatabaseQueue& queue) {
  const auto problems = queue.read([](Database& db) {
    Statement check(db, "PRAGMA integrity_check");
    std::vector<std::string> rows;
    while (check.step())
      rows.emplace_back(check.columnText(0));
    return rows;
  });
  if (problems != std::vector<std::string>{"ok"}) {
    throw DatabaseError(SQLITE_CORRUPT, SQLITE_CORRUPT,
                        "integrity check: " + (problems.empty() ? std::string() : problems[0]));
  }
}

bool isDamaged(const DatabaseError& error) {
  return error.resultCode() == SQLITE_NOTADB || error.resultCode() == SQLITE_CORRUPT;
}

// The journals SQLite may keep beside a database file.
constexpr std::string_view kJournalSuffixes[] = {"-journal", "-wal", "-shm"};

std::filesystem::path withSuffix(std::filesystem::path path, std::string_view suffix) {
  path += suffix;
  return path;
}
}  // namespace

DatabaseManager::DatabaseManager(std::filesystem::path documentsDirectory,
                                 DatabaseRecovery recovery)
    : documentsDirectory_([directory = std::move(documentsDirectory)] { return directory; }),
      recovery_(std::move(recovery)) {}

DatabaseManager::DatabaseManager(std::function<std::filesystem::path()> documentsDirectory,
                                 DatabaseRecovery recovery)
    : documentsDirectory_(std::move(documentsDirectory)), recovery_(std::move(recovery)) {}

DatabaseManager& DatabaseManager::shared() {
  // Never destroyed: accesses may come until the very end of the process.
  static DatabaseManager* manager = [] {
    // Any platform's files can move a file by its path; a replaced platform is kept alive.
    DatabaseRecovery recovery{platform::currentPlatformStores().files.get(),
                              [](std::string_view line) { LogManager::shared().log(line); }};
    return new DatabaseManager(
        [] { return platform::currentPlatformStores().files->documentsDirectory(); },
        std::move(recovery));
  }();
  return *manager;
}

std::shared_ptr<DatabaseQueue> DatabaseManager::open(const std::filesystem::path& file) {
  try {
    auto queue = std::make_shared<DatabaseQueue>(file);
    checkIntegrity(*queue);
    return queue;
  } catch (const DatabaseError& error) {
    if (!isDamaged(error) || !recovery_.files) throw;
    const auto aside = moveAside(file);
    if (!aside) throw;
    if (recovery_.log) {
      recovery_.log(fmt::format(
          "[ZEM][DM] The database file was damaged ({}): moved aside as {}; a new one is created.",
          error.what(), aside->filename().string()));
    }
  }
  return std::make_shared<DatabaseQueue>(file);
}

std::optional<std::filesystem::path> DatabaseManager::moveAside(const std::filesystem::path& file) {
  const auto now = std::chrono::floor<std::chrono::seconds>(runtime::SdkClock::wallNow());
  const std::string stamp = fmt::format("{:%Y%m%dT%H%M%SZ}", now);
  auto& files = *recovery_.files;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto aside = file;
    aside += ".damaged-" + stamp + (attempt == 0 ? "" : fmt::format("-{}", attempt));
    // The file goes first: a name taken already is tried again with a number.
    if (!files.moveItem(file, aside)) {
      if (files.exists(aside)) continue;
      return std::nullopt;
    }
    // No journal of the damaged file may be left for the new one to play back.
    for (const auto suffix : kJournalSuffixes) {
      const auto journal = withSuffix(file, suffix);
      if (files.exists(journal) && !files.moveItem(journal, withSuffix(aside, suffix)))
        return std::nullopt;
    }
    return aside;
  }
  return std::nullopt;
}

void DatabaseManager::setupDatabase() {
  std::lock_guard setupLock(setupMutex_);
  std::shared_ptr<DatabaseQueue> queue;
  {
    std::lock_guard lock(dbQueueMutex_);
    queue = dbQueue_;
  }
  // Opened once: another thread may be using the open queue right now. Only the migrations run
  // again, so that one that failed is retried.
  if (!queue) {
    queue = open(documentsDirectory_() / databaseFileName);
    std::lock_guard lock(dbQueueMutex_);
    dbQueue_ = queue;
  }
  DatabaseMigrator migrator;
  migrator.registerMigration("v1", createSchemaV1);
  migrator.migrate(*queue);
}

bool DatabaseManager::isSetUp() const {
  std::lock_guard lock(dbQueueMutex_);
  return dbQueue_ != nullptr;
}

std::shared_ptr<DatabaseQueue> DatabaseManager::requireQueue() const {
  std::shared_ptr<DatabaseQueue> queue;
  {
    std::lock_guard lock(dbQueueMutex_);
    queue = dbQueue_;
  }
  if (!queue) {
    // A programming error: every access comes after the session's setup.
    std::fputs("[ZEM][DM] Database not initialized. Call setupDatabase() first.\n", stderr);
    std::abort();
  }
  return queue;
}

}  // namespace zem
