#pragma once

#include <filesystem>

namespace zem::platform {

// An exclusive advisory lock on a lock file (flock), held while the object lives. Other
// processes, and other FileLock objects in this one, that lock the same file wait for it; code
// that does not take the lock is not held back.
class FileLock {
 public:
  // Creates the lock file (0600) if missing and waits until the lock is held.
  explicit FileLock(const std::filesystem::path& path);
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // False when the lock file could not be opened or locked.
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace zem::platform
