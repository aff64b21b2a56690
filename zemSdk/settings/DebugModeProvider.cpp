/*
 * Builds the process-wide debug flag over the isDebugAvailable settings key, the same key
 * PrefsManager's debugMode uses.
 */
#include "zemSdk/settings/DebugModeProvider.h"

namespace zem {

DebugModeProvider::DebugModeProvider(PrefsManager& prefs)
    : prefs(prefs), _isDebugModeEnabled(PrefsManager::PrefKey::isDebugAvailable, false, prefs.store()) {
  // Writes back the value just read, so the key exists in the store afterwards.
  setIsDebugModeEnabled(prefs.debugMode());
}

DebugModeProvider& DebugModeProvider::shared() {
  static DebugModeProvider* provider = new DebugModeProvider(PrefsManager::shared());
  return *provider;
}

}  // namespace zem
