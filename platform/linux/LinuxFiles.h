#pragma once

#include "zem/platform/Files.h"

namespace zem::platform {

// Files on the local file system, all inside the application's own directory: the documents in
// its "Documents" directory, the private data in the directory itself. Creation dates come from
// statx's birth time where the file system keeps one.
class LinuxFiles final : public Files {
 public:
  // Keeps the files in `applicationDirectory`.
  explicit LinuxFiles(Path applicationDirectory);

  Path documentsDirectory() override;
  Path applicationDataDirectory() override;
  bool exists(const Path& path) override;
  bool createDirectories(const Path& path) override;
  bool createFile(const Path& path) override;
  std::unique_ptr<WritableFile> openForAppend(const Path& path) override;
  std::optional<std::vector<std::string>> listDirectory(const Path& path) override;
  std::optional<Attributes> attributes(const Path& path) override;
  bool remove(const Path& path) override;
  bool moveItem(const Path& from, const Path& to) override;
  std::optional<std::string> readFile(const Path& path) override;
  bool writeFileAtomically(const Path& path, std::string_view contents,
                           std::filesystem::perms mode) override;

  // Returns "$XDG_DATA_HOME/zemSdk/<applicationName>" (XDG_DATA_HOME defaulting to
  // ~/.local/share), where the application's name defaults to the program's file name; nullopt
  // when `applicationName` is not a plain file name ("a/b", "." or "..").
  static std::optional<Path> defaultApplicationDirectory(std::string_view applicationName = {});

  // Creates `path` and its missing parents, each 0700; returns whether `path` is a directory.
  static bool makePrivateDirectories(const Path& path);

 private:
  Path application_;
};

}  // namespace zem::platform
