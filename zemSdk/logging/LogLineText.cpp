/*
 * Turns a message into one escaped, length-capped log line. logLineText walks the message byte by
 * byte and copies printable ASCII as it stands. Any other byte starts a UTF-8 check by
 * sequenceLength; codePoint decodes the checked sequence, and escapeOf maps that code point to an
 * escape or leaves it as is. A byte that starts no valid sequence becomes "\xNN" on its own.
 */
#include "zemSdk/logging/LogLineText.h"

#include <fmt/format.h>

#include <algorithm>

namespace zem {
namespace {

// Returns the length of the UTF-8 sequence that starts `text`, or 0 when it is not one.
std::size_t sequenceLength(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = 0;
  char32_t min = 0;
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, min = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  // The lead byte keeps its low (7 - length) bits: for lead 0xE2 in a 3-byte sequence, 0x7F >> 3 =
  // 0x0F, giving 0x2.
  char32_t cp = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  // Overlong forms (below min), values past U+10FFFF and surrogates count as not UTF-8, so each of
  // their bytes is escaped singly.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
}

char32_t codePoint(std::string_view sequence) {
  if (sequence.size() == 1) return static_cast<unsigned char>(sequence[0]);
  // Uses the same lead mask as sequenceLength; the sequence was already checked there, so nothing
  // is validated here.
  char32_t cp = static_cast<unsigned char>(sequence[0]) & (0x7F >> sequence.size());
  for (std::size_t i = 1; i < sequence.size(); ++i)
    cp = (cp << 6) | (static_cast<unsigned char>(sequence[i]) & 0x3F);
  return cp;
}

// Returns the escape that stands for the code point `cp` in a line, or empty when it stands for
// itself.
std::string escapeOf(char32_t cp) {
  switch (cp) {
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      break;
  }
  if (cp < 0x20 || cp == 0x7F) return fmt::format("\\x{:02x}", static_cast<unsigned>(cp));
  if ((cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029)
    return fmt::format("\\u{:04x}", static_cast<unsigned>(cp));
  return {};
}

}  // namespace

std::string logLineText(std::string_view message) {
  std::string out;
  out.reserve(std::min(message.size(), kMaxLogMessageBytes));
  const auto cut = [&] {
    out += fmt::format(" \u2026 ({} bytes in all)", message.size());
    return out;
  };
  std::size_t i = 0;
  while (i < message.size()) {
    const auto c = static_cast<unsigned char>(message[i]);
    if (c >= 0x20 && c < 0x7F) {
      // The cap counts only the escaped text; the suffix that cut appends comes on top of it.
      if (out.size() == kMaxLogMessageBytes) return cut();
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    const std::string_view rest = message.substr(i);
    const std::size_t length = sequenceLength(rest);
    std::string piece;
    if (length == 0) {
      piece = fmt::format("\\x{:02x}", static_cast<unsigned>(static_cast<unsigned char>(rest[0])));
    } else {
      piece = escapeOf(codePoint(rest.substr(0, length)));
      if (piece.empty()) piece = rest.substr(0, length);
    }
    // A piece that would pass the cap is dropped whole, so no character or escape is ever split at
    // the cut.
    if (out.size() + piece.size() > kMaxLogMessageBytes) return cut();
    out += piece;
    // A bad byte advances by one, so the next byte is examined afresh: 0xE2 followed by 'A' gives
    // "\xe2" and then 'A'.
    i += length == 0 ? 1 : length;
  }
  return out;
}

}  // namespace zem
