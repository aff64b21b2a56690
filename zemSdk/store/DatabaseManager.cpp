#include "zemSdk/store/DatabaseManager.h"

#include <cstdio>
#include <cstdlib>

#include "zem/platform/Platform.h"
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

}  // namespace

DatabaseManager::DatabaseManager(std::filesystem::path documentsDirectory)
    : documentsDirectory_([directory = std::move(documentsDirectory)] { return directory; }) {}

DatabaseManager::DatabaseManager(std::function<std::filesystem::path()> documentsDirectory)
    : documentsDirectory_(std::move(documentsDirectory)) {}

DatabaseManager& DatabaseManager::shared() {
  // Never destroyed: accesses may come until the very end of the process.
  static DatabaseManager* manager =
      new DatabaseManager([] { return platform::currentPlatform().files->documentsDirectory(); });
  return *manager;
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
    queue = std::make_shared<DatabaseQueue>(documentsDirectory_() / databaseFileName);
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
