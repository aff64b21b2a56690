#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "zem/Export.h"

namespace zem::platform {

// The user's permission for notifications. Raw values as the permission checks read them.
enum class NotificationAuthorizationStatus : int {
  notDetermined = 0,
  denied = 1,
  authorized = 2,
  provisional = 3,
  ephemeral = 4,
};

struct ZEM_EXPORT NotificationSettings {
  NotificationAuthorizationStatus authorizationStatus =
      NotificationAuthorizationStatus::notDetermined;
};

enum class NotificationSound { none, defaultSound };

struct ZEM_EXPORT NotificationContent {
  std::string title;
  std::string body;
  NotificationSound sound = NotificationSound::none;
  friend bool operator==(const NotificationContent&, const NotificationContent&) = default;
};

// A local notification to show at once (there are no triggers) under `identifier`.
struct ZEM_EXPORT NotificationRequest {
  std::string identifier;
  NotificationContent content;
  friend bool operator==(const NotificationRequest&, const NotificationRequest&) = default;
};

// The device's local notifications: show one under an identifier (replacing one already shown or
// pending with that identifier), remove delivered and pending ones by identifier, and tell the
// application's notification settings.
//
// Safe for concurrent use from any thread. The settings answer arrives through the Post the
// implementation was built with, never from inside the call.
class ZEM_EXPORT NotificationCenter {
 public:
  using SettingsHandler = std::function<void(const NotificationSettings&)>;

  NotificationCenter() = default;
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;
  virtual ~NotificationCenter() = default;

  // Shows `request`; failures (no permission) are silent.
  virtual void add(const NotificationRequest& request) = 0;
  virtual void removeDeliveredNotifications(const std::vector<std::string>& identifiers) = 0;
  virtual void removePendingNotificationRequests(const std::vector<std::string>& identifiers) = 0;
  virtual void getNotificationSettings(SettingsHandler completion) = 0;
};

}  // namespace zem::platform
