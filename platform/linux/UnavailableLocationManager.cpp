/*
 * Answers every monitoring, state and ranging request with didFail, posted to the queue instead of
 * called at once.
 */
#include "platform/linux/UnavailableLocationManager.h"

namespace zem::platform {

UnavailableLocationManager::UnavailableLocationManager(Post queue) : queue_(std::move(queue)) {}

// Clears the shared cell, so failures still queued find no delegate.
UnavailableLocationManager::~UnavailableLocationManager() {
  *delegate_ = nullptr;
}

PlatformError UnavailableLocationManager::unavailableError() {
  return PlatformError{1, "Location services are not available on this system."};
}

void UnavailableLocationManager::failLater() {
  // The delegate is read at delivery, so one set or cleared after the request is the one told, or
  // none.
  queue_([this, weak = std::weak_ptr<LocationManagerDelegate*>(delegate_)] {
    auto d = weak.lock();
    if (d && *d) (*d)->didFail(*this, unavailableError());
  });
}

void UnavailableLocationManager::startMonitoring(const Region&) {
  failLater();
}
void UnavailableLocationManager::requestState(const Region&) {
  failLater();
}
void UnavailableLocationManager::startRangingBeacons(const BeaconIdentityConstraint&) {
  failLater();
}

}  // namespace zem::platform
