#pragma once

#include <boost/json/value.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/ZemError.h"
#include "zem/PresenceProofResponseDto.h"
#include "zemSdk/network/dto/EventLocationDto.h"
#include "zemSdk/network/dto/PresenceProofRequestDto.h"
#include "zemSdk/network/dto/RefreshAuthRequestDto.h"
#include "zemSdk/network/dto/RefreshAuthResponseDto.h"

namespace zem {

// A JSON text that does not have the shape of the record it should hold. The message names the
// offending place, e.g. `missing key "name" at $[3]`.
class DecodingError final : public ZemError {
 public:
  // `reason` at `path`, the place below the root ("" for the root, ".locations[0].id" below it).
  DecodingError(std::string reason, std::string path)
      : ZemError(reason + " at $" + path), reason_(std::move(reason)), path_(std::move(path)) {}

  // Returns the same error seen from one level up, `step` being that level's key or index.
  DecodingError within(std::string_view step) const {
    return DecodingError(reason_, std::string(step) + path_);
  }

 private:
  std::string reason_;
  std::string path_;
};

// Strict decoding and encoding of the wire records.
//
// Decoding: the value must be an object; required keys must be present, non-null and of their
// type; optional keys may be missing or null (absent); unknown keys are ignored; integers must be
// whole and within 64 bits; Booleans only true/false; texts only strings; one bad element fails
// the whole value. Encoding writes required fields always and optional ones only when present.
namespace wire {

template <typename T>
struct Tag {};

GeofenceDto decode(const boost::json::value& v, Tag<GeofenceDto>);
EventAreaDto decode(const boost::json::value& v, Tag<EventAreaDto>);
EventLocationDto decode(const boost::json::value& v, Tag<EventLocationDto>);
PresenceProofResponseDto decode(const boost::json::value& v, Tag<PresenceProofResponseDto>);
PresenceProofRequestDto decode(const boost::json::value& v, Tag<PresenceProofRequestDto>);
RefreshAuthRequestDto decode(const boost::json::value& v, Tag<RefreshAuthRequestDto>);
RefreshAuthResponseDto decode(const boost::json::value& v, Tag<RefreshAuthResponseDto>);

boost::json::value encode(const GeofenceDto& v);
boost::json::value encode(const EventAreaDto& v);
boost::json::value encode(const EventLocationDto& v);
boost::json::value encode(const PresenceProofResponseDto& v);
boost::json::value encode(const PresenceProofRequestDto& v);
boost::json::value encode(const RefreshAuthRequestDto& v);
boost::json::value encode(const RefreshAuthResponseDto& v);

// Decodes a list of records from a JSON array.
template <typename T>
std::vector<T> decodeList(const boost::json::value& v);

}  // namespace wire

// Parses `json` and decodes it as one T. Throws DecodingError.
template <typename T>
T decodeJson(std::string_view json);

// Parses `json` and decodes it as a JSON array of T. Throws DecodingError.
template <typename T>
std::vector<T> decodeJsonList(std::string_view json);

// Encodes `value` (a record or a vector of records) as compact JSON text.
template <typename T>
std::string encodeJson(const T& value);

template <typename T>
boost::json::value encodeValue(const T& value) {
  return wire::encode(value);
}
template <typename T>
boost::json::value encodeValue(const std::vector<T>& values) {
  boost::json::array out;
  out.reserve(values.size());
  for (const auto& v : values)
    out.push_back(wire::encode(v));
  return out;
}

}  // namespace zem
