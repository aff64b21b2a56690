#pragma once

#include <functional>
#include <string>
#include <vector>

#include "zemSdk/store/Database.h"
#include "zemSdk/store/DatabaseQueue.h"

namespace zem {

// Brings a database's schema up to date with an ordered list of named migrations. The names of
// the applied ones are kept in the table "zem_migrations" of the same file; a migration runs in
// one transaction together with the recording of its name, so a failed one leaves no trace, and
// a recorded one never runs again.
//
// Not thread-safe while registering; `migrate` runs on the queue like any other write.
class DatabaseMigrator {
 public:
  static constexpr const char* bookkeepingTableName = "zem_migrations";

  // Adds a migration after those registered before. `migrate` throws to fail.
  void registerMigration(std::string identifier, std::function<void(Database&)> migrate);

  // Runs, in registration order, every migration not recorded as applied in the queue's database.
  // Throws DatabaseError, or the migration's own error.
  void migrate(DatabaseQueue& queue) const;

  // Returns the identifiers recorded as applied, in the order they were applied.
  static std::vector<std::string> appliedIdentifiers(Database& db);

 private:
  struct Migration {
    std::string identifier;
    std::function<void(Database&)> migrate;
  };
  std::vector<Migration> migrations_;
};

}  // namespace zem
