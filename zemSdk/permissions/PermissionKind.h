#pragma once

#include <string_view>

namespace zem {

// The permissions presence proofs need, in the order they are examined.
enum class PermissionKind { locationAlways, bluetooth, notifications };

// Returns the name the SDK reports the permission by: "LOCATION_ALWAYS", "BLUETOOTH" or
// "NOTIFICATIONS".
std::string_view name(PermissionKind kind);

}  // namespace zem
