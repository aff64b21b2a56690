#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace zem::runtime {

// ASCII case folding for protocol text (URL schemes and hosts, header names, media types, UUID
// text), which must not depend on the process's locale.
constexpr char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Returns `text` with its ASCII upper-case letters in lower case.
inline std::string asciiLowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), asciiLower);
  return out;
}

// Returns whether `a` and `b` are equal when ASCII case is ignored.
constexpr bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return asciiLower(x) == asciiLower(y);
         });
}

}  // namespace zem::runtime
