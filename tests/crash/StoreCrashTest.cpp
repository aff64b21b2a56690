#include <gtest/gtest.h>

#include <random>

#include "ChildProcess.h"
#include "EventGenerations.h"
#include "support/TempDir.h"
#include "zemSdk/store/DatabaseManager.h"

namespace zem::test {
namespace {

constexpr int kKills = 200;

std::vector<EventWithLocationsAndAreas> storedEvents(DatabaseManager& manager) {
  return sortedById(manager.read([](Database& db) { return EventRepository::fetchAll(db); }));
}

// A process replaces the stored events again and again and is killed at a random point of its
// work: before a replacement, inside its transaction, during its commit, or between two. Each
// time, the store opens as at the next start, passes SQLite's integrity check and holds exactly
// the generation of events last committed or the one being committed, never a mixture.
TEST(StoreCrashTest, AKillAtAnyMomentLeavesTheOldEventsOrTheNewWhole) {
  TempDir dir;
  const auto databasePath = dir.path() / DatabaseManager::databaseFileName;
  std::mt19937 random(20261212);
  int stored = -1;
  int killedInsideAReplacement = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill) + ", stored generation " + std::to_string(stored));
    ChildProcess child([&](const ChildProcess::Reporter& progress) {
      DatabaseManager manager(dir.path());
      manager.setupDatabase();
      for (int generation = stored + 1;; ++generation) {
        const auto events = eventGeneration(generation);
        progress.report('B');
        manager.write([&](Database& db) {
          EventRepository::replaceAll(events, db);
          progress.report('W');
        });
        progress.report('C');
      }
    });
    ASSERT_TRUE(child.started());
    // Markers come three per replacement: the kill lands after any of them.
    ASSERT_TRUE(child.awaitReports(std::uniform_int_distribution<std::size_t>(1, 9)(random)));
    const std::string markers = child.kill();
    ASSERT_TRUE(WIFSIGNALED(child.status())) << "the writer ended by itself";

    const int committed =
        stored + static_cast<int>(std::count(markers.begin(), markers.end(), 'C'));
    const bool replacing = markers.back() != 'C';
    killedInsideAReplacement += replacing;

    DatabaseManager manager(dir.path());
    ASSERT_NO_THROW(manager.setupDatabase());
    EXPECT_EQ(integrityCheck(databasePath), "ok");
    const auto found = storedEvents(manager);
    if (found == sortedById(eventGeneration(committed))) {
      stored = committed;
    } else if (replacing && found == sortedById(eventGeneration(committed + 1))) {
      stored = committed + 1;
    } else {
      FAIL() << "the store holds neither generation " << committed << " nor the next; markers "
             << markers << "; " << found.size() << " events";
    }
  }
  std::printf("store: %d kills survived, %d inside a replacement, generation %d stored last\n",
              kKills, killedInsideAReplacement, stored);
}

}  // namespace
}  // namespace zem::test
