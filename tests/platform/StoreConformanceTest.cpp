/*
 * Runs one set of typed tests over two store implementations, the file-backed Linux keychain and
 * settings and the in-memory simulated ones, so that both must behave alike. Each implementation
 * sits in a struct offering keychain, settings, reopen and anotherSettingsStore. The fixture owns
 * one such struct, and tests call reopen to stand for a restart and anotherSettingsStore to stand
 * for a second process or store on the same data. The cases cover add never overwriting, exact
 * bytes and account names, typed setting values, and writes from two stores that must not undo
 * each other.
 */
#include <gtest/gtest.h>

#include <memory>

#include "platform/linux/FileSettingsStore.h"
#include "platform/linux/LinuxFiles.h"
#include "platform/linux/LinuxKeychain.h"
#include "platform/sim/MemoryKeychain.h"
#include "platform/sim/MemorySettingsStore.h"
#include "support/TempDir.h"

namespace zem {
namespace {

using platform::KeychainAccessibility;
using platform::KeychainStatus;
using platform::SettingValue;
using namespace std::chrono;

constexpr auto kAccessible = KeychainAccessibility::afterFirstUnlockThisDeviceOnly;

// The Linux stores, in a fresh directory; reopening makes new objects on the same files, and
// other processes' stores are other objects on the same files.
struct LinuxStores {
  // Declared first so the directory exists before `files` uses its path and is removed only after
  // every store is gone.
  test::TempDir dir;
  platform::LinuxFiles files{dir.path()};
  std::unique_ptr<platform::Keychain> keychain;
  std::unique_ptr<platform::SettingsStore> settings;
  LinuxStores() { reopen(); }
  // Replaces both objects, destroying the old ones, so reads afterwards go through fresh objects
  // on the same files.
  void reopen() {
    keychain = std::make_unique<platform::LinuxKeychain>(dir.path() / "Keychain");
    settings = anotherSettingsStore();
  }
  // Each call makes a new FileSettingsStore on the same settings.json, the way another process
  // would.
  std::unique_ptr<platform::SettingsStore> anotherSettingsStore() {
    return std::make_unique<platform::FileSettingsStore>(
        files, dir.path() / "Preferences" / "settings.json");
  }
};

// The simulated stores: a restart of the simulated app keeps the same objects, and there is no
// other process.
struct SimStores {
  // reopen leaves these objects in place, so their contents survive a simulated restart.
  std::unique_ptr<platform::Keychain> keychain = std::make_unique<platform::sim::MemoryKeychain>();
  std::unique_ptr<platform::SettingsStore> settings =
      std::make_unique<platform::sim::MemorySettingsStore>();
  void reopen() {}
  // Another view of the same settings.
  std::unique_ptr<platform::SettingsStore> anotherSettingsStore() {
    // Holds a reference to `settings`, so it must not outlive the SimStores that made it.
    struct Forwarding final : platform::SettingsStore {
      explicit Forwarding(platform::SettingsStore& target) : target(target) {}
      std::optional<SettingValue> object(std::string_view key) override {
        return target.object(key);
      }
      void set(std::string_view key, SettingValue value) override {
        target.set(key, std::move(value));
      }
      void remove(std::string_view key) override { target.remove(key); }
      platform::SettingsStore& target;
    };
    return std::make_unique<Forwarding>(*settings);
  }
};

template <typename Stores>
class StoreConformanceTest : public ::testing::Test {
 protected:
  // A new fixture, and with it fresh stores, is made for each test.
  Stores stores;
  // After reopen on LinuxStores, a reference taken earlier names a destroyed object; take it
  // again, as the tests do after each reopen.
  platform::Keychain& keychain() { return *stores.keychain; }
  platform::SettingsStore& settings() { return *stores.settings; }
};

using Implementations = ::testing::Types<LinuxStores, SimStores>;
TYPED_TEST_SUITE(StoreConformanceTest, Implementations);

TYPED_TEST(StoreConformanceTest, KeychainKeepsOneItemPerAccountAndNeverOverwritesOnAdd) {
  auto& kc = this->keychain();
  // An empty keychain reports itemNotFound for both a read and a delete.
  EXPECT_EQ(kc.copyMatching("apiKey").status, KeychainStatus::itemNotFound);
  EXPECT_EQ(kc.remove("apiKey"), KeychainStatus::itemNotFound);

  EXPECT_EQ(kc.add("apiKey", "first", kAccessible), KeychainStatus::success);
  // A second add for the same account returns duplicateItem and keeps "first", as the read below
  // shows.
  EXPECT_EQ(kc.add("apiKey", "second", kAccessible), KeychainStatus::duplicateItem);
  EXPECT_EQ(kc.add("refreshToken", "other", kAccessible), KeychainStatus::success);
  auto read = kc.copyMatching("apiKey");
  EXPECT_EQ(read.status, KeychainStatus::success);
  EXPECT_EQ(read.data, "first");

  EXPECT_EQ(kc.remove("apiKey"), KeychainStatus::success);
  EXPECT_EQ(kc.copyMatching("apiKey").status, KeychainStatus::itemNotFound);
  EXPECT_EQ(kc.copyMatching("refreshToken").data, "other")
      << "deleting one account leaves the others";
}

TYPED_TEST(StoreConformanceTest, KeychainDataIsBytesAndAccountNamesAreExact) {
  auto& kc = this->keychain();
  // Five bytes including a NUL, so the length constructor is needed; 0xff can never occur in
  // UTF-8, so the data is not text.
  const std::string binary("\xff\x00\xc3(\n", 5);
  struct Case {
    std::string account;
    std::string data;
  };
  // Account names that differ only in case, contain path separators, are empty or are non-ASCII
  // must each map to their own item; empty data must round-trip too.
  const Case cases[] = {{"a", binary},      {"A", "upper"},      {"../a", "dots"}, {"a/b", "slash"},
                        {"", "empty name"}, {"ключ", "unicode"}, {"empty", ""}};
  for (const auto& c : cases)
    ASSERT_EQ(kc.add(c.account, c.data, kAccessible), KeychainStatus::success) << c.account;
  // Reads happen after reopen, so the Linux values come back from the files rather than from
  // memory.
  this->stores.reopen();
  for (const auto& c : cases) {
    auto read = this->keychain().copyMatching(c.account);
    EXPECT_EQ(read.status, KeychainStatus::success) << c.account;
    EXPECT_EQ(read.data, c.data) << c.account;
  }
}

TYPED_TEST(StoreConformanceTest, SettingsKeepTypedValuesAcrossReopening) {
  auto& s = this->settings();
  // The extra 250 ms checks that sub-second precision survives within the 1 ms tolerance below.
  const auto date = system_clock::time_point(seconds(1772438400)) + milliseconds(250);
  EXPECT_FALSE(s.object("missing"));
  s.set("text", std::string("Zem SDK"));
  s.set("flag", true);
  s.set("date", date);
  s.set("replaced", std::string("old"));
  // A bool replaces the string under the same key.
  s.set("replaced", false);
  s.set("removed", std::string("x"));
  s.remove("removed");
  // Removing a key that was never set must simply do nothing.
  s.remove("never-there");
  this->stores.reopen();
  auto& r = this->settings();
  EXPECT_EQ(r.object("text"), SettingValue(std::string("Zem SDK")));
  EXPECT_EQ(r.object("flag"), SettingValue(true));
  auto dateValue = r.object("date");
  ASSERT_TRUE(dateValue);
  auto* stored = std::get_if<system_clock::time_point>(&*dateValue);
  ASSERT_TRUE(stored) << "a date stays a date";
  // The tolerance lets a store round the time to whole milliseconds.
  EXPECT_LE(std::chrono::abs(*stored - date), milliseconds(1));
  EXPECT_EQ(r.object("replaced"), SettingValue(false))
      << "a value of another type replaces the old one";
  EXPECT_FALSE(r.object("removed"));
}

// What one store writes, another on the same storage (another process, or a second store in
// this one) reads at once, and neither write undoes the other's.
TYPED_TEST(StoreConformanceTest, SettingsWrittenThroughAnotherStoreAreSeenAndKept) {
  auto& mine = this->settings();
  auto other = this->stores.anotherSettingsStore();
  mine.set("isBootStartAvailable", true);
  mine.set("scanningNotificationTitle", std::string("Mine"));
  other->set("isStartedByHostApp", true);
  // The other store removes a key that mine wrote; mine's later write must neither restore it nor
  // drop the key the other added.
  other->remove("scanningNotificationTitle");
  mine.set("isDebugAvailable", false);
  // Both stores must see the same merged result, not only the one that wrote last.
  for (platform::SettingsStore* store : {&mine, other.get()}) {
    EXPECT_EQ(store->object("isBootStartAvailable"), SettingValue(true));
    EXPECT_EQ(store->object("isStartedByHostApp"), SettingValue(true));
    EXPECT_EQ(store->object("isDebugAvailable"), SettingValue(false));
    EXPECT_FALSE(store->object("scanningNotificationTitle"));
  }
  // After a reopen, keys written through each store are still there.
  this->stores.reopen();
  EXPECT_EQ(this->settings().object("isStartedByHostApp"), SettingValue(true));
  EXPECT_EQ(this->settings().object("isBootStartAvailable"), SettingValue(true));
}

}  // namespace
}  // namespace zem
