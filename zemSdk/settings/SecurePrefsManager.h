#pragma once

#include <string>

#include "zem/platform/Keychain.h"
#include "zemSdk/settings/SecureStore.h"

namespace zem {

// The SDK's three credentials, each a keychain item: the access token the SDK obtains, and the
// API key and refresh token the host hands over. The empty text stands for an absent credential.
// Nothing is cached; safe from any thread.
class SecurePrefsManager {
 public:
  explicit SecurePrefsManager(platform::Keychain& keychain);
  SecurePrefsManager(const SecurePrefsManager&) = delete;
  SecurePrefsManager& operator=(const SecurePrefsManager&) = delete;

  // Returns the process-wide instance on the installed platform's keychain, created on first use.
  static SecurePrefsManager& shared();

  std::string accessToken() const { return _accessToken.value(); }
  void setAccessToken(const std::string& v) { _accessToken.setValue(v); }
  std::string refreshToken() const { return _refreshToken.value(); }
  void setRefreshToken(const std::string& v) { _refreshToken.setValue(v); }
  std::string apiKey() const { return _apiKey.value(); }
  void setApiKey(const std::string& v) { _apiKey.setValue(v); }

 private:
  SecureStore _accessToken;
  SecureStore _refreshToken;
  SecureStore _apiKey;
};

}  // namespace zem
