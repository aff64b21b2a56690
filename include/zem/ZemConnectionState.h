#pragma once

#include <exception>
#include <optional>
#include <string>
#include <variant>

#include "zem/ZemPresenceState.h"

namespace zem {

// The result of starting presence: it started (`Success`), it failed (`Error`), or a permission
// is missing (`MissingPermission`). Inspect it with std::get_if or std::visit.
struct ZemConnectionStateSuccess {
  std::optional<ZemPresenceState> state;
};

struct ZemConnectionStateError {
  std::exception_ptr exception;  // may be empty
  std::optional<std::string> message;
  std::optional<ZemPresenceState> state;
};

struct ZemConnectionStateMissingPermission {
  std::string permission;  // names the missing permission
};

using ZemConnectionState = std::variant<ZemConnectionStateSuccess, ZemConnectionStateError,
                                        ZemConnectionStateMissingPermission>;

}  // namespace zem
