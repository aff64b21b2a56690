/*
 * Converts bytes to Base58 by dividing the big-endian number by 58 again and again; the remainders
 * become digits, least significant first.
 */
#include "zemSdk/signing/Base58.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace zem {
namespace {
constexpr std::string_view kAlphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
}

std::string base58Encode(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return {};
  std::size_t zeros = 0;
  while (zeros < bytes.size() && bytes[zeros] == 0)
    ++zeros;

  // The leading zero bytes are left out of the number and written back as '1' characters.
  std::vector<std::uint8_t> number(bytes.begin() + zeros, bytes.end());
  std::string digits;  // least significant first
  // log(256)/log(58) < 1.37: enough room for every digit.
  digits.reserve(number.size() * 137 / 100 + 1);
  std::size_t start = 0;
  while (start < number.size()) {
    unsigned carry = 0;
    for (std::size_t i = start; i < number.size(); ++i) {
      // Long division: carry stays below 58, so value stays below 58*256.
      const unsigned value = carry * 256 + number[i];
      number[i] = static_cast<std::uint8_t>(value / 58);
      carry = value % 58;
    }
    digits.push_back(kAlphabet[carry]);
    // Skips the quotient bytes that became zero, so each pass shortens, and the loop ends when the
    // whole number is zero. Example: {0x00, 0x3A} gives zeros=1, then 58 yields the digits "21",
    // so the output is "121".
    while (start < number.size() && number[start] == 0)
      ++start;
  }
  std::string out(zeros, '1');
  out.append(digits.rbegin(), digits.rend());
  return out;
}

}  // namespace zem
