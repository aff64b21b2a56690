#include <gtest/gtest.h>

#include "EventGenerations.h"
#include "KillLoop.h"
#include "platform/linux/FileSettingsStore.h"
#include "platform/linux/LinuxFiles.h"
#include "support/TempDir.h"

namespace zem::test {
namespace {

constexpr std::string_view kKey = "scanningNotificationMessage";

// The text written as generation `g`: long enough that writing it is not one step.
std::string textOf(int generation) {
  const std::string g = std::to_string(generation);
  std::string text;
  while (text.size() < 64 * 1024)
    text += "generation " + g + " ";
  return text;
}

// The settings file as the Linux platform keeps it, opened as at a start of the application.
struct Settings {
  explicit Settings(const std::filesystem::path& application)
      : files(application),
        directory(files.applicationDataDirectory() / "Preferences"),
        store(files, directory / "settings.json") {}

  std::string text() {
    const auto value = store.object(kKey);
    const std::string* text = value ? std::get_if<std::string>(&*value) : nullptr;
    return text ? *text : "(none)";
  }

  platform::LinuxFiles files;
  std::filesystem::path directory;
  platform::FileSettingsStore store;
};

// A process writes one setting again and again and is killed at random points of its writes. At
// the next start the setting holds the old text or the new one, whole, and no write's temporary
// file is left.
TEST(SettingsCrashTest, AKillDuringAWriteLeavesTheOldValueOrTheNewWholeAndNoTemporaryFile) {
  TempDir application;
  Settings(application.path()).store.set(kKey, textOf(0));
  int leftovers = 0;
  const KillLoopResult result = runKillLoop(
      100, 20261213, textOf,
      [&](const std::string& text) { Settings(application.path()).store.set(kKey, text); },
      [&] {
        Settings settings(application.path());
        const auto names = namesIn(settings.directory);
        if (names != std::vector<std::string>{"settings.json", "settings.json.lock"}) {
          ++leftovers;
          ADD_FAILURE() << "left in the directory: " << ::testing::PrintToString(names);
        }
        return settings.text();
      });
  std::printf("settings: %d kills, %d inside a write, %d wrong values, %d starts with leftovers\n",
              result.kills, result.insideAWrite, result.wrong, leftovers);
}

}  // namespace
}  // namespace zem::test
