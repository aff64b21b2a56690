#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "zemSdk/store/Statement.h"

struct sqlite3;

namespace zem {

// One open SQLite connection and its cache of prepared statements. Work handed to a read or
// write access of a DatabaseQueue receives it; outside an access nobody touches it.
//
// Not thread-safe, not even for SQLite's own calls (opened without SQLite's mutex): the owning
// queue runs one access at a time. Every failure throws DatabaseError.
class Database {
 public:
  // Opens `path` read-write, creating the file if it is missing, and checks that the file is an
  // SQLite database (SQLite itself only notices on first use).
  explicit Database(const std::filesystem::path& path);
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // Returns the prepared statement for `sql`, reset and with its parameters unbound, preparing
  // it on first use. The statement stays valid as long as the connection.
  Statement& cachedStatement(std::string_view sql);

  // Runs one or more statements that take no parameters.
  void execute(const char* sql);

  // True while a transaction is open on the connection.
  bool isInsideTransaction() const;

  // Resets and unbinds every cached statement, so that none keeps a read open past the access
  // or points at a text bound without a copy.
  void resetStatements() noexcept;

 private:
  friend class Statement;

  // Throws the connection's last error, reported as `resultCode`.
  [[noreturn]] void fail(int resultCode) const;

  struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  sqlite3* handle_ = nullptr;
  // Declared after handle_: statements are finalized before the connection closes.
  std::unordered_map<std::string, std::unique_ptr<Statement>, StringHash, std::equal_to<>>
      statements_;
};

}  // namespace zem
