#include "zemSdk/store/DatabaseError.h"

#include <SQLiteCpp/Exception.h>
#include <fmt/format.h>

namespace zem {

DatabaseError::DatabaseError(int resultCode, int extendedResultCode, const std::string& message)
    : ZemError(fmt::format("SQLite error {}: {}", resultCode, message)),
      resultCode_(resultCode),
      extendedResultCode_(extendedResultCode) {}

void DatabaseError::rethrowCurrent() {
  try {
    throw;
  } catch (const SQLite::Exception& e) {
    throw DatabaseError(e.getErrorCode(), e.getExtendedErrorCode(), e.what());
  }
}

}  // namespace zem
