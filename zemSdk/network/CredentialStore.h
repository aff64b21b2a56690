#pragma once

#include <string>

namespace zem {

// Where the backend client reads the API key and the tokens, at every use, and stores a
// refreshed access token. The empty text stands for an absent credential; storing it removes
// the access token. Implementations are safe for concurrent use.
class CredentialStore {
 public:
  CredentialStore() = default;
  CredentialStore(const CredentialStore&) = delete;
  CredentialStore& operator=(const CredentialStore&) = delete;
  virtual ~CredentialStore() = default;

  virtual std::string apiKey() const = 0;
  virtual std::string accessToken() const = 0;
  virtual std::string refreshToken() const = 0;
  virtual void setAccessToken(std::string token) = 0;
};

}  // namespace zem
