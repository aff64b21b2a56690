#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "zem/RangingCycle.h"
#include "zem/platform/SettingsStore.h"
#include "zemSdk/settings/UserDefault.h"

namespace zem {

// The SDK's non-secret options and the facts that must survive a restart, each a typed accessor
// of the application's settings store. Nothing is cached; safe from any thread.
class PrefsManager {
 public:
  // The settings keys; the raw value is the key text in the store.
  enum class PrefKey {
    scanningNotificationTitle,
    scanningNotificationMessage,
    proximityNotificationTitle,
    proximityNotificationMessage,
    isBootStartAvailable,
    isStartedByHostApp,
    isDebugAvailable,
    debugLogsInsideRegionDate,
    // Our addition: the backend origin the host chose; empty means the built-in one.
    backendOrigin,
    // Our addition: a PEM file of authorities the host trusts for its backend; empty for none.
    backendCaFile,
    // Our addition: the host's ranging cycle, "window/pause/revalidation" in seconds; empty for
    // the built-in one.
    rangingCycle,
  };

  using Date = std::chrono::system_clock::time_point;

  explicit PrefsManager(platform::SettingsStore& store);
  PrefsManager(const PrefsManager&) = delete;
  PrefsManager& operator=(const PrefsManager&) = delete;

  // Returns the process-wide instance on the installed platform's settings, created on first use.
  static PrefsManager& shared();

  std::string scanningNotificationTitle() const { return _scanningNotificationTitle.value(); }
  void setScanningNotificationTitle(std::string v) {
    _scanningNotificationTitle.setValue(std::move(v));
  }
  std::string scanningNotificationMessage() const { return _scanningNotificationMessage.value(); }
  void setScanningNotificationMessage(std::string v) {
    _scanningNotificationMessage.setValue(std::move(v));
  }
  std::string proximityNotificationTitle() const { return _proximityNotificationTitle.value(); }
  void setProximityNotificationTitle(std::string v) {
    _proximityNotificationTitle.setValue(std::move(v));
  }
  std::string proximityNotificationMessage() const { return _proximityNotificationMessage.value(); }
  void setProximityNotificationMessage(std::string v) {
    _proximityNotificationMessage.setValue(std::move(v));
  }
  bool startAfterBoot() const { return _startAfterBoot.value(); }
  void setStartAfterBoot(bool v) { _startAfterBoot.setValue(v); }
  bool startedByHostApp() const { return _startedByHostApp.value(); }
  void setStartedByHostApp(bool v) { _startedByHostApp.setValue(v); }
  bool debugMode() const { return _debugMode.value(); }
  void setDebugMode(bool v) { _debugMode.setValue(v); }
  std::optional<Date> debugLogsInsideRegionDate() const {
    return _debugLogsInsideRegionDate.value();
  }
  void setDebugLogsInsideRegionDate(Date v) { _debugLogsInsideRegionDate.setValue(v); }

  // The host's backend origin, or the empty text for the built-in one.
  std::string backendOrigin() const { return _backendOrigin.value(); }
  void setBackendOrigin(std::string v) { _backendOrigin.setValue(std::move(v)); }

  // The host's extra trusted certificate authorities for the backend, or the empty text.
  std::string backendCaFile() const { return _backendCaFile.value(); }
  void setBackendCaFile(std::string v) { _backendCaFile.setValue(std::move(v)); }

  // The host's ranging cycle; the built-in one when none is stored or the stored one is not a
  // cycle within bounds.
  RangingCycle rangingCycle() const;
  // REQUIRES: `cycle` is within bounds.
  void setRangingCycle(const RangingCycle& cycle);

  platform::SettingsStore& store() const { return store_; }

 private:
  platform::SettingsStore& store_;
  UserDefault<PrefKey, std::string> _scanningNotificationTitle;
  UserDefault<PrefKey, std::string> _scanningNotificationMessage;
  UserDefault<PrefKey, std::string> _proximityNotificationTitle;
  UserDefault<PrefKey, std::string> _proximityNotificationMessage;
  UserDefault<PrefKey, bool> _startAfterBoot;
  UserDefault<PrefKey, bool> _startedByHostApp;
  UserDefault<PrefKey, bool> _debugMode;
  UserDefault<PrefKey, std::optional<Date>> _debugLogsInsideRegionDate;
  UserDefault<PrefKey, std::string> _backendOrigin;
  UserDefault<PrefKey, std::string> _backendCaFile;
  UserDefault<PrefKey, std::string> _rangingCycle;
};

// Returns the key text of `key`.
std::string_view rawValue(PrefsManager::PrefKey key);
// Returns the key whose text is exactly `raw`, or nullopt.
std::optional<PrefsManager::PrefKey> prefKeyFromRawValue(std::string_view raw);

}  // namespace zem
