/*
 * Shows and removes the SDK's local notifications through the platform notification center. Each
 * show reads the title and body for its type from the settings at that moment. The shared instance
 * is built once from the installed platform and never destroyed.
 */
#include "zemSdk/notifications/NotificationManager.h"

#include <cstdlib>

#include "zem/platform/Platform.h"

namespace zem {

NotificationManager::NotificationManager(platform::NotificationCenter& center, PrefsManager& prefs)
    : center_(center), prefs_(prefs) {}

NotificationManager& NotificationManager::shared() {
  static NotificationManager* instance = [] {
    auto center = platform::currentPlatform().notificationCenter;
    if (!center) std::abort();  // the platform bundle always carries one once completed
    // Holding the platform's handle in a static keeps the object behind center_ reachable for as
    // long as the never-destroyed manager.
    static auto keep = center;
    return new NotificationManager(*center, PrefsManager::shared());
  }();
  return *instance;
}

void NotificationManager::showNotification(const std::string& id, bool persistent,
                                           NotificationType type) {
  (void)persistent;
  platform::NotificationContent content;
  switch (type) {
    case NotificationType::scanning:
      content.title = prefs_.scanningNotificationTitle();
      content.body = prefs_.scanningNotificationMessage();
      break;
    case NotificationType::proximity:
      content.title = prefs_.proximityNotificationTitle();
      content.body = prefs_.proximityNotificationMessage();
      break;
  }
  content.sound = platform::NotificationSound::defaultSound;
  // The request carries `id`, which cancelNotification uses later to remove it.
  center_.add(platform::NotificationRequest{id, std::move(content)});
}

void NotificationManager::cancelNotification(const std::string& id) {
  const std::vector<std::string> ids{id};
  // Both lists are cleared, so a notification is gone whether or not it was already delivered.
  center_.removeDeliveredNotifications(ids);
  center_.removePendingNotificationRequests(ids);
}

}  // namespace zem
