#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zem/Export.h"

namespace zem::platform {

// A file open for appending; each `append` is one write at the end of the file.
class ZEM_EXPORT WritableFile {
 public:
  WritableFile() = default;
  WritableFile(const WritableFile&) = delete;
  WritableFile& operator=(const WritableFile&) = delete;
  virtual ~WritableFile() = default;

  // Appends `data` at the end of the file in one write. Returns false on failure.
  virtual bool append(std::string_view data) = 0;
};

// The application's files: its documents directory, its private data directory and the few file
// operations the SDK needs. Paths are absolute. Every operation reports failure by its result and
// never throws.
//
// Implementations are safe for concurrent use from any thread.
class ZEM_EXPORT Files {
 public:
  using Path = std::filesystem::path;
  using Date = std::chrono::system_clock::time_point;

  struct Attributes {
    std::optional<Date> creationDate;  // absent where the file system keeps none
    Date modificationDate;
  };

  Files() = default;
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;
  virtual ~Files() = default;

  // Returns the application's documents directory (it exists once this returns). The SDK keeps
  // its database and its logs there.
  virtual Path documentsDirectory() = 0;
  // Returns the application's own private data directory, not meant for the user (it exists once
  // this returns). The Linux settings file and keychain live there, whoever provides the files.
  virtual Path applicationDataDirectory() = 0;

  virtual bool exists(const Path& path) = 0;
  // Creates `path` and any missing parents.
  virtual bool createDirectories(const Path& path) = 0;
  // Creates an empty file at `path` if nothing is there.
  virtual bool createFile(const Path& path) = 0;
  // Opens `path` for appending; nullptr if that fails.
  virtual std::unique_ptr<WritableFile> openForAppend(const Path& path) = 0;
  // Returns the names of the directory's entries that are not hidden; nullopt if it can't be read.
  virtual std::optional<std::vector<std::string>> listDirectory(const Path& path) = 0;
  virtual std::optional<Attributes> attributes(const Path& path) = 0;
  virtual bool remove(const Path& path) = 0;
  // Moves the item at `from` to `to` in one step; fails, changing nothing, when something is at
  // `to` already.
  virtual bool moveItem(const Path& from, const Path& to) = 0;
  // Returns the whole contents of the regular file at `path`, never blocking and never following
  // a link there; nullopt if it can't be read.
  virtual std::optional<std::string> readFile(const Path& path) = 0;
  // Replaces the file at `path` with `contents` atomically (temporary file, flush, rename, flush
  // of the directory), with the permissions `mode`; a reader sees the old or the new contents,
  // never a mix, and once it returns true a power loss cannot bring the old contents back.
  virtual bool writeFileAtomically(const Path& path, std::string_view contents,
                                   std::filesystem::perms mode = std::filesystem::perms(0644)) = 0;
};

// Forwards every call to a target; a test overrides only what it wants to fake.
class ZEM_EXPORT FilesWrapper : public Files {
 public:
  explicit FilesWrapper(Files& target) : target_(target) {}

  Path documentsDirectory() override { return target_.documentsDirectory(); }
  Path applicationDataDirectory() override { return target_.applicationDataDirectory(); }
  bool exists(const Path& p) override { return target_.exists(p); }
  bool createDirectories(const Path& p) override { return target_.createDirectories(p); }
  bool createFile(const Path& p) override { return target_.createFile(p); }
  std::unique_ptr<WritableFile> openForAppend(const Path& p) override {
    return target_.openForAppend(p);
  }
  std::optional<std::vector<std::string>> listDirectory(const Path& p) override {
    return target_.listDirectory(p);
  }
  std::optional<Attributes> attributes(const Path& p) override { return target_.attributes(p); }
  bool remove(const Path& p) override { return target_.remove(p); }
  bool moveItem(const Path& from, const Path& to) override { return target_.moveItem(from, to); }
  std::optional<std::string> readFile(const Path& p) override { return target_.readFile(p); }
  bool writeFileAtomically(const Path& p, std::string_view c, std::filesystem::perms m) override {
    return target_.writeFileAtomically(p, c, m);
  }

 protected:
  Files& target() { return target_; }

 private:
  Files& target_;
};

}  // namespace zem::platform
