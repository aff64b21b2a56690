/*
 * Tests for NotificationManager on a simulated notification center with an in-memory settings
 * store behind PrefsManager. They check that titles and messages are read from the settings at
 * each show, that a repeated identifier replaces what was delivered, that cancelling removes only
 * the given identifier, and that denied authorization drops a notification without any error
 * reaching the caller.
 */
#include <gtest/gtest.h>

#include "platform/sim/MemorySettingsStore.h"
#include "platform/sim/SimNotificationCenter.h"
#include "platform/sim/SimWorld.h"
#include "support/VirtualTime.h"
#include "zemSdk/notifications/NotificationManager.h"

namespace zem {
namespace {

using platform::NotificationContent;
using platform::NotificationSound;
using Kind = platform::sim::SimNotificationCenter::Record::Kind;

// The members depend on earlier ones: center comes from world, and manager binds center and prefs.
// They must stay declared in this order.
class NotificationManagerTest : public test::VirtualTimeTest {
 protected:
  platform::sim::SimWorld world{main(), 1};
  platform::sim::MemorySettingsStore store;
  PrefsManager prefs{store};
  platform::sim::SimNotificationCenter& center = *world.notificationCenter();
  NotificationManager manager{center, prefs};
};

// With nothing stored, default texts are used. Texts are read when a notification is shown, so
// changed settings affect only later shows, not notifications already delivered.
TEST_F(NotificationManagerTest, TextsComeFromTheSettingsAtEachShow) {
  manager.showNotification("beacon.scanning", true, NotificationType::scanning);
  manager.showNotification("beacon.proximity", false, NotificationType::proximity);
  auto shown = center.delivered();
  EXPECT_EQ(
      shown.at("beacon.scanning").content,
      (NotificationContent{"Zem SDK", "Scanning for Beacons.", NotificationSound::defaultSound}));
  EXPECT_EQ(
      shown.at("beacon.proximity").content,
      (NotificationContent{"Zem SDK", "A beacon is nearby.", NotificationSound::defaultSound}));

  prefs.setProximityNotificationTitle("Event hall");
  prefs.setProximityNotificationMessage("Welcome");
  EXPECT_EQ(center.delivered().at("beacon.proximity").content.title, "Zem SDK")
      << "shown ones keep their texts";
  manager.showNotification("beacon.proximity", true, NotificationType::proximity);
  EXPECT_EQ(center.delivered().at("beacon.proximity").content,
            (NotificationContent{"Event hall", "Welcome", NotificationSound::defaultSound}));
  EXPECT_EQ(center.delivered().size(), 2u) << "the same identifier replaces";
  // A boolean stored under the title key is not text, so the default title is used instead.
  store.set("scanningNotificationTitle", true);
  manager.showNotification("beacon.scanning", false, NotificationType::scanning);
  EXPECT_EQ(center.delivered().at("beacon.scanning").content.title, "Zem SDK")
      << "a non-text value is ignored";
}

// The persistent flag does not change the content. Cancelling an identifier that was never shown
// records nothing, so the history holds two shows and one removal.
TEST_F(NotificationManagerTest, PersistentMakesNoDifferenceAndCancelRemovesOnlyThatIdentifier) {
  manager.showNotification("a", true, NotificationType::scanning);
  manager.showNotification("b", false, NotificationType::scanning);
  EXPECT_EQ(center.delivered().at("a").content, center.delivered().at("b").content);
  manager.cancelNotification("a");
  manager.cancelNotification("never-shown");
  EXPECT_EQ(center.delivered().count("a"), 0u);
  EXPECT_EQ(center.delivered().count("b"), 1u);
  auto history = center.history();
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history.back().kind, Kind::removed);
}

TEST_F(NotificationManagerTest, WithoutPermissionShowingFailsSilently) {
  // Under denied authorization, the center records the attempt as dropped and delivers nothing.
  world.simulateNotificationAuthorization(platform::NotificationAuthorizationStatus::denied);
  manager.showNotification("beacon.scanning", true, NotificationType::scanning);
  EXPECT_TRUE(center.delivered().empty());
  EXPECT_EQ(center.history().at(0).kind, Kind::dropped);
}

}  // namespace
}  // namespace zem
