/*
 * Encodes bytes to padded Base64 and decodes it back strictly, using one alphabet string and a
 * 256-entry reverse table built from it at compile time. The encoder packs each group of up to
 * three bytes into a 24-bit number and emits four six-bit digits, padding a short final group. The
 * decoder reverses this four characters at a time.
 */
#include "zemSdk/signing/Base64.h"

#include <algorithm>
#include <array>

namespace zem {
namespace {
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of each alphabet character; -1 for every other byte.
constexpr std::array<int, 256> kValues = [] {
  std::array<int, 256> values{};
  values.fill(-1);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i)
    values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
  return values;
}();
}  // namespace

std::string base64Encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Four characters for each started three-byte group: 5 bytes reserve 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    if (n > 1) group |= std::uint32_t{bytes[i + 1]} << 8;
    if (n > 2) group |= bytes[i + 2];
    out.push_back(kAlphabet[(group >> 18) & 63]);
    out.push_back(kAlphabet[(group >> 12) & 63]);
    // A final group of one byte yields two digits and "=="; a final group of two bytes yields
    // three digits and "=".
    out.push_back(n > 1 ? kAlphabet[(group >> 6) & 63] : '=');
    out.push_back(n > 2 ? kAlphabet[group & 63] : '=');
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  // At most two trailing '=' are counted, and only the last group treats them as padding.
  if (!text.empty() && text.back() == '=') ++padding;
  if (padding == 1 && text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Padding positions are not looked up and contribute zero bits.
    const std::size_t digits = last ? 4 - padding : 4;
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      int value = 0;
      if (k < digits) {
        // An '=' outside the counted padding maps to -1 and fails the decode, as does any other
        // byte outside the alphabet.
        value = kValues[static_cast<unsigned char>(text[i + k])];
        if (value < 0) return std::nullopt;
      }
      group = group << 6 | static_cast<std::uint32_t>(value);
    }
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    // Two digits give one byte, three give two and four give three. Example: "TWE=" builds
    // 0x4D6100 and decodes to 'M', 'a'.
    if (digits > 2) out.push_back(static_cast<std::uint8_t>(group >> 8));
    if (digits > 3) out.push_back(static_cast<std::uint8_t>(group));
  }
  return out;
}

}  // namespace zem
