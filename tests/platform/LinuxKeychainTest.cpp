/*
 * Tests how LinuxKeychain keeps items on disk. Each item is an owner-only file inside a directory
 * that the operations narrow to 0700. An account name never shows in the file name and never leads
 * outside that directory, and a symlink planted as an item is not followed. A keychain directory
 * that is a link, a plain file or another user's directory makes every operation fail and leaves
 * the real item intact. Each case builds its keychain in a fresh TempDir and inspects the result
 * through stat and directory listings.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/linux/LinuxKeychain.h"
#include "support/TempDir.h"

namespace zem {
namespace {

namespace fs = std::filesystem;
using platform::KeychainStatus;

constexpr auto kAccessible = platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly;

// Returns only the permission bits; a failing stat is recorded as a test failure, and the zeroed
// struct then yields 0.
mode_t modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

TEST(LinuxKeychainTest, ItemsAreOwnerOnlyFilesInsideTheirDirectoryWithNoSecretInTheirNames) {
  test::TempDir dir;
  const auto keychainDir = dir.path() / "Keychain";
  fs::create_directories(keychainDir);
  fs::permissions(keychainDir, fs::perms(0755));  // someone widened it
  platform::LinuxKeychain kc(keychainDir);
  // Used as a path, this account would climb two levels out of the keychain directory; the checks
  // below prove the item stays inside and its name is not reused.
  ASSERT_EQ(kc.add("../../escape", "s3cret-value", kAccessible), KeychainStatus::success);
  EXPECT_EQ(modeOf(keychainDir), 0700u);
  std::vector<fs::path> entries;
  for (const auto& e : fs::directory_iterator(keychainDir))
    entries.push_back(e.path());
  // A single entry also proves that the write left no temporary file behind.
  ASSERT_EQ(entries.size(), 1u) << "no temporary file is left behind";
  EXPECT_EQ(entries[0].parent_path(), keychainDir);
  EXPECT_EQ(modeOf(entries[0]), 0600u);
  EXPECT_EQ(entries[0].filename().string().find("escape"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "escape"));
}

TEST(LinuxKeychainTest, AnItemPlantedAsASymlinkIsNotFollowed) {
  test::TempDir dir;
  platform::LinuxKeychain kc(dir.path() / "Keychain");
  ASSERT_EQ(kc.add("probe", "x", kAccessible), KeychainStatus::success);
  // Learns the item's file name by listing, then frees that name so that a symlink to an ordinary
  // file can be put in its place.
  fs::path probe;
  for (const auto& e : fs::directory_iterator(dir.path() / "Keychain"))
    probe = e.path();
  ASSERT_EQ(kc.remove("probe"), KeychainStatus::success);
  std::ofstream(dir.path() / "elsewhere") << "not a credential";
  fs::create_symlink(dir.path() / "elsewhere", probe);
  // Reading through the planted link must not report success.
  EXPECT_NE(kc.copyMatching("probe").status, KeychainStatus::success);
}

// A keychain directory that is not this user's own real directory is refused by every
// operation, so that a write (delete, then add) can never delete an item it then fails to add,
// and nothing is read from or written to a place someone else controls.
TEST(LinuxKeychainTest, EveryOperationRefusesADirectoryThatIsALinkOrAnotherUsersOrNoDirectory) {
  struct Case {
    const char* what;
    // Makes `keychain` bad; `real` is a directory that already holds the item "apiKey".
    std::function<void(const fs::path& keychain, const fs::path& real)> spoil;
    // Changing ownership to another uid needs root; without it the case is reported as a failure
    // rather than silently skipped.
    bool needsRoot = false;
  };
  const Case cases[] = {
      {"a link to a real keychain directory",
       [](const fs::path& keychain, const fs::path& real) {
         fs::create_directory_symlink(real, keychain);
       }},
      {"a directory of another user",
       [](const fs::path& keychain, const fs::path& real) {
         fs::rename(real, keychain);
         // uid and gid 65534 serve here as some user other than the one running the test.
         ASSERT_EQ(::chown(keychain.c_str(), 65534, 65534), 0);
       },
       true},
      {"a plain file",
       [](const fs::path& keychain, const fs::path&) { std::ofstream(keychain) << "x"; }},
  };
  for (const Case& c : cases) {
    if (c.needsRoot && ::geteuid() != 0) {
      ADD_FAILURE() << c.what << ": needs root to make another user's directory";
      continue;
    }
    test::TempDir dir;
    const fs::path real = dir.path() / "Real";
    const fs::path keychain = dir.path() / "Keychain";
    // The item is written into Real through its own keychain first, so every spoiled directory has
    // a real secret behind it.
    ASSERT_EQ(platform::LinuxKeychain(real).add("apiKey", "real secret", kAccessible),
              KeychainStatus::success);
    c.spoil(keychain, real);
    platform::LinuxKeychain kc(keychain);
    EXPECT_EQ(kc.copyMatching("apiKey").status, KeychainStatus::failure) << c.what;
    EXPECT_EQ(kc.remove("apiKey"), KeychainStatus::failure) << c.what;
    EXPECT_EQ(kc.add("apiKey", "new secret", kAccessible), KeychainStatus::failure) << c.what;
    // In the rename case Real no longer exists, so the untouched check runs only where it still
    // does.
    if (fs::exists(real)) {
      EXPECT_EQ(platform::LinuxKeychain(real).copyMatching("apiKey").data, "real secret")
          << c.what << ": the item behind the link is untouched";
    }
  }
}

// A directory someone widened is narrowed to 0700 by whichever operation comes first; a missing
// one is made only by adding.
TEST(LinuxKeychainTest, EveryOperationNarrowsAWidenedDirectoryAndOnlyAddingCreatesIt) {
  const std::vector<std::pair<const char*, std::function<KeychainStatus(platform::Keychain&)>>>
      operations = {
          {"read", [](platform::Keychain& kc) { return kc.copyMatching("apiKey").status; }},
          {"delete", [](platform::Keychain& kc) { return kc.remove("apiKey"); }},
          {"add", [](platform::Keychain& kc) { return kc.add("other", "x", kAccessible); }},
      };
  for (const auto& [what, operation] : operations) {
    test::TempDir dir;
    const fs::path keychain = dir.path() / "Keychain";
    platform::LinuxKeychain kc(keychain);
    // Read and delete on a missing directory must report itemNotFound without creating it; add is
    // left out because it is the one operation that creates it.
    if (std::string(what) != "add") {
      EXPECT_EQ(operation(kc), KeychainStatus::itemNotFound) << what;
      EXPECT_FALSE(fs::exists(keychain)) << what;
    }
    ASSERT_EQ(kc.add("apiKey", "secret", kAccessible), KeychainStatus::success);
    // Widens the directory after the add, so the next operation is the first to see 0755 and must
    // narrow it.
    fs::permissions(keychain, fs::perms(0755));
    EXPECT_EQ(operation(kc), KeychainStatus::success) << what;
    EXPECT_EQ(modeOf(keychain), 0700u) << what;
  }
}

}  // namespace
}  // namespace zem
