#include "zem/ZemController.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "runtime/SdkClock.h"
#include "zemSdk/controller/ZemControllerAccess.h"
#include "zemSdk/settings/DebugModeProvider.h"
#include "zemSdk/settings/PrefsManager.h"

namespace zem {
namespace {
std::atomic<ZemController*> controllerSlot{nullptr};
std::mutex buildMutex;

// Medium date and time, e.g. "Mar 2, 2026 at 8:00:00 AM", in the device's time zone.
std::string mediumDateTime(std::chrono::system_clock::time_point when) {
  std::tm local = runtime::SdkClock::localTime(when);
  char buffer[64];
  std::strftime(buffer, sizeof buffer, "%b %e, %Y at %l:%M:%S %p", &local);
  std::string text(buffer);
  // %e and %l pad with a blank; a medium style shows no padding.
  for (auto pos = text.find("  "); pos != std::string::npos; pos = text.find("  "))
    text.erase(pos, 1);
  if (auto pos = text.find(" at  "); pos != std::string::npos) text.erase(pos + 3, 1);
  return text;
}
}  // namespace

struct ZemController::Impl {
  mutable std::mutex listenerMutex;
  std::weak_ptr<ZemStateListener> stateListener;
};

ZemController::ZemStateListener::~ZemStateListener() = default;
void ZemController::ZemStateListener::onSdkStateChanged(ZemPresenceState) {}
void ZemController::ZemStateListener::onScanningStateChanged(ZemScanningState) {}
void ZemController::ZemStateListener::onValidationRecordsChanged(
    const std::vector<PresenceProofResponseDto>&) {}

ZemController::ZemController() : impl_(std::make_unique<Impl>()) {}
ZemController::~ZemController() = default;

ZemController& ZemController::Builder::build(std::string_view) {
  std::lock_guard lock(buildMutex);
  ZemController* controller = controllerSlot.load();
  if (!controller) {
    // Never destroyed: the controller lives until the process ends.
    controller = new ZemController();
    controllerSlot.store(controller);
  }
  return *controller;
}

ZemController& ZemController::shared() {
  ZemController* controller = controllerSlot.load();
  if (!controller) {
    std::fputs("[ZEM][ZC] ZemController not initialized. Call Builder.build(identifier:) first.\n",
               stderr);
    std::abort();
  }
  return *controller;
}

ZemController* ZemControllerAccess::current() {
  return controllerSlot.load();
}

ZemController& ZemController::setStateListener(std::weak_ptr<ZemStateListener> listener) {
  std::lock_guard lock(impl_->listenerMutex);
  impl_->stateListener = std::move(listener);
  return *this;
}

std::shared_ptr<ZemController::ZemStateListener> ZemController::stateListener() const {
  std::lock_guard lock(impl_->listenerMutex);
  return impl_->stateListener.lock();
}

ZemController& ZemController::setDebugMode(bool enabled) {
  try {
    DebugModeProvider::shared().setIsDebugModeEnabled(enabled);
  } catch (...) {
  }
  return *this;
}

ZemController& ZemController::setBootAutoScan(bool isStartAfterBoot) {
  try {
    PrefsManager::shared().setStartAfterBoot(isStartAfterBoot);
  } catch (...) {
  }
  return *this;
}

ZemController& ZemController::initNotificationData(std::optional<std::string> scanningTitle,
                                                   std::optional<std::string> scanningMessage,
                                                   std::optional<std::string> proximityTitle,
                                                   std::optional<std::string> proximityMessage) {
  try {
    auto& prefs = PrefsManager::shared();
    if (scanningTitle) prefs.setScanningNotificationTitle(std::move(*scanningTitle));
    if (scanningMessage) prefs.setScanningNotificationMessage(std::move(*scanningMessage));
    if (proximityTitle) prefs.setProximityNotificationTitle(std::move(*proximityTitle));
    if (proximityMessage) prefs.setProximityNotificationMessage(std::move(*proximityMessage));
  } catch (...) {
  }
  return *this;
}

ZemController& ZemController::setBackendOrigin(std::string origin) {
  try {
    PrefsManager::shared().setBackendOrigin(std::move(origin));
  } catch (...) {
  }
  return *this;
}

void ZemController::printInsideRegionDebugLog() {
  try {
    auto date = PrefsManager::shared().debugLogsInsideRegionDate();
    std::string line =
        "[ZEM][ZC] Last date inside region: " + (date ? mediumDateTime(*date) : "nil");
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  } catch (...) {
  }
}

}  // namespace zem
