#pragma once

#include <string>

namespace zem {

// Where the backend client reads the API key and the tokens, at every use, and stores a
// refreshed access token. The empty text stands for an absent credential. Implementations are
// safe for concurrent use.
class CredentialStore {
 public:
  CredentialStore() = default;
  CredentialStore(const CredentialStore&) = delete;
  CredentialStore& operator=(const CredentialStore&) = delete;
  virtual ~CredentialStore() = default;

  virtual std::string apiKey() const = 0;
  virtual std::string accessToken() const = 0;
  virtual std::string refreshToken() const = 0;
  // Stores `accessToken` (the empty text removes the stored one), obtained with `refreshToken`,
  // if that is still the stored refresh token: a session cleared or replaced meanwhile keeps no
  // token of the old one. Returns whether it stored it.
  virtual bool storeRefreshedAccessToken(const std::string& refreshToken,
                                         const std::string& accessToken) = 0;
};

}  // namespace zem
