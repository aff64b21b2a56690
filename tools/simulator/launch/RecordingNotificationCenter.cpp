/*
 * Wraps the simulated notification center and tells what happened to each notification by reading
 * the center's delivered map around each call.
 */
#include "launch/RecordingNotificationCenter.h"

namespace zem::simulator {

using Kind = TimelineEvent::Kind;

RecordingNotificationCenter::RecordingNotificationCenter(
    std::shared_ptr<platform::sim::SimNotificationCenter> target, EventRecorder& recorder)
    : target_(std::move(target)), recorder_(recorder) {}

// A notification counts as shown only if, after `add`, the delivered map holds its identifier with
// an equal request; otherwise it is recorded as dropped. A title of Hi and a body of There give
// the text "Hi" - "There".
void RecordingNotificationCenter::add(const platform::NotificationRequest& request) {
  target_->add(request);
  const auto delivered = target_->delivered();
  const auto it = delivered.find(request.identifier);
  const bool shown = it != delivered.end() && it->second == request;
  recorder_.record(shown ? Kind::notificationShown : Kind::notificationDropped, request.identifier,
                   "\"" + request.content.title + "\" - \"" + request.content.body + "\"");
}

void RecordingNotificationCenter::removeDeliveredNotifications(
    const std::vector<std::string>& identifiers) {
  // The map is copied before removal, so only identifiers that were actually delivered are
  // recorded, and unknown ones are ignored.
  const auto delivered = target_->delivered();
  target_->removeDeliveredNotifications(identifiers);
  for (const auto& id : identifiers) {
    if (delivered.count(id)) recorder_.record(Kind::notificationRemoved, id);
  }
}

// Removing pending requests is forwarded without a timeline entry.
void RecordingNotificationCenter::removePendingNotificationRequests(
    const std::vector<std::string>& identifiers) {
  target_->removePendingNotificationRequests(identifiers);
}

void RecordingNotificationCenter::getNotificationSettings(SettingsHandler completion) {
  target_->getNotificationSettings(std::move(completion));
}

}  // namespace zem::simulator
