/*
 * Builds the message from the primary result code and keeps both codes for callers to inspect.
 */
#include "zemSdk/store/DatabaseError.h"

#include <fmt/format.h>

namespace zem {

DatabaseError::DatabaseError(int resultCode, int extendedResultCode, const std::string& message)
    : ZemError(fmt::format("SQLite error {}: {}", resultCode, message)),
      resultCode_(resultCode),
      extendedResultCode_(extendedResultCode) {}

}  // namespace zem
