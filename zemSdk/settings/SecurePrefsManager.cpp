#include "zemSdk/settings/SecurePrefsManager.h"

#include <cstdlib>

#include "platform/PlatformStores.h"

namespace zem {

SecurePrefsManager::SecurePrefsManager(platform::Keychain& keychain)
    : _accessToken("accessToken", "", keychain),
      _refreshToken("refreshToken", "", keychain),
      _apiKey("apiKey", "", keychain) {}

SecurePrefsManager& SecurePrefsManager::shared() {
  // Never destroyed: other process-wide objects may read credentials while the process exits.
  static SecurePrefsManager* instance = [] {
    auto keychain = platform::currentPlatformStores().keychain;
    if (!keychain) std::abort();  // the platform bundle always carries one once completed
    return new SecurePrefsManager(*keychain);
  }();
  return *instance;
}

}  // namespace zem
