#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "EventGenerations.h"
#include "support/TempDir.h"
#include "zemSdk/store/DatabaseManager.h"

namespace zem::test {
namespace {

constexpr int kWrites = 40;

// Two processes (two instances of the application, or a host's helper) use one database at
// once: each replaces the events again and again and reads them back. Neither may fail because
// the other holds the database: the second waits for the first. Nothing is lost: every write
// commits and every read sees one whole generation.
TEST(SharedDatabaseTest, TheSecondProcessWaitsForTheFirstAndNothingIsLost) {
  TempDir dir;
  {
    DatabaseManager manager(dir.path());
    manager.setupDatabase();
  }
  // The child writes the even generations, the parent the odd ones.
  auto writeAndRead = [&](int first, const ChildProcess::Reporter* progress) {
    DatabaseManager manager(dir.path());
    manager.setupDatabase();
    for (int i = 0; i < kWrites; ++i) {
      const int generation = first + 2 * i;
      const auto events = eventGeneration(generation);
      manager.write([&](Database& db) { EventRepository::replaceAll(events, db); });
      const auto found =
          sortedById(manager.read([](Database& db) { return EventRepository::fetchAll(db); }));
      bool whole = false;
      for (int g = 0; g < 2 * kWrites + 1 && !whole; ++g)
        whole = found == sortedById(eventGeneration(g));
      if (!whole) throw std::runtime_error("a read saw no whole generation");
      if (progress) progress->report('W');
    }
  };
  ChildProcess child([&](const ChildProcess::Reporter& progress) {
    progress.report('S');
    writeAndRead(0, &progress);
  });
  ASSERT_TRUE(child.started());
  // Both start together: the child has opened the database when the parent begins.
  ASSERT_TRUE(child.awaitReports(1));
  EXPECT_NO_THROW(writeAndRead(1, nullptr));
  const std::string markers = child.wait();
  ASSERT_TRUE(WIFEXITED(child.status()));
  EXPECT_EQ(WEXITSTATUS(child.status()), 0) << "the other process failed";
  EXPECT_EQ(markers, "S" + std::string(kWrites, 'W'));

  DatabaseManager manager(dir.path());
  manager.setupDatabase();
  EXPECT_EQ(integrityCheck(dir.path() / DatabaseManager::databaseFileName), "ok");
  const auto last =
      sortedById(manager.read([](Database& db) { return EventRepository::fetchAll(db); }));
  EXPECT_TRUE(last == sortedById(eventGeneration(2 * kWrites - 2)) ||
              last == sortedById(eventGeneration(2 * kWrites - 1)))
      << "the store holds neither process's last write";
}

// Several instances of the application start for the first time at once, on one new database
// file: each sets it up (creating the schema or finding it created) without failing.
TEST(SharedDatabaseTest, ProcessesSettingUpOneNewDatabaseAtOnceAllSucceed) {
  constexpr int kRounds = 20;
  constexpr int kProcesses = 6;
  int failures = 0;
  for (int round = 0; round < kRounds; ++round) {
    TempDir dir;
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<std::unique_ptr<ChildProcess>> children;
    for (int i = 0; i < kProcesses; ++i) {
      children.push_back(std::make_unique<ChildProcess>([&](const ChildProcess::Reporter&) {
        ::close(go[1]);
        char start;
        // All wait for the parent's word, then race.
        if (::read(go[0], &start, 1) != 0) throw std::runtime_error("no start");
        DatabaseManager manager(dir.path());
        manager.setupDatabase();
      }));
    }
    ::close(go[0]);
    ::close(go[1]);  // the word: end of file for every child at once
    for (auto& child : children) {
      child->wait();
      if (!WIFEXITED(child->status()) || WEXITSTATUS(child->status()) != 0) ++failures;
    }
    DatabaseManager manager(dir.path());
    manager.setupDatabase();
    EXPECT_EQ(integrityCheck(dir.path() / DatabaseManager::databaseFileName), "ok");
  }
  EXPECT_EQ(failures, 0) << "of " << kRounds * kProcesses << " first starts";
}

}  // namespace
}  // namespace zem::test
