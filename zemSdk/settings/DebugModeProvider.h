#pragma once

#include "zemSdk/settings/PrefsManager.h"

namespace zem {

// The debug-mode flag, stored under the same key as PrefsManager's `debugMode`. It is kept and
// read back only; no behaviour of the SDK depends on it. Safe from any thread.
class DebugModeProvider {
 public:
  // Copies the stored flag onto itself, so that the key is present afterwards.
  explicit DebugModeProvider(PrefsManager& prefs);
  DebugModeProvider(const DebugModeProvider&) = delete;
  DebugModeProvider& operator=(const DebugModeProvider&) = delete;

  // Returns the process-wide instance over PrefsManager::shared(), created on first use.
  static DebugModeProvider& shared();

  bool isDebugModeEnabled() const { return _isDebugModeEnabled.value(); }
  void setIsDebugModeEnabled(bool enabled) { _isDebugModeEnabled.setValue(enabled); }

 private:
  PrefsManager& prefs;
  UserDefault<PrefsManager::PrefKey, bool> _isDebugModeEnabled;
};

}  // namespace zem
