#include "zemSdk/settings/PrefsManager.h"

#include <array>
#include <charconv>
#include <string>
#include <utility>

#include "platform/PlatformStores.h"

namespace zem {
namespace {
using Key = PrefsManager::PrefKey;

constexpr std::array<std::pair<Key, std::string_view>, 11> kKeys{{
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
    {Key::rangingCycle, "rangingCycle"},
}};

// Reads "window/pause/revalidation" in whole seconds; nothing else.
std::optional<RangingCycle> parseCycle(std::string_view text) {
  std::array<long long, 3> values{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) {
      if (at >= text.size() || text[at] != '/') return std::nullopt;
      ++at;
    }
    const auto* begin = text.data() + at;
    const auto [end, ec] = std::from_chars(begin, text.data() + text.size(), values[i]);
    if (ec != std::errc() || end == begin) return std::nullopt;
    at += static_cast<std::size_t>(end - begin);
  }
  if (at != text.size()) return std::nullopt;
  RangingCycle cycle{std::chrono::seconds(values[0]), std::chrono::seconds(values[1]),
                     std::chrono::seconds(values[2])};
  if (!cycle.isWithinBounds()) return std::nullopt;
  return cycle;
}
}  // namespace

std::string_view rawValue(PrefsManager::PrefKey key) {
  return kKeys[static_cast<std::size_t>(key)].second;
}

std::optional<PrefsManager::PrefKey> prefKeyFromRawValue(std::string_view raw) {
  for (const auto& [key, text] : kKeys) {
    if (text == raw) return key;
  }
  return std::nullopt;
}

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
      _backendCaFile(Key::backendCaFile, "", store),
      _rangingCycle(Key::rangingCycle, "", store) {}

RangingCycle PrefsManager::rangingCycle() const {
  return parseCycle(_rangingCycle.value()).value_or(RangingCycle{});
}

void PrefsManager::setRangingCycle(const RangingCycle& cycle) {
  _rangingCycle.setValue(std::to_string(cycle.window.count()) + "/" +
                         std::to_string(cycle.pause.count()) + "/" +
                         std::to_string(cycle.revalidation.count()));
}

PrefsManager& PrefsManager::shared() {
  static PrefsManager* prefs = new PrefsManager(*platform::currentPlatformStores().settings);
  return *prefs;
}

}  // namespace zem
