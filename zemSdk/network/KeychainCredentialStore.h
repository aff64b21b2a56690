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
  void setAccessToken(std::string token) override { prefs_.setAccessToken(token); }

 private:
  SecurePrefsManager& prefs_;
};

}  // namespace zem
