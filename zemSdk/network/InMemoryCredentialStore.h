#pragma once

#include <mutex>
#include <string>

#include "zemSdk/network/CredentialStore.h"

namespace zem {

// Credentials kept in memory only: for tests, and for a process that has no keychain yet.
class InMemoryCredentialStore final : public CredentialStore {
 public:
  InMemoryCredentialStore() = default;
  InMemoryCredentialStore(std::string apiKey, std::string accessToken, std::string refreshToken);

  std::string apiKey() const override;
  std::string accessToken() const override;
  std::string refreshToken() const override;
  bool storeRefreshedAccessToken(const std::string& refreshToken,
                                 const std::string& accessToken) override;
  void setAccessToken(std::string token);
  void setApiKey(std::string key);
  void setRefreshToken(std::string token);

 private:
  mutable std::mutex mutex_;
  std::string apiKey_;
  std::string accessToken_;
  std::string refreshToken_;
};

}  // namespace zem
