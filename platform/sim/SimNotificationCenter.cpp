/*
 * Keeps the simulated notification screen and its history under one mutex. add shows or drops a
 * request according to the world's permission at that moment, removal erases shown requests, and
 * each show, drop and actual removal is appended to a bounded history. Settings queries are
 * counted and answered on the queue given to the constructor.
 */
#include "platform/sim/SimNotificationCenter.h"

#include "platform/sim/SimWorld.h"
#include "runtime/SdkClock.h"

namespace zem::platform::sim {

SimNotificationCenter::SimNotificationCenter(SimWorld& world, Post queue)
    : world_(world), queue_(std::move(queue)) {}

void SimNotificationCenter::add(const NotificationRequest& request) {
  auto status = world_.notificationAuthorization();
  bool allowed = status == NotificationAuthorizationStatus::authorized ||
                 status == NotificationAuthorizationStatus::provisional ||
                 status == NotificationAuthorizationStatus::ephemeral;
  std::lock_guard lock(mutex_);
  // insert_or_assign replaces a request shown earlier under the same identifier, so the screen
  // holds one entry per identifier.
  if (allowed) delivered_.insert_or_assign(request.identifier, request);
  remember(Record{allowed ? Record::Kind::shown : Record::Kind::dropped, request,
                  runtime::SdkClock::wallNow()});
}

void SimNotificationCenter::removeDeliveredNotifications(
    const std::vector<std::string>& identifiers) {
  std::lock_guard lock(mutex_);
  for (const auto& id : identifiers) {
    // Identifiers not on screen leave no record.
    if (delivered_.erase(id) > 0) {
      remember(
          Record{Record::Kind::removed, NotificationRequest{id, {}}, runtime::SdkClock::wallNow()});
    }
  }
}

void SimNotificationCenter::remember(Record record) {
  history_.push_back(std::move(record));
  // Once past kHistory entries the oldest one is dropped, so history holds at most kHistory
  // records.
  if (history_.size() > kHistory) history_.pop_front();
}

void SimNotificationCenter::removePendingNotificationRequests(const std::vector<std::string>&) {}

void SimNotificationCenter::getNotificationSettings(SettingsHandler completion) {
  {
    std::lock_guard lock(mutex_);
    ++settingsQueries_;
  }
  // Permission is read when the query is made, not when the completion runs.
  NotificationSettings settings{world_.notificationAuthorization()};
  queue_([completion = std::move(completion), settings] { completion(settings); });
}

std::map<std::string, NotificationRequest> SimNotificationCenter::delivered() const {
  std::lock_guard lock(mutex_);
  return delivered_;
}

std::vector<SimNotificationCenter::Record> SimNotificationCenter::history() const {
  std::lock_guard lock(mutex_);
  return {history_.begin(), history_.end()};
}

int SimNotificationCenter::settingsQueries() const {
  std::lock_guard lock(mutex_);
  return settingsQueries_;
}

}  // namespace zem::platform::sim
