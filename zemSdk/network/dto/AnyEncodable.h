#pragma once

#include <boost/json/value.hpp>
#include <functional>

#include "zemSdk/network/dto/WireCodec.h"

namespace zem {

// A request body of any record type: it keeps only the operation that encodes the value it was
// made from, so one slot can carry the refresh body and the validate body alike.
class AnyEncodable {
 public:
  template <typename T>
  explicit AnyEncodable(T value)
      : encode_([value = std::move(value)] { return encodeValue(value); }) {}

  boost::json::value encode() const { return encode_(); }

 private:
  std::function<boost::json::value()> encode_;
};

}  // namespace zem
