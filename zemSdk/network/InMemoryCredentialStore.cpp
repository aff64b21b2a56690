/*
 * Keeps the three credentials in plain strings behind one mutex; every getter returns a copy taken
 * under the lock, and the setters replace a value whole.
 */
#include "zemSdk/network/InMemoryCredentialStore.h"

namespace zem {

InMemoryCredentialStore::InMemoryCredentialStore(std::string apiKey, std::string accessToken,
                                                 std::string refreshToken)
    : apiKey_(std::move(apiKey)),
      accessToken_(std::move(accessToken)),
      refreshToken_(std::move(refreshToken)) {}

std::string InMemoryCredentialStore::apiKey() const {
  std::lock_guard lock(mutex_);
  return apiKey_;
}

std::string InMemoryCredentialStore::accessToken() const {
  std::lock_guard lock(mutex_);
  return accessToken_;
}

std::string InMemoryCredentialStore::refreshToken() const {
  std::lock_guard lock(mutex_);
  return refreshToken_;
}

bool InMemoryCredentialStore::storeRefreshedAccessToken(const std::string& refreshToken,
                                                        const std::string& accessToken) {
  std::lock_guard lock(mutex_);
  // The compare and the write happen under one lock, so a setRefreshToken from another thread
  // cannot come between them and leave an access token belonging to a replaced session.
  if (refreshToken_ != refreshToken) return false;
  accessToken_ = accessToken;
  return true;
}

void InMemoryCredentialStore::setAccessToken(std::string token) {
  // Unlike storeRefreshedAccessToken, this writes without checking the refresh token.
  std::lock_guard lock(mutex_);
  accessToken_ = std::move(token);
}

void InMemoryCredentialStore::setApiKey(std::string key) {
  std::lock_guard lock(mutex_);
  apiKey_ = std::move(key);
}

void InMemoryCredentialStore::setRefreshToken(std::string token) {
  std::lock_guard lock(mutex_);
  refreshToken_ = std::move(token);
}

}  // namespace zem
