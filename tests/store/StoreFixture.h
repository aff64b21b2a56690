#pragma once

#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "zemSdk/store/DatabaseManager.h"

namespace zem::test {

// A database set up in a fresh documents directory, plus a second, independent connection to
// the same file to see what is really on disk.
class StoreTest : public ::testing::Test {
 protected:
  StoreTest() : manager(dir.path()) { manager.setupDatabase(); }

  std::filesystem::path databasePath() const {
    return dir.path() / DatabaseManager::databaseFileName;
  }

  SQLite::Database rawConnection() const {
    return SQLite::Database(databasePath(), SQLite::OPEN_READWRITE);
  }

  // Returns the first column of every row of `sql`, run on an independent connection; NULL reads
  // as "NULL".
  std::vector<std::string> rawColumn(const std::string& sql) const {
    SQLite::Database db = rawConnection();
    SQLite::Statement query(db, sql);
    std::vector<std::string> values;
    while (query.executeStep()) {
      values.push_back(query.getColumn(0).isNull() ? "NULL" : query.getColumn(0).getString());
    }
    return values;
  }

  long long rowCount(const std::string& table) const {
    SQLite::Database db = rawConnection();
    return db.execAndGet("SELECT count(*) FROM \"" + table + "\"").getInt64();
  }

  TempDir dir;
  DatabaseManager manager;
};

}  // namespace zem::test
