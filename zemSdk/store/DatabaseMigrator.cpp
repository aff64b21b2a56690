/*
 * Applies registered schema migrations at most once each per database, recording each applied
 * identifier in "zem_migrations" within the same write access as the migration. migrate first
 * creates that table if needed and reads the applied list in one write, then gives each unapplied
 * migration its own write, so a throwing migration rolls back alone while the ones before it stay
 * applied.
 */
#include "zemSdk/store/DatabaseMigrator.h"

#include <algorithm>

namespace zem {

void DatabaseMigrator::registerMigration(std::string identifier,
                                         std::function<void(Database&)> migrate) {
  migrations_.push_back(Migration{std::move(identifier), std::move(migrate)});
}

void DatabaseMigrator::migrate(DatabaseQueue& queue) const {
  const std::vector<std::string> applied = queue.write([](Database& db) {
    db.execute(
        R"(CREATE TABLE IF NOT EXISTS "zem_migrations" ("identifier" TEXT NOT NULL PRIMARY KEY))");
    return appliedIdentifiers(db);
  });
  for (const Migration& migration : migrations_) {
    // If an identifier was registered twice, the first copy runs and records it, and the inner
    // recheck then skips the second copy.
    if (std::find(applied.begin(), applied.end(), migration.identifier) != applied.end()) continue;
    queue.write([&](Database& db) {
      // Another process may have applied it since the list was read: decide again inside the
      // transaction that would apply it.
      const std::vector<std::string> appliedNow = appliedIdentifiers(db);
      if (std::find(appliedNow.begin(), appliedNow.end(), migration.identifier) !=
          appliedNow.end()) {
        return;
      }
      migration.migrate(db);
      Statement& record =
          db.cachedStatement(R"(INSERT INTO "zem_migrations" ("identifier") VALUES (?))");
      record.bindText(1, migration.identifier);
      record.run();
    });
  }
}

// Ordering by rowid returns the identifiers in insertion order, which is the order they were
// applied.
std::vector<std::string> DatabaseMigrator::appliedIdentifiers(Database& db) {
  Statement& query =
      db.cachedStatement(R"(SELECT "identifier" FROM "zem_migrations" ORDER BY rowid)");
  std::vector<std::string> identifiers;
  while (query.step())
    identifiers.emplace_back(query.columnText(0));
  return identifiers;
}

}  // namespace zem
