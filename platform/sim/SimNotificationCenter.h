#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "zem/platform/NotificationCenter.h"
#include "zem/platform/Post.h"

namespace zem::platform::sim {

class SimWorld;

// The notification center of a simulated phone: shows a request at once when the world's
// notification permission allows it (authorized, provisional or ephemeral; otherwise the request
// is dropped silently) and records every show, replacement and removal for tests and the
// simulator's timeline, the last kHistory of them. Nothing is ever pending: requests have no
// trigger. Safe from any thread.
class SimNotificationCenter final : public NotificationCenter {
 public:
  struct Record {
    enum class Kind { shown, dropped, removed };
    Kind kind;
    NotificationRequest request;  // for removals, only the identifier
    std::chrono::system_clock::time_point when;
  };

  static constexpr std::size_t kHistory = 1000;

  SimNotificationCenter(SimWorld& world, Post queue);

  void add(const NotificationRequest& request) override;
  void removeDeliveredNotifications(const std::vector<std::string>& identifiers) override;
  void removePendingNotificationRequests(const std::vector<std::string>& identifiers) override;
  void getNotificationSettings(SettingsHandler completion) override;

  // The notifications on screen now, by identifier.
  std::map<std::string, NotificationRequest> delivered() const;
  // The records kept, oldest first.
  std::vector<Record> history() const;
  // How many settings queries were made.
  int settingsQueries() const;

 private:
  // REQUIRES: mutex_ held.
  void remember(Record record);

  SimWorld& world_;
  Post queue_;
  mutable std::mutex mutex_;
  std::map<std::string, NotificationRequest> delivered_;
  std::deque<Record> history_;
  int settingsQueries_ = 0;
};

}  // namespace zem::platform::sim
