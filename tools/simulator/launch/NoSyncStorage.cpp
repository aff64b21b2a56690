/*
 * Registers a copy of SQLite's default VFS as the new default. Its open swaps each file's method
 * table for a copy whose xSync does nothing. Copies are cached per original table, so all files of
 * one kind share one copy. Every other operation calls the real VFS.
 */
#include "launch/NoSyncStorage.h"

#include <sqlite3.h>

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace zem::simulator {
namespace {

sqlite3_vfs* realVfs = nullptr;
sqlite3_vfs noSyncVfs;

// The real file system keeps a method table per locking style; each gets a copy without syncs.
std::mutex tablesMutex;
// The copies live for the whole process, because open files keep pointing into them.
std::vector<std::pair<const sqlite3_io_methods*, std::unique_ptr<sqlite3_io_methods>>> tables;

int skipSync(sqlite3_file*, int) {
  return SQLITE_OK;
}

const sqlite3_io_methods* withoutSync(const sqlite3_io_methods* real) {
  std::lock_guard lock(tablesMutex);
  for (const auto& [original, copy] : tables) {
    if (original == real) return copy.get();
  }
  auto copy = std::make_unique<sqlite3_io_methods>(*real);
  copy->xSync = skipSync;
  tables.emplace_back(real, std::move(copy));
  return tables.back().second.get();
}

int openFile(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
  const int result = realVfs->xOpen(realVfs, name, file, flags, outFlags);
  // Swapped only when open set a method table; a failed open may leave it null.
  if (file->pMethods) file->pMethods = withoutSync(file->pMethods);
  return result;
}

int deleteFile(sqlite3_vfs*, const char* name, int) {
  // The third argument is the directory-sync flag; passing 0 means a delete never waits for a
  // directory sync.
  return realVfs->xDelete(realVfs, name, 0);
}

}  // namespace

void NoSyncStorage::install() {
  realVfs = sqlite3_vfs_find(nullptr);
  noSyncVfs = *realVfs;
  noSyncVfs.pNext = nullptr;
  noSyncVfs.zName = "zem-sim-no-sync";
  noSyncVfs.xOpen = openFile;
  noSyncVfs.xDelete = deleteFile;
  // The 1 makes this the default VFS, so databases opened without a VFS name use it.
  sqlite3_vfs_register(&noSyncVfs, 1);
}

}  // namespace zem::simulator
