/*
 * Reads and writes one keychain item per credential and checks that read data is well-formed UTF-8
 * before returning it. value falls back to defaultValue on a failed read, missing data or
 * malformed text. setValue turns the empty text into a removal and any other text into a replace,
 * and reports success as a bool.
 */
#include "zemSdk/settings/SecureStore.h"

#include <cstdint>

namespace zem {

SecureStore::SecureStore(std::string key, std::string defaultValue, platform::Keychain& keychain)
    : key(std::move(key)), defaultValue(std::move(defaultValue)), keychain_(keychain) {}

std::string SecureStore::value() const {
  auto result = keychain_.copyMatching(key);
  // A non-success status and missing data both yield the default, so a caller cannot tell a
  // missing item from a failed read.
  if (result.status != platform::KeychainStatus::success || !result.data) return defaultValue;
  if (!isValidUtf8(*result.data)) return defaultValue;
  return *result.data;
}

bool SecureStore::setValue(const std::string& newValue) const {
  if (newValue.empty()) {
    const auto status = keychain_.remove(key);
    // An item that was already absent counts as removed.
    return status == platform::KeychainStatus::success ||
           status == platform::KeychainStatus::itemNotFound;
  }
  // In one step where the keychain can: a process killed while it writes keeps the old
  // credential or the new one, never none.
  return keychain_.replace(key, newValue,
                           platform::KeychainAccessibility::afterFirstUnlockThisDeviceOnly) ==
         platform::KeychainStatus::success;
}

// Walks the bytes one sequence at a time: the lead byte gives the length, and the code point is
// built from the continuation bytes.
bool isValidUtf8(const std::string& bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    std::size_t length;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      // Lead byte 110xxxxx starts a two-byte sequence and keeps its low five bits. Example: 0xC3
      // 0xA9 gives (0x03<<6)|0x29 = 0xE9.
      length = 2, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4, cp = c & 0x07;
    } else {
      // A continuation byte in lead position, or any byte from 0xF8 up, is invalid.
      return false;
    }
    // A sequence cut off by the end of the data is invalid.
    if (i + length > n) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto cc = static_cast<unsigned char>(bytes[i + k]);
      // Every byte after the lead must have the form 10xxxxxx.
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((length == 2 && cp < 0x80) || (length == 3 && cp < 0x800) ||
        (length == 4 && cp < 0x10000) || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      return false;
    }
    i += length;
  }
  return true;
}

}  // namespace zem
