#pragma once

#include <string>

#include "zem/platform/NotificationCenter.h"
#include "zemSdk/notifications/NotificationType.h"
#include "zemSdk/settings/PrefsManager.h"

namespace zem {

// Shows and removes the SDK's local notifications. Titles and bodies are read from the settings
// at each show, so a text the host changed applies from the next notification on. Keeps no
// state; callable from any thread. No error reaches the caller.
class NotificationManager {
 public:
  NotificationManager(platform::NotificationCenter& center, PrefsManager& prefs);
  NotificationManager(const NotificationManager&) = delete;
  NotificationManager& operator=(const NotificationManager&) = delete;

  // Returns the process-wide instance on the installed platform, created on first use.
  static NotificationManager& shared();

  // Shows a notification of `type` at once under `id`, replacing one with the same identifier.
  // `persistent` has no effect.
  void showNotification(const std::string& id, bool persistent, NotificationType type);
  // Removes the delivered and the pending notifications with `id`.
  void cancelNotification(const std::string& id);

 private:
  platform::NotificationCenter& center_;
  PrefsManager& prefs_;
};

}  // namespace zem
