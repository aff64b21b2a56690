#include "zemSdk/settings/UserSessionProvider.h"

namespace zem {

UserSessionProvider& UserSessionProvider::shared() {
  static UserSessionProvider* instance = new UserSessionProvider(SecurePrefsManager::shared());
  return *instance;
}

void UserSessionProvider::saveSession(const std::string& apiKey, const std::string& refreshToken) {
  prefs_.setApiKey(apiKey);
  prefs_.setRefreshToken(refreshToken);
}

void UserSessionProvider::clearSession() {
  prefs_.setAccessToken("");
  prefs_.setApiKey("");
  prefs_.setRefreshToken("");
}

}  // namespace zem
