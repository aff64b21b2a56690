#pragma once

#include <string>

namespace zem {

// The body of the token refresh request.
struct RefreshAuthRequestDto {
  std::string refreshToken;

  bool operator==(const RefreshAuthRequestDto&) const = default;
};

}  // namespace zem
