#pragma once

#include <string_view>

namespace zem {

// Returns whether `text` holds a C0 control character (U+0000 to U+001F) or DEL: characters no
// credential has, and which would break the header line a credential is sent in.
bool holdsControlCharacter(std::string_view text);

}  // namespace zem
