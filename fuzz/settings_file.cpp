// The settings file loader: whatever the file holds when the SDK reads it (written by an older
// version, damaged, or edited by hand).
//
// Property: reading never throws; a write changes the one key it writes and leaves every other
// key reading as before; writing the same value again leaves the very same file.
#include <unistd.h>

#include <boost/json/parse.hpp>

#include "platform/linux/FileSettingsStore.h"
#include "platform/linux/LinuxFiles.h"
#include "support/FuzzCheck.h"
#include "support/MemoryFiles.h"

namespace {
namespace fs = std::filesystem;
using zem::platform::FileSettingsStore;
using zem::platform::SettingValue;

constexpr std::string_view kProbe = "isStartedByHostApp";

// The file's contents live in memory; only its lock file is on disk, in a directory of the run.
struct LockDirectory {
  LockDirectory() {
    std::string pattern = (fs::temp_directory_path() / "zem-fuzz-settings-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~LockDirectory() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

// The keys of the entries of a settings file, as far as it is one.
std::vector<std::string> keysOf(std::string_view text) {
  std::vector<std::string> keys;
  boost::json::error_code ec;
  const boost::json::value root = boost::json::parse(text, ec);
  const boost::json::object* top = ec ? nullptr : root.if_object();
  const boost::json::value* values = top ? top->if_contains("values") : nullptr;
  if (values && values->is_object()) {
    for (const auto& entry : values->get_object())
      keys.emplace_back(entry.key());
  }
  return keys;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using zem::fuzz::require;
  static LockDirectory directory;
  static zem::platform::LinuxFiles disk(directory.path);
  const fs::path path = directory.path / "settings.json";
  const std::string_view text = zem::fuzz::textOf(data, size);
  zem::fuzz::MemoryFiles files(disk);
  files.put(path, text);
  FileSettingsStore store(files, path);

  std::vector<std::pair<std::string, std::optional<SettingValue>>> before;
  for (auto& key : keysOf(text)) {
    if (key == kProbe) continue;
    auto value = store.object(key);
    before.emplace_back(std::move(key), std::move(value));
  }
  store.set(kProbe, true);
  require(store.object(kProbe) == SettingValue(true), "a written value does not read back");
  for (const auto& [key, value] : before)
    require(store.object(key) == value, "a write changed another key's value");

  const std::optional<std::string> written = files.get(path);
  store.set(kProbe, true);
  require(files.get(path) == written, "writing the same value again changed the file");
  return 0;
}
