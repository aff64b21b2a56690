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
  // The refresh token goes first: a token refresh that ends meanwhile then finds it changed and
  // keeps no access token, and the access token cleared last cannot be written back afterwards.
  prefs_.setRefreshToken("");
  prefs_.setApiKey("");
  prefs_.setAccessToken("");
}

}  // namespace zem
