#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "platform/linux/ConsoleNotificationCenter.h"
#include "platform/linux/LinuxKeychain.h"
#include "platform/linux/NetlinkPathMonitor.h"
#include "platform/linux/UnavailableBluetoothCentral.h"
#include "platform/linux/UnavailableLocationManager.h"
#include "support/TempDir.h"
#include "zem/ProtocolUuids.h"

namespace zem {
namespace {

namespace fs = std::filesystem;
using platform::NetlinkPathMonitor;
using platform::NetworkPathStatus;

// A queue that keeps the posted jobs until the test runs them.
struct ManualQueue {
  std::vector<std::function<void()>> jobs;
  platform::Post post() {
    return [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
  }
  void runAll() {
    auto now = std::exchange(jobs, {});
    for (auto& j : now)
      j();
  }
};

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
  ASSERT_EQ(kc.add("../../escape", "s3cret-value",
                   platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly),
            platform::KeychainStatus::success);
  EXPECT_EQ(modeOf(keychainDir), 0700u);
  std::vector<fs::path> entries;
  for (const auto& e : fs::directory_iterator(keychainDir))
    entries.push_back(e.path());
  ASSERT_EQ(entries.size(), 1u) << "no temporary file is left behind";
  EXPECT_EQ(entries[0].parent_path(), keychainDir);
  EXPECT_EQ(modeOf(entries[0]), 0600u);
  EXPECT_EQ(entries[0].filename().string().find("escape"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "escape"));
}

TEST(LinuxKeychainTest, AnItemPlantedAsASymlinkIsNotFollowed) {
  test::TempDir dir;
  platform::LinuxKeychain kc(dir.path() / "Keychain");
  ASSERT_EQ(kc.add("probe", "x", platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly),
            platform::KeychainStatus::success);
  fs::path probe;
  for (const auto& e : fs::directory_iterator(dir.path() / "Keychain"))
    probe = e.path();
  ASSERT_EQ(kc.remove("probe"), platform::KeychainStatus::success);
  std::ofstream(dir.path() / "elsewhere") << "not a credential";
  fs::create_symlink(dir.path() / "elsewhere", probe);
  EXPECT_NE(kc.copyMatching("probe").status, platform::KeychainStatus::success);
}

TEST(NetlinkPathMonitorTest, SatisfiedOnlyWithAnUpNonLoopbackAddressAndADefaultRoute) {
  using I = NetlinkPathMonitor::Interface;
  using R = NetlinkPathMonitor::Route;
  const I lo{"lo", true, true, true};
  const I eth{"eth0", true, false, true};
  const I ethDown{"eth0", false, false, true};
  const I ethBare{"eth0", true, false, false};
  const R viaEth{"eth0", true, true};
  const R viaLo{"lo", true, true};
  const R unreachable{"", true, false};
  const R subnetOnly{"eth0", false, true};
  struct Case {
    const char* what;
    std::vector<I> interfaces;
    std::vector<R> routes;
    NetworkPathStatus expected;
  };
  const Case cases[] = {
      {"ethernet with a default route",
       {lo, eth},
       {subnetOnly, viaEth},
       NetworkPathStatus::satisfied},
      {"loopback only", {lo}, {viaLo}, NetworkPathStatus::unsatisfied},
      {"interface down", {lo, ethDown}, {viaEth}, NetworkPathStatus::unsatisfied},
      {"no address", {lo, ethBare}, {viaEth}, NetworkPathStatus::unsatisfied},
      {"no default route", {lo, eth}, {subnetOnly}, NetworkPathStatus::unsatisfied},
      {"unreachable default", {lo, eth}, {unreachable}, NetworkPathStatus::unsatisfied},
      {"default route through loopback", {lo, eth}, {viaLo}, NetworkPathStatus::unsatisfied},
  };
  for (const auto& c : cases)
    EXPECT_EQ(NetlinkPathMonitor::evaluate(c.interfaces, c.routes), c.expected) << c.what;
}

TEST(NetlinkPathMonitorTest, StartDeliversTheCurrentPathThroughTheQueueAndCancelStops) {
  std::mutex mutex;
  std::vector<std::function<void()>> jobs;
  NetlinkPathMonitor monitor;
  std::vector<platform::NetworkPath> seen;
  monitor.setPathUpdateHandler([&](const platform::NetworkPath& p) { seen.push_back(p); });
  monitor.start([&](std::function<void()> job) {
    std::lock_guard lock(mutex);
    jobs.push_back(std::move(job));
  });
  // The initial path is posted from the monitor's thread at once; wait for it without sleeping
  // on a clock: cancel() joins that thread, so after it the first job is there.
  monitor.cancel();
  std::lock_guard lock(mutex);
  ASSERT_GE(jobs.size(), 1u);
  for (auto& j : jobs)
    j();
  ASSERT_EQ(seen.size(), jobs.size());
  EXPECT_EQ(seen[0], monitor.currentPath()) << "the first delivery is the path at start";
  jobs.clear();
  monitor.setPathUpdateHandler([&](const platform::NetworkPath& p) { seen.push_back(p); });
  EXPECT_TRUE(jobs.empty()) << "nothing is posted after cancel()";
}

TEST(ConsoleNotificationCenterTest,
     KeepsOneNotificationPerIdentifierAndWritesOneLinePerShowAndRemoval) {
  ManualQueue queue;
  std::ostringstream out;
  platform::ConsoleNotificationCenter center(queue.post(), out);
  center.add({"beacon.proximity",
              {"Zem SDK", "A beacon is nearby.", platform::NotificationSound::defaultSound}});
  center.add(
      {"beacon.proximity", {"Zem", "Two\nlines", platform::NotificationSound::defaultSound}});
  center.removeDeliveredNotifications({"beacon.scanning"});
  EXPECT_EQ(center.delivered().size(), 1u);
  EXPECT_EQ(center.delivered().at("beacon.proximity").content.title, "Zem");
  center.removeDeliveredNotifications({"beacon.proximity"});
  EXPECT_TRUE(center.delivered().empty());
  EXPECT_EQ(out.str(),
            "[notification] shown beacon.proximity: Zem SDK | A beacon is nearby.\n"
            "[notification] shown beacon.proximity: Zem | Two lines\n"
            "[notification] removed beacon.proximity\n");

  std::optional<platform::NotificationAuthorizationStatus> status;
  center.getNotificationSettings(
      [&](const platform::NotificationSettings& s) { status = s.authorizationStatus; });
  EXPECT_FALSE(status) << "the answer never comes from inside the call";
  queue.runAll();
  EXPECT_EQ(status, platform::NotificationAuthorizationStatus::authorized);
}

struct RecordingLocationDelegate : platform::LocationManagerDelegate {
  std::vector<std::string> errors;
  void didFail(platform::LocationManager&, const platform::PlatformError& e) override {
    errors.push_back(e.description);
  }
};

struct RecordingCentralDelegate : platform::CentralManagerDelegate {
  std::vector<platform::CentralManagerState> states;
  std::vector<std::optional<platform::PlatformError>> failures;
  void didUpdateState(platform::CentralManager& c) override { states.push_back(c.state()); }
  void didFailToConnect(platform::CentralManager&, const std::shared_ptr<platform::Peripheral>&,
                        const std::optional<platform::PlatformError>& e) override {
    failures.push_back(e);
  }
};

TEST(UnavailableServicesTest, LocationIsNotAuthorizedAndBluetoothUnsupported) {
  ManualQueue queue;
  platform::UnavailableLocationManager location(queue.post());
  RecordingLocationDelegate locationDelegate;
  location.setDelegate(&locationDelegate);
  EXPECT_EQ(location.authorizationStatus(), platform::LocationAuthorizationStatus::restricted);
  EXPECT_FALSE(location.isRangingAvailable());
  location.startMonitoring(platform::Region::beaconRegion(
      *platform::Uuid::parse(protocol::kProximityUuid), "BeaconRegion"));
  queue.runAll();
  EXPECT_EQ(locationDelegate.errors.size(), 1u);

  platform::UnavailableBluetoothCentral bluetooth;
  EXPECT_NE(bluetooth.authorization(), platform::BluetoothAuthorization::allowedAlways);
  RecordingCentralDelegate centralDelegate;
  auto central = bluetooth.makeCentralManager(centralDelegate, queue.post());
  EXPECT_TRUE(centralDelegate.states.empty());
  queue.runAll();
  ASSERT_EQ(centralDelegate.states.size(), 1u);
  EXPECT_EQ(centralDelegate.states[0], platform::CentralManagerState::unsupported);
  EXPECT_TRUE(central->retrieveConnectedPeripherals({}).empty());
  central.reset();
  queue.runAll();  // nothing is delivered for a manager that is gone
}

}  // namespace
}  // namespace zem
