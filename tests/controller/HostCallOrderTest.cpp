#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/LinuxFiles.h"
#include "platform/sim/MemoryKeychain.h"
#include "platform/sim/MemorySettingsStore.h"
#include "support/FreshProcess.h"
#include "support/TempDir.h"
#include "zem/ZemController.h"
#include "zem/platform/Platform.h"
#include "zemSdk/settings/PrefsManager.h"

namespace zem {
namespace {

using namespace std::chrono_literals;

// The SDK on its own threads: a background pool of two and a main thread, so that the work of
// two calls made one after the other can run at the same time. The application's files are in
// a fresh directory, the settings and the keychain in memory.
struct OwnThreadsSdk {
  OwnThreadsSdk() {
    auto p = std::make_shared<platform::Platform>();
    p->files = std::make_shared<platform::LinuxFiles>(dir.path());
    p->settings = std::make_shared<platform::sim::MemorySettingsStore>();
    p->keychain = keychain;
    platform::installPlatform(p);
  }

  std::optional<std::string> item(const char* account) {
    return keychain->copyMatching(account).data;
  }

  test::TempDir dir;
  std::shared_ptr<platform::sim::MemoryKeychain> keychain =
      std::make_shared<platform::sim::MemoryKeychain>();
  ZemController& zem = ZemController::Builder().build("com.example.order");
};

template <typename T>
bool ready(std::future<T>& future) {
  return future.wait_for(30s) == std::future_status::ready;
}

// A host that starts and at once stops presence, from one thread, has presence stopped: the
// next launch with boot auto-scan must not start it again.
TEST(HostCallOrderTest, TheStoredStartFlagFollowsTheOrderOfTheHostsCalls) {
  test::inFreshProcess([] {
    OwnThreadsSdk sdk;
    int leftStarted = 0;
    for (int i = 0; i < 150; ++i) {
      auto started = sdk.zem.startPresence();
      auto stopped = sdk.zem.stopPresence();
      ASSERT_TRUE(ready(started) && ready(stopped));
      if (PrefsManager::shared().startedByHostApp()) ++leftStarted;
    }
    EXPECT_EQ(leftStarted, 0) << "start and stop pairs that left presence recorded as started";
  });
}

// The clearing of a logout runs after presence has stopped; a session the host opened after
// calling logout is never undone by it, and a session opened before is.
TEST(HostCallOrderTest, ALogoutNeverUndoesASessionOpenedAfterIt) {
  test::inFreshProcess([] {
    OwnThreadsSdk sdk;
    const std::string keys[] = {std::string(24, 'a'), std::string(24, 'b')};
    const std::string refreshToken(64, 'r');
    int undone = 0;
    for (int i = 0; i < 60; ++i) {
      const std::string& key = keys[i % 2];
      auto loggedOut = sdk.zem.logout();
      ASSERT_TRUE(sdk.zem.initSession(key, refreshToken));
      ASSERT_TRUE(ready(loggedOut));
      if (sdk.item("apiKey") != key || sdk.item("refreshToken") != refreshToken) ++undone;
    }
    EXPECT_EQ(undone, 0) << "sessions a logout called before them deleted";

    ASSERT_TRUE(sdk.zem.initSession(keys[0], refreshToken));
    auto loggedOut = sdk.zem.logout();
    ASSERT_TRUE(ready(loggedOut));
    EXPECT_FALSE(sdk.item("apiKey"));
    EXPECT_FALSE(sdk.item("refreshToken"));
  });
}

}  // namespace
}  // namespace zem
