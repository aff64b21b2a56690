#pragma once

#include "zem/platform/Files.h"

namespace zem::platform {

// Files on the local file system. The documents directory is the one given, or
// "$XDG_DATA_HOME/zemSdk/<program name>/Documents" (XDG_DATA_HOME defaulting to
// ~/.local/share). Creation dates come from statx's birth time where the file system keeps one.
class LinuxFiles final : public Files {
 public:
  LinuxFiles();
  explicit LinuxFiles(Path documentsDirectory);

  Path documentsDirectory() override;
  bool exists(const Path& path) override;
  bool createDirectories(const Path& path) override;
  bool createFile(const Path& path) override;
  std::unique_ptr<WritableFile> openForAppend(const Path& path) override;
  std::optional<std::vector<std::string>> listDirectory(const Path& path) override;
  std::optional<Attributes> attributes(const Path& path) override;
  bool remove(const Path& path) override;
  std::optional<std::string> readFile(const Path& path) override;
  bool writeFileAtomically(const Path& path, std::string_view contents,
                           std::filesystem::perms mode) override;

  // Returns the default documents directory for this program.
  static Path defaultDocumentsDirectory();

 private:
  Path documents_;
};

}  // namespace zem::platform
