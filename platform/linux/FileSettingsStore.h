#pragma once

#include <filesystem>
#include <map>
#include <mutex>

#include "zem/platform/Files.h"
#include "zem/platform/SettingsStore.h"

namespace zem::platform {

// Settings kept in one JSON file that every write replaces atomically. A file that is missing,
// corrupt, truncated or of the wrong shape reads as empty and is replaced whole at the next
// write; an entry of an unknown shape reads as absent.
class FileSettingsStore final : public SettingsStore {
 public:
  FileSettingsStore(Files& files, std::filesystem::path path);

  std::optional<SettingValue> object(std::string_view key) override;
  void set(std::string_view key, SettingValue value) override;
  void remove(std::string_view key) override;

 private:
  void persistLocked();

  Files& files_;
  std::filesystem::path path_;
  std::mutex mutex_;
  std::map<std::string, SettingValue, std::less<>> values_;
};

}  // namespace zem::platform
