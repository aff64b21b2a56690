#pragma once

#include <filesystem>
#include <optional>

#include "zem/platform/Files.h"
#include "zem/platform/SettingsStore.h"

namespace zem::platform {

// Settings kept in one JSON file, shared with every other store on the same file (in other
// processes too). Nothing is cached: each read reads the file, and each write re-reads it under
// an advisory lock on "<file>.lock", changes its one entry and replaces the file atomically, so
// that no write undoes another's and a failed write leaves the previous file whole. A file that
// is missing, corrupt, truncated or of the wrong shape reads as empty and is replaced whole at
// the next write; an entry of an unknown shape reads as absent and is kept as it is.
class FileSettingsStore final : public SettingsStore {
 public:
  // Removes the temporary files that writes killed before their rename left next to `path`
  // ("<file>.tmp.<...>", as LinuxFiles names them).
  FileSettingsStore(Files& files, std::filesystem::path path);

  std::optional<SettingValue> object(std::string_view key) override;
  void set(std::string_view key, SettingValue value) override;
  void remove(std::string_view key) override;

 private:
  void removeLeftoverTemporaries();
  // Stores `value` under `key`, or removes the key when `value` is absent.
  void update(std::string_view key, const std::optional<SettingValue>& value);

  Files& files_;
  const std::filesystem::path path_;
};

}  // namespace zem::platform
