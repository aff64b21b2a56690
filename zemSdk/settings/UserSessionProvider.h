#pragma once

#include <string>

#include "zemSdk/settings/SecurePrefsManager.h"

namespace zem {

// Stores a new session's credentials and clears them at logout. Safe from any thread.
class UserSessionProvider {
 public:
  explicit UserSessionProvider(SecurePrefsManager& prefs) : prefs_(prefs) {}
  UserSessionProvider(const UserSessionProvider&) = delete;
  UserSessionProvider& operator=(const UserSessionProvider&) = delete;

  // Returns the process-wide instance on SecurePrefsManager::shared().
  static UserSessionProvider& shared();

  // Writes the API key, then the refresh token.
  void saveSession(const std::string& apiKey, const std::string& refreshToken);
  // Deletes the access token, then the API key, then the refresh token.
  void clearSession();

 private:
  SecurePrefsManager& prefs_;
};

}  // namespace zem
