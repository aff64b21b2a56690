/*
 * Records shown notifications in a mutex-guarded map and writes each show and removal as a cleaned
 * line to the stream. Settings queries are answered as authorized through the queue.
 */
#include "platform/linux/ConsoleNotificationCenter.h"

#include <iostream>

namespace zem::platform {
namespace {
// Host-provided texts go on one line: control characters would break it (or forge another).
std::string oneLine(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text)
    out.push_back(c < 0x20 || c == 0x7F ? ' ' : static_cast<char>(c));
  return out;
}
}  // namespace

ConsoleNotificationCenter::ConsoleNotificationCenter(Post queue)
    : ConsoleNotificationCenter(std::move(queue), std::cout) {}

ConsoleNotificationCenter::ConsoleNotificationCenter(Post queue, std::ostream& out)
    : queue_(std::move(queue)), out_(out) {}

void ConsoleNotificationCenter::add(const NotificationRequest& request) {
  std::lock_guard lock(mutex_);
  // Adding an identifier again replaces the stored request and prints it again.
  delivered_.insert_or_assign(request.identifier, request);
  out_ << "[notification] shown " << oneLine(request.identifier) << ": "
       << oneLine(request.content.title) << " | " << oneLine(request.content.body) << '\n'
       << std::flush;
}

void ConsoleNotificationCenter::removeDeliveredNotifications(
    const std::vector<std::string>& identifiers) {
  std::lock_guard lock(mutex_);
  for (const auto& id : identifiers) {
    // Only identifiers actually held are announced; unknown ones are skipped.
    if (delivered_.erase(id) > 0)
      out_ << "[notification] removed " << oneLine(id) << '\n' << std::flush;
  }
}

// Left empty: add delivers at once, so there is never a pending request to drop.
void ConsoleNotificationCenter::removePendingNotificationRequests(const std::vector<std::string>&) {
}

void ConsoleNotificationCenter::getNotificationSettings(SettingsHandler completion) {
  // The completion is handed to queue_ instead of being called here.
  queue_([completion = std::move(completion)] {
    completion(NotificationSettings{NotificationAuthorizationStatus::authorized});
  });
}

std::map<std::string, NotificationRequest> ConsoleNotificationCenter::delivered() const {
  std::lock_guard lock(mutex_);
  return delivered_;
}

}  // namespace zem::platform
