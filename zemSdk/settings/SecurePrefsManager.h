#pragma once

#include <atomic>
#include <string>

#include "zem/platform/Keychain.h"
#include "zemSdk/settings/SecureStore.h"

namespace zem {

// The SDK's three credentials, each a keychain item: the access token the SDK obtains, and the
// API key and refresh token the host hands over. The empty text stands for an absent credential.
// Nothing is cached; safe from any thread. Each write returns whether it took.
//
// Credentials the keychain could not replace or remove (a full or read-only disk) belong to a
// session the host has ended: they are withheld, reading as absent, until new ones are stored.
class SecurePrefsManager {
 public:
  explicit SecurePrefsManager(platform::Keychain& keychain);
  SecurePrefsManager(const SecurePrefsManager&) = delete;
  SecurePrefsManager& operator=(const SecurePrefsManager&) = delete;

  // Returns the process-wide instance on the installed platform's keychain, created on first use.
  static SecurePrefsManager& shared();

  std::string accessToken() const { return read(_accessToken); }
  bool setAccessToken(const std::string& v) { return _accessToken.setValue(v); }
  std::string refreshToken() const { return read(_refreshToken); }
  bool setRefreshToken(const std::string& v) { return _refreshToken.setValue(v); }
  std::string apiKey() const { return read(_apiKey); }
  bool setApiKey(const std::string& v) { return _apiKey.setValue(v); }

  // Makes every credential read as absent, whatever the keychain holds, until `release`.
  void withhold() { withheld_ = true; }
  void release() { withheld_ = false; }
  bool isWithheld() const { return withheld_; }

 private:
  std::string read(const SecureStore& store) const {
    return withheld_ ? std::string() : store.value();
  }

  std::atomic<bool> withheld_{false};
  SecureStore _accessToken;
  SecureStore _refreshToken;
  SecureStore _apiKey;
};

}  // namespace zem
