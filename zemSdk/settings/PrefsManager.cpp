/*
 * Maps each PrefKey to its text in the settings store and binds every preference to its key and
 * default over one SettingsStore. rawValue and prefKeyFromRawValue translate between the enum and
 * the text through the kKeys table. Each UserDefault member looks up its key through rawValue on
 * every read and write.
 */
#include "zemSdk/settings/PrefsManager.h"

#include <array>
#include <utility>

#include "platform/PlatformStores.h"

namespace zem {
namespace {
using Key = PrefsManager::PrefKey;

// rawValue indexes this table by the enum's numeric value, so each row must sit at its
// enumerator's position.
constexpr std::array<std::pair<Key, std::string_view>, 10> kKeys{{
    {Key::scanningNotificationTitle, "scanningNotificationTitle"},
    {Key::scanningNotificationMessage, "scanningNotificationMessage"},
    {Key::proximityNotificationTitle, "proximityNotificationTitle"},
    {Key::proximityNotificationMessage, "proximityNotificationMessage"},
    {Key::isBootStartAvailable, "isBootStartAvailable"},
    {Key::isStartedByHostApp, "isStartedByHostApp"},
    {Key::isDebugAvailable, "isDebugAvailable"},
    {Key::debugLogsInsideRegionDate, "debugLogsInsideRegionDate"},
    {Key::backendOrigin, "backendOrigin"},
    {Key::backendCaFile, "backendCaFile"},
}};
}  // namespace

std::string_view rawValue(PrefsManager::PrefKey key) {
  // Example: isDebugAvailable is the seventh enumerator, value 6, so it picks row 6, whose text is
  // "isDebugAvailable".
  return kKeys[static_cast<std::size_t>(key)].second;
}

std::optional<PrefsManager::PrefKey> prefKeyFromRawValue(std::string_view raw) {
  // A linear search where the first match wins; a text that no row holds gives nullopt.
  for (const auto& [key, text] : kKeys) {
    if (text == raw) return key;
  }
  return std::nullopt;
}

// Each member returns its default when its key is absent or holds another type. The notification
// texts default to fixed wording, the flags to false, the region date to none and the backend
// settings to the empty text.
PrefsManager::PrefsManager(platform::SettingsStore& store)
    : store_(store),
      _scanningNotificationTitle(Key::scanningNotificationTitle, "Zem SDK", store),
      _scanningNotificationMessage(Key::scanningNotificationMessage, "Scanning for Beacons.",
                                   store),
      _proximityNotificationTitle(Key::proximityNotificationTitle, "Zem SDK", store),
      _proximityNotificationMessage(Key::proximityNotificationMessage, "A beacon is nearby.",
                                    store),
      _startAfterBoot(Key::isBootStartAvailable, false, store),
      _startedByHostApp(Key::isStartedByHostApp, false, store),
      _debugMode(Key::isDebugAvailable, false, store),
      _debugLogsInsideRegionDate(Key::debugLogsInsideRegionDate, std::nullopt, store),
      _backendOrigin(Key::backendOrigin, "", store),
      _backendCaFile(Key::backendCaFile, "", store) {}

PrefsManager& PrefsManager::shared() {
  // Dereferences the platform's settings store, so the platform stores must be installed before
  // the first call; the instance is never deleted.
  static PrefsManager* prefs = new PrefsManager(*platform::currentPlatformStores().settings);
  return *prefs;
}

}  // namespace zem
