/*
 * Tests how the process-wide runtime is chosen and how a platform is installed. Each test runs
 * inside inFreshProcess, so the shared Runtime and the installed platform start unset.
 * installRuntime picks manual or own-thread mode. In manual mode pollRuntime runs queued work and
 * returns a count. installPlatform also makes the platform's clock the SdkClock.
 */
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <cstdlib>
#include <optional>
#include <thread>

#include "platform/sim/MemorySettingsStore.h"
#include "platform/sim/VirtualClock.h"
#include "runtime/Runtime.h"
#include "runtime/SdkClock.h"
#include "support/FreshProcess.h"
#include "support/TempDir.h"
#include "zem/Runtime.h"
#include "zem/platform/Platform.h"
#include "zem/platform/SettingsStore.h"

namespace zem {
namespace {

TEST(RuntimeInstallTest, ManualRuntimeRunsOnlyWhenTheHostDrivesIt) {
  test::inFreshProcess([] {
    // installRuntime succeeds while the shared runtime has not yet been used.
    EXPECT_TRUE(installRuntime(RuntimeMode::manual));
    auto& runtime = runtime::Runtime::shared();
    EXPECT_EQ(runtime.mode(), runtime::Runtime::Mode::manual);
    int ran = 0;
    boost::asio::post(runtime.main(), [&] { ++ran; });
    boost::asio::post(runtime.background(), [&] { ++ran; });
    // In manual mode neither the main nor the background executor runs on its own. Both wait for
    // pollRuntime, which returns how many handlers it ran, here 2.
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(pollRuntime(), 2u);
    EXPECT_EQ(ran, 2);
    // Once in use, the choice is made.
    EXPECT_FALSE(installRuntime(RuntimeMode::ownThreads));
    EXPECT_EQ(&runtime::Runtime::shared(), &runtime);
  });
}

TEST(RuntimeInstallTest, OwnThreadsIsTheDefaultAndPollingIsThenANoOp) {
  test::inFreshProcess([] {
    // Using Runtime::shared() without installing anything selects ownThreads, and the test thread
    // is then not the main thread.
    EXPECT_EQ(runtime::Runtime::shared().mode(), runtime::Runtime::Mode::ownThreads);
    EXPECT_FALSE(runtime::Runtime::shared().onMainThread());
    EXPECT_EQ(pollRuntime(), 0u);
  });
}

TEST(RuntimeInstallTest, InstallingAPlatformInstallsItsClock) {
  test::inFreshProcess([] {
    auto clock = std::make_shared<platform::sim::VirtualClock>();
    // Moved five hours ahead so its wall time differs from real time, which proves which clock
    // wallNow reads.
    clock->advanceBy(std::chrono::hours(5));
    auto platform = std::make_shared<platform::Platform>();
    platform->clock = clock;
    platform->settings = std::make_shared<platform::sim::MemorySettingsStore>();
    platform::installPlatform(platform);
    EXPECT_EQ(&runtime::SdkClock::current(), clock.get());
    EXPECT_EQ(runtime::SdkClock::wallNow(), clock->wallNow());
  });
}

// A host that builds and installs the Linux platform before it chooses its runtime still gets
// the runtime it chooses: building and installing a platform start nothing, and the services
// run on the host's loop once the SDK needs them.
TEST(RuntimeInstallTest, APlatformBuiltAndInstalledFirstStartsNothing) {
  test::inFreshProcess([] {
    test::TempDir dir;
    // The platform is only built and installed here. isInUse staying false below shows that
    // neither step touched the runtime.
    auto platform = platform::makeLinuxPlatform({.applicationDirectory = dir.path()});
    ASSERT_TRUE(platform);
    platform::installPlatform(platform);
    EXPECT_FALSE(runtime::Runtime::isInUse());
    ASSERT_TRUE(installRuntime(RuntimeMode::manual));

    std::optional<std::thread::id> completedOn;
    platform::HttpRequest request;
    request.method = "GET";
    // The request only needs to complete somehow; the test checks the thread its callback runs on,
    // not the result.
    request.url = "not a URL";
    platform::currentPlatform().http->send(request,
                                           [&](std::exception_ptr, platform::HttpResponse) {
                                             completedOn = std::this_thread::get_id();
                                           });
    EXPECT_EQ(runtime::Runtime::shared().mode(), runtime::Runtime::Mode::manual);
    // Polls until the callback has run or no work is left, so a callback that never arrives ends
    // the loop instead of spinning forever.
    while (!completedOn && pollRuntime() > 0) {
    }
    EXPECT_EQ(completedOn, std::this_thread::get_id()) << "not on the host's loop";
  });
}

}  // namespace
}  // namespace zem
