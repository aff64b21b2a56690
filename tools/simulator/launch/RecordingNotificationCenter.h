#pragma once

#include <memory>

#include "launch/EventRecorder.h"
#include "platform/sim/SimNotificationCenter.h"

namespace zem::simulator {

// The simulated phone's notification center, recording for the timeline each notification shown,
// not shown for want of permission, and removed. Thread rules of the center it wraps; the
// recorder is reached from the SDK's main thread, where the SDK calls notifications.
class RecordingNotificationCenter final : public platform::NotificationCenter {
 public:
  RecordingNotificationCenter(std::shared_ptr<platform::sim::SimNotificationCenter> target,
                              EventRecorder& recorder);

  void add(const platform::NotificationRequest& request) override;
  void removeDeliveredNotifications(const std::vector<std::string>& identifiers) override;
  void removePendingNotificationRequests(const std::vector<std::string>& identifiers) override;
  void getNotificationSettings(SettingsHandler completion) override;

 private:
  std::shared_ptr<platform::sim::SimNotificationCenter> target_;
  EventRecorder& recorder_;
};

}  // namespace zem::simulator
