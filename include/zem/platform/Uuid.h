#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zem/Export.h"

namespace zem::platform {

// A 128-bit identifier: a beacon's proximity UUID, a peripheral's identifier, a GATT service or
// characteristic UUID. Its text is the canonical upper-case hexadecimal form with hyphens.
struct ZEM_EXPORT Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // Parses "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in either case; nullopt for anything else.
  static std::optional<Uuid> parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    Uuid out;
    std::size_t b = 0;
    for (std::size_t i = 0; i < text.size();) {
      if (i == 8 || i == 13 || i == 18 || i == 23) {
        if (text[i] != '-') return std::nullopt;
        ++i;
        continue;
      }
      int hi = hexValue(text[i]), lo = hexValue(text[i + 1]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.bytes[b++] = static_cast<std::uint8_t>(hi * 16 + lo);
      i += 2;
    }
    return out;
  }

  // Returns the canonical upper-case text.
  std::string text() const {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
      s.push_back(kDigits[bytes[i] >> 4]);
      s.push_back(kDigits[bytes[i] & 0xF]);
    }
    return s;
  }

  // Whether `text` is already the canonical text of a UUID (upper case, with hyphens).
  static bool isCanonicalText(std::string_view text) {
    const auto uuid = parse(text);
    return uuid && uuid->text() == text;
  }

  friend auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  static int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
};

}  // namespace zem::platform
