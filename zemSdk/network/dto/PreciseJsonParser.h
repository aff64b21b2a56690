#pragma once

#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>
#include <string_view>

namespace zem {

// Parses `text` as boost::json::parse does (same grammar, same limits, same errors), except
// that every number that is not a whole number in range is read with std::from_chars, which
// rounds correctly. Boost.JSON 1.81 reads some numbers of 17 significant digits one unit in the
// last place off ("-9.223372036855477E19", for one), so a value would not survive being written
// and read back. Returns null and sets `ec` on failure. The value's memory comes from `storage`.
boost::json::value parsePrecisely(std::string_view text, boost::system::error_code& ec,
                                  boost::json::storage_ptr storage = {});

}  // namespace zem
