#pragma once

#include <string>

#include "runtime/ZemError.h"

namespace zem {

// A failure reported by SQLite (opening, preparing or running a statement, committing), or a
// read of a statement's row where there is none.
// `what()` reads "SQLite error <code>: <message>".
class DatabaseError final : public ZemError {
 public:
  DatabaseError(int resultCode, int extendedResultCode, const std::string& message);

  // The primary result code (SQLITE_FULL, SQLITE_NOTADB, ...).
  int resultCode() const { return resultCode_; }
  int extendedResultCode() const { return extendedResultCode_; }

 private:
  int resultCode_;
  int extendedResultCode_;
};

// A stored value that cannot be read back as its field's type: a list column whose text is not a
// JSON array of strings, or a NULL or mistyped value in a column that must hold another type.
class StoredValueError final : public ZemError {
 public:
  using ZemError::ZemError;
};

// A database access requested from inside another access on the same queue, which would wait for
// itself forever.
class NestedDatabaseAccessError final : public ZemError {
 public:
  NestedDatabaseAccessError() : ZemError("Database accesses can't be nested") {}
};

}  // namespace zem
