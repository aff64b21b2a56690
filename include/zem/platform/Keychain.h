#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "zem/Export.h"

namespace zem::platform {

// The outcome of one keychain call.
enum class KeychainStatus {
  success,
  itemNotFound,
  duplicateItem,
  // The items can't be read now (for example before the first unlock).
  interactionNotAllowed,
  failure,
};

// When an item may be read; the SDK stores its credentials readable after the first unlock, on
// this device only.
enum class KeychainAccessibility { afterFirstUnlockThisDeviceOnly, whenUnlockedThisDeviceOnly };

struct ZEM_EXPORT KeychainReadResult {
  KeychainStatus status = KeychainStatus::itemNotFound;
  std::optional<std::string> data;  // the item's bytes, on success
};

// The application's protected store of generic-password items, one per account name. The item
// data is bytes; callers decide what they mean. Implementations never print or log item data.
//
// Safe for concurrent use from any thread; each call is atomic by itself. No callbacks.
class ZEM_EXPORT Keychain {
 public:
  Keychain() = default;
  Keychain(const Keychain&) = delete;
  Keychain& operator=(const Keychain&) = delete;
  virtual ~Keychain() = default;

  // Adds an item for `account`; duplicateItem when one exists already (nothing changes then).
  virtual KeychainStatus add(std::string_view account, std::string_view data,
                             KeychainAccessibility accessibility) = 0;
  // Returns the data of the item for `account`.
  virtual KeychainReadResult copyMatching(std::string_view account) = 0;
  // Deletes the item for `account`; itemNotFound when there is none.
  virtual KeychainStatus remove(std::string_view account) = 0;
  // Stores `data` as the item for `account`, replacing any item there. This default deletes,
  // then adds, so a reader in between (or after a crash in between) finds no item;
  // implementations that can replace an item in one step do, and a reader then finds the old
  // item or the new one.
  virtual KeychainStatus replace(std::string_view account, std::string_view data,
                                 KeychainAccessibility accessibility) {
    remove(account);
    return add(account, data, accessibility);
  }
};

// Forwards every call to a target; a test overrides only what it wants to fake (a full or
// read-only disk, a locked device).
class ZEM_EXPORT KeychainWrapper : public Keychain {
 public:
  explicit KeychainWrapper(Keychain& target) : target_(target) {}

  KeychainStatus add(std::string_view account, std::string_view data,
                     KeychainAccessibility accessibility) override {
    return target_.add(account, data, accessibility);
  }
  KeychainReadResult copyMatching(std::string_view account) override {
    return target_.copyMatching(account);
  }
  KeychainStatus remove(std::string_view account) override { return target_.remove(account); }
  KeychainStatus replace(std::string_view account, std::string_view data,
                         KeychainAccessibility accessibility) override {
    return target_.replace(account, data, accessibility);
  }

 protected:
  Keychain& target() { return target_; }

 private:
  Keychain& target_;
};

}  // namespace zem::platform
