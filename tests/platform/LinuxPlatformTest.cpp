#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "runtime/Runtime.h"
#include "support/TempDir.h"
#include "zem/platform/Platform.h"

namespace zem {
namespace {

namespace fs = std::filesystem;
using platform::KeychainStatus;
using platform::SettingValue;

constexpr auto kAccessible = platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly;

// Points the user's data home at a fresh directory for the test's lifetime.
class DataHome {
 public:
  DataHome() {
    if (const char* old = std::getenv("XDG_DATA_HOME")) previous_ = old;
    ::setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
  }
  ~DataHome() {
    if (previous_)
      ::setenv("XDG_DATA_HOME", previous_->c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
  }
  const fs::path& path() const { return dir_.path(); }

 private:
  test::TempDir dir_;
  std::optional<std::string> previous_;
};

// Returns every path under `root`, relative to it.
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    paths.insert(fs::relative(entry.path(), root).string());
  return paths;
}

// Files of a host that keeps documents and private data in two directories of its choice.
class HostFiles final : public platform::FilesWrapper {
 public:
  HostFiles(platform::Files& target, fs::path documents, fs::path data)
      : FilesWrapper(target), documents_(std::move(documents)), data_(std::move(data)) {}
  Path documentsDirectory() override {
    fs::create_directories(documents_);
    return documents_;
  }
  Path applicationDataDirectory() override {
    fs::create_directories(data_);
    return data_;
  }

 private:
  fs::path documents_;
  fs::path data_;
};

// The platforms are made on a runtime that runs no thread: nothing of theirs runs on while the
// program ends.
class LinuxPlatformTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    runtime::Runtime::install(std::make_shared<runtime::Runtime>(runtime::Runtime::Mode::manual));
  }
};

// Writes one setting and one credential through `p`.
void useStores(platform::Platform& p) {
  p.settings->set("isBootStartAvailable", true);
  ASSERT_EQ(p.keychain->add("apiKey", "secret", kAccessible), KeychainStatus::success);
}

TEST_F(LinuxPlatformTest, SettingsAndCredentialsLiveInsideTheApplicationDirectoryTheHostNames) {
  DataHome home;
  test::TempDir app;
  auto p = platform::makeLinuxPlatform({.applicationDirectory = app.path()});
  ASSERT_TRUE(p);
  useStores(*p);
  EXPECT_EQ(p->files->documentsDirectory(), app.path() / "Documents");
  const auto inside = tree(app.path());
  EXPECT_TRUE(inside.count("Preferences/settings.json")) << ::testing::PrintToString(inside);
  EXPECT_TRUE(inside.count("Keychain")) << ::testing::PrintToString(inside);
  EXPECT_TRUE(fs::is_empty(home.path())) << "nothing goes to the default place";
}

// A host that brings its own files: the Linux settings and keychain follow its private data
// directory, and nothing is written beside the directories it gave.
TEST_F(LinuxPlatformTest, SettingsAndCredentialsFollowTheFilesOfTheHost) {
  DataHome home;
  test::TempDir host;
  auto disk = platform::makeLinuxPlatform({.applicationDirectory = host.path() / "unused"});
  auto p = std::make_shared<platform::Platform>();
  p->files = std::make_shared<HostFiles>(*disk->files, host.path() / "docs" / "Documents",
                                         host.path() / "private" / "data");
  platform::installPlatform(p);
  useStores(platform::currentPlatform());
  platform::installPlatform(nullptr);
  fs::remove_all(host.path() / "unused");
  EXPECT_EQ(tree(host.path()), (std::set<std::string>{
                                   "private",
                                   "private/data",
                                   "private/data/Keychain",
                                   "private/data/Keychain/item-6170694b6579",
                                   "private/data/Preferences",
                                   "private/data/Preferences/settings.json",
                                   "private/data/Preferences/settings.json.lock",
                               }));
  EXPECT_TRUE(fs::is_empty(home.path()));
}

// Two programs that one interpreter runs have the same program name: named apart, they share
// no settings, credentials or documents.
TEST_F(LinuxPlatformTest, ApplicationsNamedApartShareNothing) {
  DataHome home;
  auto first = platform::makeLinuxPlatform({.applicationName = "com.example.first"});
  auto second = platform::makeLinuxPlatform({.applicationName = "com.example.second"});
  ASSERT_TRUE(first && second);
  useStores(*first);
  EXPECT_FALSE(second->settings->object("isBootStartAvailable"));
  EXPECT_EQ(second->keychain->copyMatching("apiKey").status, KeychainStatus::itemNotFound);
  EXPECT_EQ(first->files->documentsDirectory(),
            home.path() / "zemSdk" / "com.example.first" / "Documents");
  EXPECT_EQ(second->files->documentsDirectory(),
            home.path() / "zemSdk" / "com.example.second" / "Documents");
  EXPECT_EQ(first->settings->object("isBootStartAvailable"), SettingValue(true));

  // Without a name, the program's own file name names the directory.
  auto unnamed = platform::makeLinuxPlatform();
  EXPECT_EQ(unnamed->files->documentsDirectory(),
            home.path() / "zemSdk" / "zem_platform_tests" / "Documents");
}

TEST_F(LinuxPlatformTest, ANameThatIsNoPlainFileNameIsRefused) {
  DataHome home;
  for (const char* name : {".", "..", "../escape", "a/b", "/abs"}) {
    EXPECT_FALSE(platform::makeLinuxPlatform({.applicationName = name})) << name;
  }
  EXPECT_TRUE(fs::is_empty(home.path()));
}

}  // namespace
}  // namespace zem
