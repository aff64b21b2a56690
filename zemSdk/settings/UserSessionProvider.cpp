#include "zemSdk/settings/UserSessionProvider.h"

namespace zem {

UserSessionProvider& UserSessionProvider::shared() {
  static UserSessionProvider* instance = new UserSessionProvider(SecurePrefsManager::shared());
  return *instance;
}

bool UserSessionProvider::saveSession(const std::string& apiKey, const std::string& refreshToken) {
  // The refresh token goes first, as in clearSession: a refresh of the previous session that ends
  // meanwhile finds it changed and keeps no access token.
  const bool stored =
      prefs_.setRefreshToken(refreshToken) && prefs_.setAccessToken("") && prefs_.setApiKey(apiKey);
  if (!stored) {
    clearSession();
    prefs_.withhold();
    return false;
  }
  prefs_.release();
  return true;
}

bool UserSessionProvider::clearSession() {
  // The refresh token goes first: a token refresh that ends meanwhile then finds it changed and
  // keeps no access token, and the access token cleared last cannot be written back afterwards.
  // Each removal is tried whatever the one before did.
  const bool refreshTokenGone = prefs_.setRefreshToken("");
  const bool apiKeyGone = prefs_.setApiKey("");
  const bool accessTokenGone = prefs_.setAccessToken("");
  const bool cleared = refreshTokenGone && apiKeyGone && accessTokenGone;
  if (!cleared) prefs_.withhold();
  return cleared;
}

}  // namespace zem
