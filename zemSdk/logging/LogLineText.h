#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zem {

// The longest message text a log line carries, in bytes; a longer one is cut.
inline constexpr std::size_t kMaxLogMessageBytes = 4096;

// Returns `message` as it is written into one log line. Much of what is logged comes from
// outside (server replies, nonces, error texts, file names), so no byte of it may act on the log
// or on a terminal that shows it: line feeds, carriage returns, tabs, escape and every other C0
// or C1 control character, DEL, the Unicode line and paragraph separators, and bytes that are not
// UTF-8 are written as escapes ("\n", "\r", "\t", "\x1b", "\u0085"), so one message is one line.
// A message whose text would pass `kMaxLogMessageBytes` is cut at a character boundary before
// that and ends with " … (<n> bytes in all)", n being the length of the whole message.
std::string logLineText(std::string_view message);

}  // namespace zem
