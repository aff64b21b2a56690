#pragma once

#include <string>

#include "zemSdk/settings/SecurePrefsManager.h"

namespace zem {

// Stores a new session's credentials and clears them at logout. Safe from any thread; the
// caller orders the calls of one session against each other.
class UserSessionProvider {
 public:
  explicit UserSessionProvider(SecurePrefsManager& prefs) : prefs_(prefs) {}
  UserSessionProvider(const UserSessionProvider&) = delete;
  UserSessionProvider& operator=(const UserSessionProvider&) = delete;

  // Returns the process-wide instance on SecurePrefsManager::shared().
  static UserSessionProvider& shared();

  // Stores the refresh token, removes the previous session's access token, then stores the API
  // key, and releases the credentials. Returns whether all three took; when one did not, removes
  // what it can and withholds what the keychain still holds, so that no request goes out with
  // the previous session's credentials or with a mix of two.
  bool saveSession(const std::string& apiKey, const std::string& refreshToken);
  // Deletes the refresh token, then the API key, then the access token. Returns whether all
  // three are gone; when one is not, withholds what remains.
  bool clearSession();

 private:
  SecurePrefsManager& prefs_;
};

}  // namespace zem
