/*
 * Counts grapheme clusters by decoding one code point at a time with utf8proc and testing for a
 * cluster break between each pair.
 */
#include "zemSdk/text/UserPerceivedLength.h"

#include <utf8proc.h>

namespace zem {

std::optional<std::size_t> userPerceivedLength(std::string_view utf8) {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(utf8.data());
  auto remaining = static_cast<utf8proc_ssize_t>(utf8.size());
  std::size_t clusters = 0;
  // -1 means no code point yet, so the first one always opens a cluster.
  utf8proc_int32_t previous = -1;
  // Carries break context across calls, such as emoji sequences; it must start at 0.
  utf8proc_int32_t state = 0;
  while (remaining > 0) {
    utf8proc_int32_t codepoint = 0;
    const utf8proc_ssize_t length = utf8proc_iterate(bytes, remaining, &codepoint);
    // Any malformed byte sequence makes the whole text invalid.
    if (length <= 0) return std::nullopt;
    if (previous < 0 || utf8proc_grapheme_break_stateful(previous, codepoint, &state)) ++clusters;
    previous = codepoint;
    bytes += length;
    remaining -= length;
  }
  return clusters;
}

}  // namespace zem
