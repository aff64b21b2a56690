/*
 * Tests ZemController's builder and options, backend origin checks and state-listener delivery,
 * plus conversions and exports of the public types. The fixture installs a platform once per
 * program, with LinuxFiles over a temporary directory and an in-memory settings store. The shared
 * singletons therefore keep their state from one test to the next, and tests check logging by
 * reading the log file for the virtual clock's day. The death test stays outside the fixture and
 * runs in a fresh process.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/linux/LinuxFiles.h"
#include "platform/sim/MemorySettingsStore.h"
#include "support/TempDir.h"
#include "support/VirtualTime.h"
#include "zem/Version.h"
#include "zem/ZemConnectionState.h"
#include "zem/ZemController.h"
#include "zem/ZemIds.h"
#include "zem/platform/Platform.h"
#include "zemSdk/settings/DebugModeProvider.h"
#include "zemSdk/settings/PrefsManager.h"
#include "zemSdk/state/ConnectionStateProvider.h"

namespace zem {
namespace {

using ::testing::InSequence;
using ::testing::StrictMock;

class MockListener : public ZemController::ZemStateListener {
 public:
  MOCK_METHOD(void, onSdkStateChanged, (ZemPresenceState), (override));
  MOCK_METHOD(void, onScanningStateChanged, (ZemScanningState), (override));
};

// The process-wide objects live on one simulated device for the whole test program.
class ControllerTest : public test::VirtualTimeTest {
 protected:
  // The static directory outlives every test. The flag keeps the platform from being installed a
  // second time if the suite setup is called again.
  static void SetUpTestSuite() {
    // Removed when the program ends; the platform keeps using it until then.
    static test::TempDir dir;
    static bool installed = false;
    if (installed) return;
    installed = true;
    auto platform = std::make_shared<platform::Platform>();
    platform->files = std::make_shared<platform::LinuxFiles>(dir.path());
    platform->settings = std::make_shared<platform::sim::MemorySettingsStore>();
    platform::installPlatform(platform);
  }

  // The fixed file name must match the day the virtual clock starts on. When the file is missing
  // the stream yields nothing, so an empty string comes back.
  std::string todaysLog() {
    std::ifstream in(LogManager::shared().logsDirectory() / "2026-03-02.txt");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

// Outside the fixture: the fresh process it runs in sets up no simulated device, so that nothing
// is left behind when it stops.
TEST(ControllerDeathTest, SharedBeforeBuildStopsTheProcessWithTheMessage) {
  // A fresh process, so that no other test's build() fills the slot first.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The threadsafe style re-runs the test program in the child, so shared() runs before any
  // build(). The expected text is a regex, hence the escaped brackets, dots and parentheses.
  EXPECT_DEATH(ZemController::shared(),
               "\\[ZEM\\]\\[ZC\\] ZemController not initialized\\. Call "
               "Builder\\.build\\(identifier:\\) first\\.");
}

TEST_F(ControllerTest, BuildReturnsOneControllerWhateverTheIdentifier) {
  ZemController& a = ZemController::Builder().build("com.example.app");
  ZemController& b = ZemController::Builder().build("other");
  // The second build returns the first controller, whatever identifier it is given.
  EXPECT_EQ(&a, &b);
  EXPECT_EQ(&ZemController::shared(), &a);
}

TEST_F(ControllerTest, OptionsPersistAndChainOnTheSameController) {
  auto& prefs = PrefsManager::shared();
  ZemController& c = ZemController::Builder().build("app");
  // Each setter returns the same controller, so calls can be chained.
  ZemController& chained = c.setBootAutoScan(true).setDebugMode(false);
  EXPECT_EQ(&chained, &c);
  EXPECT_TRUE(prefs.startAfterBoot());
  c.setDebugMode(true);
  EXPECT_TRUE(DebugModeProvider::shared().isDebugModeEnabled());
  EXPECT_TRUE(prefs.debugMode());

  prefs.setScanningNotificationTitle("Title before");
  // A nullopt argument leaves the stored value untouched.
  c.initNotificationData(std::nullopt, "Only the message", std::nullopt, std::nullopt);
  EXPECT_EQ(prefs.scanningNotificationTitle(), "Title before");
  EXPECT_EQ(prefs.scanningNotificationMessage(), "Only the message");
  // An empty string is stored as it is, not treated as absent.
  c.initNotificationData(std::nullopt, std::nullopt, "", std::nullopt);
  EXPECT_EQ(prefs.proximityNotificationTitle(), "");
}

TEST_F(ControllerTest, PrintInsideRegionDebugLogWritesNilThenTheDate) {
  ZemController& c = ZemController::Builder().build("app");
  ::testing::internal::CaptureStdout();
  c.printInsideRegionDebugLog();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[ZEM][ZC] Last date inside region: nil\n");
  // Shifting the offset by one hour changes the local time that is printed for the same instant.
  clock.setUtcOffset(std::chrono::hours(1));
  PrefsManager::shared().setDebugLogsInsideRegionDate(clock.wallNow());
  ::testing::internal::CaptureStdout();
  c.printInsideRegionDebugLog();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[ZEM][ZC] Last date inside region: Mar 2, 2026 at 9:00:00 AM\n");
}

// An origin the SDK could never reach, or one that is no origin at all, is refused when the host
// sets it: the one in use stays, and the host reads why.
TEST_F(ControllerTest, ABackendOriginThatIsNoHttpsOriginIsRefusedAndTheOneInUseStays) {
  ZemController& c = ZemController::Builder().build("app");
  const std::string inUse = "https://backend.example:8443";
  c.setBackendOrigin(inUse);
  ASSERT_EQ(PrefsManager::shared().backendOrigin(), inUse);
  // Each refused value must leave the stored origin unchanged, name the refused text in the
  // message and show in the log.
  for (const char* refused :
       {"http://backend.example", "garbage", "https://", "https://[::1", "https://[::1]x",
        "https://backend.example:99999", "https://backend.example:0", "https://:443",
        "https://user@backend.example", "https://backend.example/api/protocol/v0",
        "https://backend.example?debug=1", "https://backend.example#top",
        "https://back end.example", "ftp://backend.example"}) {
    SCOPED_TRACE(refused);
    ::testing::internal::CaptureStdout();
    c.setBackendOrigin(refused);
    const std::string told = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(PrefsManager::shared().backendOrigin(), inUse);
    EXPECT_NE(told.find("[ZEM][ZC] Backend origin refused ("), std::string::npos) << told;
    EXPECT_NE(told.find(std::string("keeping the one in use: ") + refused), std::string::npos)
        << told;
    // The trailing newline of the printed line is dropped, because the log line carries more text
    // around it.
    EXPECT_NE(todaysLog().find(told.substr(0, told.size() - 1)), std::string::npos);
  }
  // An IPv6 literal with a port, an IPv4 address, an upper-case scheme, a trailing slash and the
  // empty string are accepted. Each is stored exactly as given.
  for (const char* accepted : {"https://[::1]:8443", "https://127.0.0.1", "HTTPS://Backend.example",
                               "https://backend.example/", ""}) {
    SCOPED_TRACE(accepted);
    c.setBackendOrigin(accepted);
    EXPECT_EQ(PrefsManager::shared().backendOrigin(), accepted);
  }
}

// StrictMock together with InSequence demands exactly these calls in exactly this order.
// scanningNotStarted and scanningInProgress each report the scanning state first and then the
// presence. validationInProgress and insideBeaconRange report only the presence and leave the
// scanning state as it was. The repeated scanningInProgress is delivered again and not suppressed.
TEST_F(ControllerTest, ScanningStatesReachTheListenerScanningFirstThenPresenceThenTheLog) {
  auto listener = std::make_shared<StrictMock<MockListener>>();
  ZemController::Builder().build("app").setStateListener(listener);
  auto& holder = ConnectionStateProvider::shared();
  {
    InSequence order;
    EXPECT_CALL(*listener, onScanningStateChanged(ZemScanningState::scanningNotStarted));
    EXPECT_CALL(*listener, onSdkStateChanged(ZemPresenceState::scanningNotStarted));
    EXPECT_CALL(*listener, onSdkStateChanged(ZemPresenceState::validationInProgress));
    EXPECT_CALL(*listener, onScanningStateChanged(ZemScanningState::scanningInProgress));
    EXPECT_CALL(*listener, onSdkStateChanged(ZemPresenceState::scanningInProgress));
    EXPECT_CALL(*listener, onScanningStateChanged(ZemScanningState::scanningInProgress));
    EXPECT_CALL(*listener, onSdkStateChanged(ZemPresenceState::scanningInProgress));
    EXPECT_CALL(*listener, onSdkStateChanged(ZemPresenceState::insideBeaconRange));
  }
  holder.setState(ZemPresenceState::scanningNotStarted);
  holder.setState(ZemPresenceState::validationInProgress);
  EXPECT_EQ(holder.scanningState(), ZemScanningState::scanningNotStarted);
  holder.setState(ZemPresenceState::scanningInProgress);
  holder.setState(ZemPresenceState::scanningInProgress);
  holder.setState(ZemPresenceState::insideBeaconRange);
  EXPECT_EQ(holder.state(), ZemPresenceState::insideBeaconRange);
  EXPECT_EQ(holder.scanningState(), ZemScanningState::scanningInProgress);
  EXPECT_NE(todaysLog().find("] [ZEM][CSP] New state: insideBeaconRange\n"), std::string::npos);
}

TEST_F(ControllerTest, AReleasedListenerIsNotKeptAliveAndStatesStillLog) {
  auto listener = std::make_shared<StrictMock<MockListener>>();
  // The weak pointer shows whether the controller kept the listener alive after the test dropped
  // its reference.
  std::weak_ptr<MockListener> weak = listener;
  ZemController::Builder().build("app").setStateListener(listener);
  listener.reset();
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(ZemController::shared().stateListener(), nullptr);
  // With the listener gone, a state change must still be stored and logged, and it must not reach
  // a destroyed mock.
  ConnectionStateProvider::shared().setState(ZemPresenceState::permissionError);
  EXPECT_EQ(ConnectionStateProvider::shared().state(), ZemPresenceState::permissionError);
  EXPECT_NE(todaysLog().find("] [ZEM][CSP] New state: permissionError\n"), std::string::npos);
}

TEST(PublicTypesTest, RawValuesConvertBothWaysAndRejectTheRest) {
  EXPECT_EQ(zemPresenceStateFromRawValue(6), ZemPresenceState::networkError);
  // 7 is one past networkError, and -1 is below the range; both are rejected.
  EXPECT_FALSE(zemPresenceStateFromRawValue(7));
  EXPECT_FALSE(zemPresenceStateFromRawValue(-1));
  EXPECT_EQ(zemScanningStateFromRawValue(2), ZemScanningState::scanningInProgress);
  EXPECT_FALSE(zemScanningStateFromRawValue(3));
  EXPECT_EQ(rawValue(ZemPresenceState::insideBeaconRange), 3);
  EXPECT_EQ(toString(ZemPresenceState::validationInProgress), "validationInProgress");
  EXPECT_EQ(zemIdsFromRawValue("rx"), ZemIds::rx);
  // Raw values are case-sensitive, and a UUID string is not accepted as an identifier's raw value.
  EXPECT_FALSE(zemIdsFromRawValue("RX"));
  EXPECT_FALSE(zemIdsFromRawValue("2c1cb003-fd03-4b10-a8f9-325096b39f47"));
  EXPECT_EQ(rawValue(ZemIds::service), "service");
}

TEST(PublicTypesTest, VersionExports) {
  EXPECT_DOUBLE_EQ(zemSdkWrapperVersionNumber, 1.0);
  EXPECT_STREQ(reinterpret_cast<const char*>(zemSdkWrapperVersionString),
               "@(#)PROGRAM:zemSdkWrapper  PROJECT:zemSdkWrapper-1\n");
  // A permission error carries the name of the missing permission, which std::get reads back.
  ZemConnectionState result = ZemConnectionStateMissingPermission{"location"};
  EXPECT_EQ(std::get<ZemConnectionStateMissingPermission>(result).permission, "location");
}

}  // namespace
}  // namespace zem
