/*
 * Tests for the settings layer: PrefsManager reading and writing typed preferences through a
 * settings store, DebugModeProvider sharing the debug key, and FileSettingsStore persisting values
 * in a file. In-memory store tests check defaults, raw keys and type mismatches. File tests run in
 * a temporary directory through LinuxFiles. They check persistence across reopened stores,
 * recovery from unreadable files, concurrent writers, refusal of non-regular files, and failed
 * atomic writes. Stores are reopened on the same path, so most checks show what actually reached
 * the disk rather than what one store holds in memory.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <thread>
#include <vector>

#include "platform/linux/FileSettingsStore.h"
#include "platform/linux/LinuxFiles.h"
#include "platform/sim/MemorySettingsStore.h"
#include "support/TempDir.h"
#include "zemSdk/settings/DebugModeProvider.h"
#include "zemSdk/settings/PrefsManager.h"

namespace zem {
namespace {

using Key = PrefsManager::PrefKey;
using namespace std::chrono;

TEST(PrefsManagerTest, FreshInstallationReadsTheDefaults) {
  platform::sim::MemorySettingsStore store;
  PrefsManager prefs(store);
  EXPECT_EQ(prefs.scanningNotificationTitle(), "Zem SDK");
  EXPECT_EQ(prefs.scanningNotificationMessage(), "Scanning for Beacons.");
  EXPECT_EQ(prefs.proximityNotificationTitle(), "Zem SDK");
  EXPECT_EQ(prefs.proximityNotificationMessage(), "A beacon is nearby.");
  EXPECT_FALSE(prefs.startAfterBoot());
  EXPECT_FALSE(prefs.startedByHostApp());
  EXPECT_FALSE(prefs.debugMode());
  EXPECT_FALSE(prefs.debugLogsInsideRegionDate());
  // Getters fall back to defaults without writing them, so the debug key stays absent after all
  // these reads.
  EXPECT_FALSE(store.object("isDebugAvailable")) << "creating PrefsManager writes nothing";
}

TEST(PrefsManagerTest, ValuesLiveUnderTheirKeysAndAWrongTypeReadsAsTheDefault) {
  platform::sim::MemorySettingsStore store;
  PrefsManager prefs(store);
  // Each value is stored under the raw key of a different option with the wrong type, so each
  // getter must fall back to its default.
  store.set("scanningNotificationTitle", std::int64_t{42});
  store.set("isBootStartAvailable", std::string("true"));
  store.set("debugLogsInsideRegionDate", std::string("yesterday"));
  EXPECT_EQ(prefs.scanningNotificationTitle(), "Zem SDK");
  EXPECT_FALSE(prefs.startAfterBoot());
  EXPECT_FALSE(prefs.debugLogsInsideRegionDate());

  prefs.setScanningNotificationMessage("");
  // A stored empty string is returned as is, rather than being taken as missing.
  EXPECT_EQ(prefs.scanningNotificationMessage(), "") << "an empty stored text is not the default";
  prefs.setStartAfterBoot(true);
  prefs.setStartedByHostApp(true);
  // An arbitrary whole-second time point, used only for the round trip.
  const auto entered = system_clock::time_point(seconds(1772438400));
  prefs.setDebugLogsInsideRegionDate(entered);
  // startAfterBoot is stored under the raw key "isBootStartAvailable", and startedByHostApp under
  // "isStartedByHostApp".
  EXPECT_EQ(store.object("isBootStartAvailable"), platform::SettingValue(true));
  EXPECT_EQ(store.object("isStartedByHostApp"), platform::SettingValue(true));
  EXPECT_EQ(prefs.debugLogsInsideRegionDate(), entered);
}

TEST(PrefsManagerTest, KeysConvertExactlyToAndFromTheirText) {
  EXPECT_EQ(rawValue(Key::isBootStartAvailable), "isBootStartAvailable");
  EXPECT_EQ(prefKeyFromRawValue("isDebugAvailable"), Key::isDebugAvailable);
  // Key lookup is exact and case-sensitive, and the accessor's name is never accepted as a key.
  EXPECT_FALSE(prefKeyFromRawValue("isdebugavailable"));
  EXPECT_FALSE(prefKeyFromRawValue("startAfterBoot")) << "the property name is not the key";
}

TEST(DebugModeProviderTest, SharesTheKeyWithPrefsAndStoresItAtCreation) {
  platform::sim::MemorySettingsStore store;
  PrefsManager prefs(store);
  DebugModeProvider provider(prefs);
  // Constructing the provider on a fresh store writes false under the shared key.
  EXPECT_EQ(store.object("isDebugAvailable"), platform::SettingValue(false));
  provider.setIsDebugModeEnabled(true);
  EXPECT_TRUE(prefs.debugMode());
  DebugModeProvider again(prefs);
  // A second provider reads the stored true rather than resetting it to false at creation.
  EXPECT_TRUE(again.isDebugModeEnabled());
}

class FileSettingsStoreTest : public ::testing::Test {
 protected:
  // The settings file lives in a Preferences subdirectory of the temporary directory.
  std::filesystem::path file() const { return dir.path() / "Preferences" / "settings.json"; }
  // Writes arbitrary text straight to the settings file, bypassing the store, and creates the
  // parent directory first.
  void writeRaw(const std::string& text) {
    std::filesystem::create_directories(file().parent_path());
    std::ofstream(file()) << text;
  }

  test::TempDir dir;
  platform::LinuxFiles files{dir.path()};
};

TEST_F(FileSettingsStoreTest, ValuesSurviveARestartWithTheirTypes) {
  // Microsecond precision checks that the stored date keeps its sub-second part.
  const auto date = system_clock::time_point(microseconds(1772438400123456));
  {
    platform::FileSettingsStore store(files, file());
    PrefsManager prefs(store);
    prefs.setStartAfterBoot(true);
    prefs.setProximityNotificationTitle("Grüße");
    prefs.setDebugLogsInsideRegionDate(date);
    // A key unknown to PrefsManager, with a double value, must survive the reopen as well.
    store.set("someone.elses.number", 2.5);
  }
  // The first store was destroyed with its block, so this one can only read what reached the disk.
  platform::FileSettingsStore store(files, file());
  PrefsManager prefs(store);
  EXPECT_TRUE(prefs.startAfterBoot());
  EXPECT_FALSE(prefs.startedByHostApp());
  EXPECT_EQ(prefs.proximityNotificationTitle(), "Grüße");
  EXPECT_EQ(prefs.debugLogsInsideRegionDate(), date);
  EXPECT_EQ(store.object("someone.elses.number"), platform::SettingValue(2.5));
  // The file is created readable and writable by its owner only.
  EXPECT_EQ(std::filesystem::status(file()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0600));
}

TEST_F(FileSettingsStoreTest, BadFilesReadAsDefaultsAndAreReplacedWholeAtTheNextWrite) {
  // Empty, truncated, non-JSON bytes, a top-level array, values given as an array, and values not
  // in their typed form.
  const std::vector<std::string> bad = {
      "",
      "{\"version\":1,\"values\":{\"isBootStartAvailable\":{\"bool\":tr",  // truncated
      "\x00\xff\xfe garbage",
      "[1,2,3]",
      R"({"values":[]})",
      R"({"values":{"isBootStartAvailable":true,"isStartedByHostApp":{"bool":"yes"}}})",
  };
  for (const auto& text : bad) {
    writeRaw(text);
    {
      platform::FileSettingsStore store(files, file());
      PrefsManager prefs(store);
      EXPECT_FALSE(prefs.startAfterBoot()) << text;
      EXPECT_FALSE(prefs.startedByHostApp()) << text;
      EXPECT_EQ(prefs.scanningNotificationTitle(), "Zem SDK") << text;
      // Setting a value after a bad read must write a whole new file, which the reopened store
      // then parses.
      prefs.setStartedByHostApp(true);
    }
    platform::FileSettingsStore reopened(files, file());
    EXPECT_EQ(reopened.object("isStartedByHostApp"), platform::SettingValue(true)) << text;
  }
}

// Writers that each hold their own store, as separate processes do, all write at once: every
// write reads the file afresh and merges under the file lock, so none is lost.
TEST_F(FileSettingsStoreTest, ConcurrentWritersThroughTheirOwnStoresLoseNoWrite) {
  // Four writers of 25 keys each: all 100 keys must be present after the threads join.
  constexpr int kWriters = 4;
  constexpr int kKeys = 25;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([this, w] {
      // Each thread builds its own store, so no in-memory state is shared between writers.
      platform::FileSettingsStore store(files, file());
      for (int k = 0; k < kKeys; ++k)
        store.set("w" + std::to_string(w) + ".k" + std::to_string(k), std::int64_t{k});
    });
  }
  for (auto& writer : writers)
    writer.join();
  platform::FileSettingsStore store(files, file());
  for (int w = 0; w < kWriters; ++w) {
    for (int k = 0; k < kKeys; ++k) {
      const std::string key = "w" + std::to_string(w) + ".k" + std::to_string(k);
      EXPECT_EQ(store.object(key), platform::SettingValue(std::int64_t{k})) << key;
    }
  }
}

// Something other than a regular file in the settings file's place (a FIFO, a link to a settings
// file elsewhere) is never read: an option reads as its default at once, and a host's thread that
// sets one never blocks on it or writes through the link.
TEST_F(FileSettingsStoreTest, ANonRegularFileInItsPlaceIsNeitherReadNorFollowed) {
  const auto elsewhere = dir.path() / "elsewhere.json";
  // If the link were followed, this file would make the debug mode read as true.
  const std::string planted = R"({"version":1,"values":{"isDebugAvailable":{"bool":true}}})";
  std::ofstream(elsewhere) << planted;
  struct Case {
    const char* name;
    std::function<void()> plant;
  };
  const std::vector<Case> cases = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0); }},
      {"a link to another settings file",
       [&] { std::filesystem::create_symlink(elsewhere, file()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty Preferences directory.
    std::filesystem::remove_all(file().parent_path());
    std::filesystem::create_directories(file().parent_path());
    c.plant();
    platform::FileSettingsStore store(files, file());
    // The read and write run on another thread, so that a blocking open shows up as a timeout
    // instead of hanging the test.
    auto setDebugMode = std::async(std::launch::async, [&] {
      PrefsManager prefs(store);
      const bool before = prefs.debugMode();
      DebugModeProvider(prefs).setIsDebugModeEnabled(true);
      return before;
    });
    bool blocked = false;
    // The first wait lasts 10 s. After that, a writer end is opened every 100 ms until the task
    // finishes.
    while (setDebugMode.wait_for(blocked ? milliseconds(100) : seconds(10)) !=
           std::future_status::ready) {
      // Opening the FIFO's other end lets a blocked reader go, so that the case ends.
      blocked = true;
      ::close(::open(file().c_str(), O_WRONLY | O_NONBLOCK));
    }
    EXPECT_FALSE(blocked) << "the host's thread blocked";
    EXPECT_FALSE(setDebugMode.get()) << "the planted settings were read";
    std::ifstream in(elsewhere);
    // The planted file must still hold exactly its original text after the debug mode was set.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), planted)
        << "a write went through the link";
  }
}

// Files whose atomic replacement fails, as on a full disk.
class FailingWrites final : public platform::FilesWrapper {
 public:
  using FilesWrapper::FilesWrapper;
  // Every atomic write fails, while reads still pass through to the wrapped files.
  bool writeFileAtomically(const Path&, std::string_view, std::filesystem::perms) override {
    return false;
  }
};

TEST_F(FileSettingsStoreTest, AFailedWriteLeavesThePreviousFileWholeAndStoresNothing) {
  platform::FileSettingsStore store(files, file());
  store.set("isBootStartAvailable", true);
  store.set("scanningNotificationTitle", std::string("Kept"));
  // These bytes are the reference that both failed writes must leave unchanged.
  const auto before = files.readFile(file());
  ASSERT_TRUE(before);

  FailingWrites failing(files);
  platform::FileSettingsStore unlucky(failing, file());
  unlucky.set("isBootStartAvailable", false);
  unlucky.remove("scanningNotificationTitle");
  EXPECT_EQ(files.readFile(file()), before);
  // The failed set is not kept in memory: the read comes from the file, which still holds true.
  EXPECT_EQ(unlucky.object("isBootStartAvailable"), platform::SettingValue(true))
      << "a write that did not reach the file is not read back";
  // The failed remove left the title in the file as well.
  EXPECT_EQ(store.object("scanningNotificationTitle"), platform::SettingValue(std::string("Kept")));
  // The lock was released: the next write goes through.
  store.set("isBootStartAvailable", false);
  // The second store sees the new value, so each read goes back to the file.
  EXPECT_EQ(unlucky.object("isBootStartAvailable"), platform::SettingValue(false));
}

}  // namespace
}  // namespace zem
