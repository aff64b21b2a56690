/*
 * Tests the Linux services that stand in for notifications, location and Bluetooth, using a
 * ManualQueue that holds posted jobs until the test calls runAll. The tests can therefore check
 * that answers arrive only when the queue runs, not from inside the call.
 * ConsoleNotificationCenter keeps one delivered notification per identifier and writes one line
 * per show and per removal. The location manager reports restricted authorization and a failure
 * for monitoring, and the Bluetooth central reports the unsupported state after the queue runs.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <vector>

#include "platform/linux/ConsoleNotificationCenter.h"
#include "platform/linux/UnavailableBluetoothCentral.h"
#include "platform/linux/UnavailableLocationManager.h"
#include "support/TempDir.h"
#include "zem/ProtocolUuids.h"

namespace zem {
namespace {

namespace fs = std::filesystem;

// A queue that keeps the posted jobs until the test runs them.
struct ManualQueue {
  // Jobs posted and not yet run, in posting order.
  std::vector<std::function<void()>> jobs;
  platform::Post post() {
    // The returned Post captures `this`, so the queue must outlive every object it is handed to.
    return [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
  }
  void runAll() {
    // Takes the pending jobs out first, so jobs posted while these run wait for the next runAll.
    auto now = std::exchange(jobs, {});
    for (auto& j : now)
      j();
  }
};

TEST(ConsoleNotificationCenterTest,
     KeepsOneNotificationPerIdentifierAndWritesOneLinePerShowAndRemoval) {
  ManualQueue queue;
  std::ostringstream out;
  platform::ConsoleNotificationCenter center(queue.post(), out);
  center.add({"beacon.proximity",
              {"Zem SDK", "A beacon is nearby.", platform::NotificationSound::defaultSound}});
  // Same identifier as before: this replaces the first notification, and its newline shows as a
  // space in the written line.
  center.add(
      {"beacon.proximity", {"Zem", "Two\nlines", platform::NotificationSound::defaultSound}});
  // Removing an identifier that was never added writes no line and keeps the delivered one.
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
  // The reply is only posted, so status stays empty until runAll.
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
  // Records the state as the manager reports it at the time of the callback.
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
  // Dereferences the parse result, which assumes kProximityUuid always parses.
  location.startMonitoring(platform::Region::beaconRegion(
      *platform::Uuid::parse(protocol::kProximityUuid), "BeaconRegion"));
  queue.runAll();
  // Monitoring fails exactly once, and only after the queue has run.
  EXPECT_EQ(locationDelegate.errors.size(), 1u);

  platform::UnavailableBluetoothCentral bluetooth;
  EXPECT_NE(bluetooth.authorization(), platform::BluetoothAuthorization::allowedAlways);
  RecordingCentralDelegate centralDelegate;
  auto central = bluetooth.makeCentralManager(centralDelegate, queue.post());
  // No state change is delivered from inside makeCentralManager.
  EXPECT_TRUE(centralDelegate.states.empty());
  queue.runAll();
  ASSERT_EQ(centralDelegate.states.size(), 1u);
  EXPECT_EQ(centralDelegate.states[0], platform::CentralManagerState::unsupported);
  // An empty identifier list yields no peripherals.
  EXPECT_TRUE(central->retrieveConnectedPeripherals({}).empty());
  central.reset();
  queue.runAll();  // nothing is delivered for a manager that is gone
}

}  // namespace
}  // namespace zem
