/*
 * Implements the keychain store's checked write of a refreshed token.
 */
#include "zemSdk/network/KeychainCredentialStore.h"

namespace zem {

bool KeychainCredentialStore::storeRefreshedAccessToken(const std::string& refreshToken,
                                                        const std::string& accessToken) {
  if (prefs_.refreshToken() != refreshToken) return false;
  if (!prefs_.setAccessToken(accessToken)) return false;
  if (prefs_.refreshToken() == refreshToken) return true;
  // The refresh token changed during the write, so the token just written is cleared.
  prefs_.setAccessToken("");
  return false;
}

}  // namespace zem
