#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "zemSdk/store/DatabaseManager.h"

namespace zem::test {

// Returns the first column of the first row of `sql` on `db`, in its text form.
inline std::string firstValue(Database& db, const std::string& sql) {
  Statement query(db, sql);
  if (!query.step()) throw std::logic_error("no row: " + sql);
  return std::string(query.columnText(0));
}

// A database set up in a fresh documents directory, plus a second, independent connection to
// the same file to see what is really on disk.
class StoreTest : public ::testing::Test {
 protected:
  StoreTest() : manager(dir.path()) { manager.setupDatabase(); }

  std::filesystem::path databasePath() const {
    return dir.path() / DatabaseManager::databaseFileName;
  }

  // Returns every column of every row of `sql`, run on an independent connection, in their text
  // forms; NULL reads as "NULL".
  std::vector<std::vector<std::string>> rawRows(const std::string& sql) const {
    Database db(databasePath());
    Statement query(db, sql);
    std::vector<std::vector<std::string>> rows;
    while (query.step()) {
      auto& row = rows.emplace_back();
      for (int i = 0; i < query.columnCount(); ++i) {
        row.push_back(query.columnType(i) == Statement::Type::null
                          ? "NULL"
                          : std::string(query.columnText(i)));
      }
    }
    return rows;
  }

  // Returns the first column of every row of `sql`, like rawRows.
  std::vector<std::string> rawColumn(const std::string& sql) const {
    std::vector<std::string> values;
    for (auto& row : rawRows(sql))
      values.push_back(std::move(row.at(0)));
    return values;
  }

  long long rowCount(const std::string& table) const {
    return std::stoll(rawColumn("SELECT count(*) FROM \"" + table + "\"").at(0));
  }

  TempDir dir;
  DatabaseManager manager;
};

}  // namespace zem::test
