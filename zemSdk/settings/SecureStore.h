#pragma once

#include <string>

#include "zem/platform/Keychain.h"

namespace zem {

// A typed accessor of one text credential kept as a keychain item under the account `key`.
// Nothing is cached: each read and write is a keychain call. Reading never fails: a missing item,
// a failed read or data that is not UTF-8 give `defaultValue`. Writing the empty text deletes the
// item; any other text replaces it. A write tells whether it took.
// Safe from any thread, as the keychain is; a read between a write's delete and add sees no item.
class SecureStore {
 public:
  SecureStore(std::string key, std::string defaultValue, platform::Keychain& keychain);

  std::string value() const;
  // Returns whether the keychain now holds `newValue` (for the empty text: holds no item).
  bool setValue(const std::string& newValue) const;

  const std::string key;
  const std::string defaultValue;

 private:
  platform::Keychain& keychain_;
};

// Returns whether `bytes` is well-formed UTF-8.
bool isValidUtf8(const std::string& bytes);

}  // namespace zem
