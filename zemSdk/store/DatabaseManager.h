#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "zem/platform/Files.h"
#include "zemSdk/store/Database.h"
#include "zemSdk/store/DatabaseQueue.h"

namespace zem {

// The SDK's local store: the SQLite file "zem_sdk_database.sqlite" in the documents directory,
// its schema (migration "v1": the event, location and area tables), and read and write access
// to it for the rest of the SDK.
//
// How a damaged database is set aside: `files` moves its files (without them, a damaged database
// fails the setup), `log` receives the line that says so.
struct DatabaseRecovery {
  platform::Files* files = nullptr;
  std::function<void(std::string_view)> log;
};

// The store holds only the backend's latest reply, so a damaged file is not worth keeping in
// use: opening a file that SQLite reports as no database or as corrupt (its integrity is checked
// when it is opened, once per manager) moves it aside with its journals, keeping every byte, and
// creates a new store; the log says so.
//
// Safe from any thread: accesses run one at a time on the database queue and the caller's
// thread waits for its own; `setupDatabase` may replace the queue while others use the old one.
class DatabaseManager {
 public:
  static constexpr std::string_view databaseFileName = "zem_sdk_database.sqlite";

  // Opens the database in `documentsDirectory`.
  explicit DatabaseManager(std::filesystem::path documentsDirectory,
                           DatabaseRecovery recovery = {});
  // Opens the database in the directory `documentsDirectory()` returns at each setup.
  explicit DatabaseManager(std::function<std::filesystem::path()> documentsDirectory,
                           DatabaseRecovery recovery = {});
  DatabaseManager(const DatabaseManager&) = delete;
  DatabaseManager& operator=(const DatabaseManager&) = delete;

  // Returns the process-wide manager on the installed platform's documents directory, created on
  // first use and never destroyed.
  static DatabaseManager& shared();

  // Opens the database file (creating it if missing) and runs the migrations not yet applied;
  // stored rows are kept. The database is opened once for the life of the manager: a later call
  // keeps the open queue (another thread may be using it) and only runs the migrations again, so
  // callers may use it to open the store on demand. A damaged file is set aside (see above).
  // Throws DatabaseError: when opening fails nothing is open; when migrating fails the queue
  // stays open.
  void setupDatabase();

  // True once a setup has opened the database. Lets a caller that must not stop the process
  // check before `read` or `write`.
  bool isSetUp() const;

  // Runs `work(Database&)` in a read-only transaction and returns its result or rethrows its
  // error. REQUIRES: isSetUp(); otherwise stops the process.
  template <typename Work>
  std::invoke_result_t<Work&, Database&> read(Work&& work) {
    return requireQueue()->read(std::forward<Work>(work));
  }

  // Runs `work(Database&)` in one transaction, committed when it returns and rolled back when it
  // throws; returns its result or rethrows its error. REQUIRES: isSetUp(); otherwise stops the
  // process.
  template <typename Work>
  std::invoke_result_t<Work&, Database&> write(Work&& work) {
    return requireQueue()->write(std::forward<Work>(work));
  }

 private:
  std::shared_ptr<DatabaseQueue> requireQueue() const;
  // Opens `file`, checking its integrity; sets a damaged one aside and opens a new one there.
  std::shared_ptr<DatabaseQueue> open(const std::filesystem::path& file);
  // Moves `file` and its journals to a new name beside it; returns that name, or nothing when a
  // move failed.
  std::optional<std::filesystem::path> moveAside(const std::filesystem::path& file);

  const std::function<std::filesystem::path()> documentsDirectory_;
  const DatabaseRecovery recovery_;
  // Serializes whole setups; dbQueueMutex_ only guards the pointer.
  std::mutex setupMutex_;
  mutable std::mutex dbQueueMutex_;
  std::shared_ptr<DatabaseQueue> dbQueue_;
};

}  // namespace zem
