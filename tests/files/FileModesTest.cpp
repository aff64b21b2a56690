#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "BackendEmulator.h"
#include "support/TempDir.h"
#include "zem/ZemController.h"
#include "zem/platform/Platform.h"

namespace zem::test {
namespace {
namespace fs = std::filesystem;

constexpr const char* kApiKey = "files-test-api-key-24chr";
const std::string kRefreshToken(64, 'r');

// The permission bits of `path`, not following a link.
unsigned modeOf(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A host opens a session on the Linux platform and asks for a nonce: the SDK stores the
// credentials, the access token it refreshes, its settings, its database and its logs. Whatever
// the host's umask, nothing it wrote is open to other users: the credentials are 0600 in a 0700
// directory, the settings 0600, and no file or directory is writable by group or others.
TEST(FileModesTest, WhatASessionWritesIsClosedToOtherUsersAndSecretsAreTheOwnersAlone) {
  // The widest umask: any mode the SDK leaves to it shows.
  const mode_t previousUmask = ::umask(0);
  // Kept to the end of the program: the SDK's threads may still write there until then.
  static TempDir application;
  backend::BackendEmulator::Options options;
  options.seed = backend::BackendEmulator::defaultSeed();
  options.seed.apiKeys.push_back(kApiKey);
  options.seed.refreshTokens.push_back(kRefreshToken);
  static backend::BackendEmulator emulator(options);

  platform::LinuxPlatformOptions where;
  where.applicationDirectory = application.path() / "app";
  auto platform = platform::makeLinuxPlatform(where);
  ASSERT_TRUE(platform);
  platform::installPlatform(platform);

  ZemController& controller = ZemController::Builder().build("com.example.files");
  controller.setBackendOrigin(emulator.origin())
      .setTrustedCaFile(emulator.caFile().string())
      .setDebugMode(true);
  ASSERT_TRUE(controller.initSession(kApiKey, kRefreshToken));
  controller.getNonce();
  // Without an access token the nonce request is refused; the refresh stores one, and the
  // request is sent again with it.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (emulator.counters().nonceRequests < 2 && std::chrono::steady_clock::now() < end)
    std::this_thread::yield();
  ASSERT_EQ(emulator.counters().refreshRequests, 1u);
  ASSERT_EQ(emulator.counters().nonceRequests, 2u);
  EXPECT_TRUE(controller.getValidationRecords().get().empty());

  const fs::path root = where.applicationDirectory;
  EXPECT_EQ(modeOf(root) & 0022, 0u) << "the application's directory is writable by other users";
  int credentials = 0;
  bool sawSettings = false;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const fs::path& path = entry.path();
    const unsigned mode = modeOf(path);
    const std::string relative = fs::relative(path, root).string();
    std::printf("%04o %s\n", mode, relative.c_str());
    EXPECT_EQ(mode & 0022, 0u) << relative << " is writable by other users";
    const std::string parent = path.parent_path().filename().string();
    if (relative == "Keychain") {
      EXPECT_EQ(mode, 0700u) << relative;
    } else if (parent == "Keychain") {
      EXPECT_EQ(mode, 0600u) << relative;
      ++credentials;
    } else if (relative == "Preferences/settings.json") {
      EXPECT_EQ(mode, 0600u) << relative;
      sawSettings = true;
    }
  }
  EXPECT_EQ(credentials, 3) << "the API key, the refresh token and the access token";
  EXPECT_TRUE(sawSettings);
  ::umask(previousUmask);
}

}  // namespace
}  // namespace zem::test
