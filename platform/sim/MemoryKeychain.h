#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "zem/platform/Keychain.h"

namespace zem::platform::sim {

// Keychain items held in memory for one simulated device. A test can lock the device as after a
// restart, before the first unlock: reads then fail with interactionNotAllowed.
class MemoryKeychain final : public Keychain {
 public:
  KeychainStatus add(std::string_view account, std::string_view data,
                     KeychainAccessibility) override {
    std::lock_guard lock(mutex_);
    if (locked_) return KeychainStatus::interactionNotAllowed;
    return items_.emplace(std::string(account), std::string(data)).second
               ? KeychainStatus::success
               : KeychainStatus::duplicateItem;
  }
  KeychainReadResult copyMatching(std::string_view account) override {
    std::lock_guard lock(mutex_);
    if (locked_) return {KeychainStatus::interactionNotAllowed, {}};
    auto it = items_.find(account);
    if (it == items_.end()) return {KeychainStatus::itemNotFound, {}};
    return {KeychainStatus::success, it->second};
  }
  KeychainStatus replace(std::string_view account, std::string_view data,
                         KeychainAccessibility) override {
    std::lock_guard lock(mutex_);
    if (locked_) return KeychainStatus::interactionNotAllowed;
    items_[std::string(account)] = std::string(data);
    return KeychainStatus::success;
  }
  KeychainStatus remove(std::string_view account) override {
    std::lock_guard lock(mutex_);
    if (locked_) return KeychainStatus::interactionNotAllowed;
    auto it = items_.find(account);
    if (it == items_.end()) return KeychainStatus::itemNotFound;
    items_.erase(it);
    return KeychainStatus::success;
  }

  // Simulates the device before (true) or after (false) its first unlock.
  void simulateLocked(bool locked) {
    std::lock_guard lock(mutex_);
    locked_ = locked;
  }
  // Returns how many items there are, for tests.
  std::size_t itemCount() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  mutable std::mutex mutex_;
  bool locked_ = false;
  std::map<std::string, std::string, std::less<>> items_;
};

}  // namespace zem::platform::sim
