#pragma once

#include <boost/json/array.hpp>
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/object.hpp>
#include <boost/json/storage_ptr.hpp>
#include <boost/json/string.hpp>
#include <boost/json/value.hpp>
#include <boost/json/value_stack.hpp>
#include <charconv>
#include <string>
#include <string_view>

namespace zem {
namespace precise_json {
namespace json = boost::json;
using boost::system::error_code;

// Builds the value on a value_stack, as Boost.JSON's own parser does, but for the numbers.
struct PreciseJsonHandler {
  static constexpr std::size_t max_object_size = json::object::max_size();
  static constexpr std::size_t max_array_size = json::array::max_size();
  static constexpr std::size_t max_key_size = json::string::max_size();
  static constexpr std::size_t max_string_size = json::string::max_size();

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code&) { return true; }
  bool on_object_end(std::size_t n, error_code&) {
    stack.push_object(n);
    return true;
  }
  bool on_array_begin(error_code&) { return true; }
  bool on_array_end(std::size_t n, error_code&) {
    stack.push_array(n);
    return true;
  }
  bool on_key_part(json::string_view s, std::size_t, error_code&) {
    stack.push_chars(s);
    return true;
  }
  bool on_key(json::string_view s, std::size_t, error_code&) {
    stack.push_key(s);
    return true;
  }
  bool on_string_part(json::string_view s, std::size_t, error_code&) {
    stack.push_chars(s);
    return true;
  }
  bool on_string(json::string_view s, std::size_t, error_code&) {
    stack.push_string(s);
    return true;
  }
  bool on_number_part(json::string_view s, error_code&) {
    number.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t i, json::string_view, error_code&) {
    number.clear();
    stack.push_int64(i);
    return true;
  }
  bool on_uint64(std::uint64_t u, json::string_view, error_code&) {
    number.clear();
    stack.push_uint64(u);
    return true;
  }
  bool on_double(double d, json::string_view s, error_code&) {
    number.append(s.data(), s.size());
    double precise = d;
    const auto [end, failure] =
        std::from_chars(number.data(), number.data() + number.size(), precise);
    // Beyond the range of a double, from_chars gives up; Boost.JSON's infinity stands.
    stack.push_double(failure == std::errc() && end == number.data() + number.size() ? precise : d);
    number.clear();
    return true;
  }
  bool on_bool(bool b, error_code&) {
    stack.push_bool(b);
    return true;
  }
  bool on_null(error_code&) {
    stack.push_null();
    return true;
  }
  bool on_comment_part(json::string_view, error_code&) { return true; }
  bool on_comment(json::string_view, error_code&) { return true; }

  json::value_stack stack;
  // The text of the number being read, when it comes in parts.
  std::string number;
};

}  // namespace precise_json

// Parses `text` as boost::json::parse does (same grammar, same limits, same errors), except
// that every number that is not a whole number in range is read with std::from_chars, which
// rounds correctly. Boost.JSON 1.81 reads some numbers of 17 significant digits one unit in the
// last place off ("-9.223372036855477E19", for one), so a value would not survive being written
// and read back. Returns null and sets `ec` on failure. The value's memory comes from `storage`.
//
// Inline, so that its use of Boost.JSON's compiled part is resolved where the SDK's library
// carries that part; both the SDK's wire records and the platform's settings file read JSON
// through it.
inline boost::json::value parsePrecisely(std::string_view text, boost::system::error_code& ec,
                                         boost::json::storage_ptr storage = {}) {
  boost::json::basic_parser<precise_json::PreciseJsonHandler> parser{boost::json::parse_options()};
  parser.handler().stack.reset(std::move(storage));
  const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  if (ec) return nullptr;
  if (used < text.size()) {
    ec = boost::json::error::extra_data;
    return nullptr;
  }
  return parser.handler().stack.release();
}

}  // namespace zem
