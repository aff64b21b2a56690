#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace zem {

// Returns the number of user-perceived characters (extended grapheme clusters) in the UTF-8
// text `utf8`: "é" written as e plus a combining accent counts one, a family emoji sequence
// counts one. Returns nullopt when the text is not valid UTF-8.
std::optional<std::size_t> userPerceivedLength(std::string_view utf8);

}  // namespace zem
