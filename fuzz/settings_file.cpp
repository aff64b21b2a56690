// The settings file loader: whatever the file holds when the SDK starts (written by an older
// version, damaged, or edited by hand).
//
// Property: loading never throws; once the store writes the file, loading what it wrote gives the
// same value under every key and writes the same text again.
#include <boost/json/parse.hpp>

#include "platform/linux/FileSettingsStore.h"
#include "support/FuzzCheck.h"
#include "support/MemoryFiles.h"

namespace {
using zem::platform::FileSettingsStore;

const std::filesystem::path kPath = "/documents/settings.json";
constexpr std::string_view kProbe = "isStartedByHostApp";

// The keys of the values a written settings file holds.
std::vector<std::string> keysOf(const std::string& written) {
  std::vector<std::string> keys;
  const boost::json::value root = boost::json::parse(written);
  for (const auto& entry : root.at("values").as_object())
    keys.emplace_back(entry.key());
  return keys;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using zem::fuzz::require;
  zem::fuzz::MemoryFiles files;
  files.put(kPath, zem::fuzz::textOf(data, size));
  FileSettingsStore loaded(files, kPath);
  // A write stores everything the store holds.
  loaded.set(kProbe, true);
  const std::string written = files.get(kPath).value_or("");

  FileSettingsStore reloaded(files, kPath);
  for (const auto& key : keysOf(written))
    require(reloaded.object(key) == loaded.object(key), "a value changed through the file");
  reloaded.set(kProbe, true);
  require(files.get(kPath).value_or("") == written, "the settings file is not stable");
  return 0;
}
