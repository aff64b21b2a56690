#pragma once

#include "zemSdk/network/CredentialStore.h"
#include "zemSdk/settings/SecurePrefsManager.h"

namespace zem {

// The credentials as the keychain holds them, through SecurePrefsManager: read at every use.
class KeychainCredentialStore final : public CredentialStore {
 public:
  explicit KeychainCredentialStore(SecurePrefsManager& prefs) : prefs_(prefs) {}

  std::string apiKey() const override { return prefs_.apiKey(); }
  std::string accessToken() const override { return prefs_.accessToken(); }
  std::string refreshToken() const override { return prefs_.refreshToken(); }
  // The keychain has no transactions: the refresh token is checked before and after the write,
  // and a change seen afterwards takes the written token out again. That is sound as long as
  // whoever clears or replaces the session removes the refresh token before the access token.
  bool storeRefreshedAccessToken(const std::string& refreshToken,
                                 const std::string& accessToken) override;

 private:
  SecurePrefsManager& prefs_;
};

}  // namespace zem
