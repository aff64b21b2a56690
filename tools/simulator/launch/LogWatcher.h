#pragma once

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "launch/EventRecorder.h"
#include "zem/platform/Files.h"

namespace zem::simulator {

// Reads the SDK's log as it is written: reports each kind of secret the log holds (once), and
// puts the lines that tell of a failure on the timeline. Files under the log directory are
// watched; every other file is the target's, unchanged. Used on the threads the SDK logs from;
// the recorder is reached from the main thread only, where the simulated SDK does all its work.
class LogWatcher final : public platform::FilesWrapper {
 public:
  LogWatcher(std::shared_ptr<platform::Files> target, EventRecorder& recorder);

  std::unique_ptr<platform::WritableFile> openForAppend(const Path& path) override;

  // Looks at one appended piece of the log (whole lines).
  void observe(std::string_view text);
  // Reports the secrets that `text`, written to `place`, holds; each kind and place once.
  void checkForSecrets(std::string_view text, const std::string& place);

  // Whether a log line tells of a failure, or of a start that did not happen, worth a place on
  // the timeline.
  static bool worthShowing(std::string_view line);

 private:
  std::shared_ptr<platform::Files> target_;
  EventRecorder& recorder_;
  std::filesystem::path logs_;
  std::set<std::string> reported_;
};

}  // namespace zem::simulator
