/*
 * Maps each endpoint kind to its path, HTTP method and request body, switching on the payload the
 * endpoint was built with.
 */
#include "zemSdk/network/Endpoint.h"

#include "zemSdk/network/dto/RefreshAuthRequestDto.h"

namespace zem {

std::string Endpoint::path() const {
  switch (kind()) {
    case Kind::refresh:
      return "auth/refresh";
    case Kind::validate:
      return "validate";
    case Kind::nonce:
      return "nonce";
  }
  return {};
}

std::string Endpoint::method() const {
  return kind() == Kind::nonce ? "GET" : "POST";
}

std::optional<AnyEncodable> Endpoint::body() const {
  switch (kind()) {
    case Kind::refresh:
      // kind() is the variant's index, and the enum lists its cases in the variant's order, so
      // this get always names the alternative held.
      return AnyEncodable(RefreshAuthRequestDto{std::get<Refresh>(payload_).refreshToken});
    case Kind::validate:
      return AnyEncodable(std::get<Validate>(payload_).proofs);
    case Kind::nonce:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace zem
