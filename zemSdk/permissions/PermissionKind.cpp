/*
 * Maps each permission kind to its reported name; a value outside the enum returns an empty
 * string.
 */
#include "zemSdk/permissions/PermissionKind.h"

namespace zem {

std::string_view name(PermissionKind kind) {
  switch (kind) {
    case PermissionKind::locationAlways:
      return "LOCATION_ALWAYS";
    case PermissionKind::bluetooth:
      return "BLUETOOTH";
    case PermissionKind::notifications:
      return "NOTIFICATIONS";
  }
  return "";
}

}  // namespace zem
