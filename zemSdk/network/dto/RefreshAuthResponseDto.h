#pragma once

#include <string>

namespace zem {

// The reply of the token refresh request: the new access token.
struct RefreshAuthResponseDto {
  std::string idToken;

  bool operator==(const RefreshAuthResponseDto&) const = default;
};

}  // namespace zem
