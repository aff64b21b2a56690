#pragma once

#include <iosfwd>
#include <map>
#include <mutex>
#include <string>

#include "zem/platform/NotificationCenter.h"
#include "zem/platform/Post.h"

namespace zem::platform {

// Notifications on a desktop without a notification service: keeps the shown ones by identifier
// and writes one line per show and per removal to an output stream (standard output by default).
// Every request is delivered at once, so nothing is ever pending. Reports itself authorized: it
// can always show. Safe from any thread.
class ConsoleNotificationCenter final : public NotificationCenter {
 public:
  // Delivers settings answers through `queue`; writes lines to `out`.
  explicit ConsoleNotificationCenter(Post queue);
  ConsoleNotificationCenter(Post queue, std::ostream& out);

  void add(const NotificationRequest& request) override;
  void removeDeliveredNotifications(const std::vector<std::string>& identifiers) override;
  void removePendingNotificationRequests(const std::vector<std::string>& identifiers) override;
  void getNotificationSettings(SettingsHandler completion) override;

  // Returns the notifications shown now, by identifier.
  std::map<std::string, NotificationRequest> delivered() const;

 private:
  Post queue_;
  std::ostream& out_;
  mutable std::mutex mutex_;
  std::map<std::string, NotificationRequest> delivered_;
};

}  // namespace zem::platform
