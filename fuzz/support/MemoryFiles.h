#pragma once

#include <map>
#include <mutex>

#include "zem/platform/Files.h"

namespace zem::fuzz {

// Files whose contents are held in memory, so that a target reads and writes thousands of
// settings files a second without touching the disk; everything else (directories, and the lock
// files the settings store opens itself) goes to the real files underneath.
class MemoryFiles final : public platform::FilesWrapper {
 public:
  using FilesWrapper::FilesWrapper;

  void put(const Path& path, std::string_view contents) {
    std::lock_guard lock(mutex_);
    files_[path] = std::string(contents);
  }
  std::optional<std::string> get(const Path& path) const {
    std::lock_guard lock(mutex_);
    auto it = files_.find(path);
    if (it == files_.end()) return std::nullopt;
    return it->second;
  }

  bool exists(const Path& path) override { return get(path).has_value(); }
  bool remove(const Path& path) override {
    std::lock_guard lock(mutex_);
    return files_.erase(path) > 0;
  }
  std::optional<std::string> readFile(const Path& path) override { return get(path); }
  bool writeFileAtomically(const Path& path, std::string_view contents,
                           std::filesystem::perms) override {
    put(path, contents);
    return true;
  }

 private:
  mutable std::mutex mutex_;
  std::map<Path, std::string> files_;
};

}  // namespace zem::fuzz
