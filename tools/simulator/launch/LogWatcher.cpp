/*
 * Wraps the SDK's file access so that every append to a file directly in the log directory also
 * passes through observe, which reports secrets and records failure lines; all other files go
 * straight to the target. One set of findings keeps each secret kind and place reported once
 * across the log, the output and the stored files.
 */
#include "launch/LogWatcher.h"

namespace zem::simulator {
namespace {

class WatchedFile final : public platform::WritableFile {
 public:
  WatchedFile(std::unique_ptr<platform::WritableFile> target, LogWatcher& watcher)
      : target_(std::move(target)), watcher_(watcher) {}
  // The data is observed after the target's append, whether or not that append succeeded.
  bool append(std::string_view data) override {
    const bool written = target_->append(data);
    watcher_.observe(data);
    return written;
  }

 private:
  std::unique_ptr<platform::WritableFile> target_;
  LogWatcher& watcher_;
};

}  // namespace

LogWatcher::LogWatcher(std::shared_ptr<platform::Files> target, EventRecorder& recorder)
    : FilesWrapper(*target),
      target_(std::move(target)),
      recorder_(recorder),
      logs_(target_->documentsDirectory() / "Logs") {}

std::unique_ptr<platform::WritableFile> LogWatcher::openForAppend(const Path& path) {
  auto file = FilesWrapper::openForAppend(path);
  // Only files whose parent is exactly the Logs directory are wrapped; files in its subdirectories
  // are not.
  if (!file || path.parent_path() != logs_) return file;
  return std::make_unique<WatchedFile>(std::move(file), *this);
}

bool LogWatcher::worthShowing(std::string_view line) {
  // This exclusion wins over every mark below.
  if (line.find("Already ranging") != std::string_view::npos) return false;
  for (std::string_view mark : {"Skipping beacon", "\u274c", "\u26a0", " failed", "Failed",
                                "Error:", "error:", "not powered on", "timed out",
                                "Host app did not start the presence yet"}) {
    if (line.find(mark) != std::string_view::npos) return true;
  }
  return false;
}

void LogWatcher::checkForSecrets(std::string_view text, const std::string& place) {
  for (const auto& kind : recorder_.guard().find(text)) {
    const std::string finding = kind + " in " + place;
    // The set's insert returns false for a finding already reported, so repeats are dropped.
    if (reported_.insert(finding).second)
      recorder_.record(TimelineEvent::Kind::secretFound, {}, finding);
  }
}

void LogWatcher::observe(std::string_view text) {
  checkForSecrets(text, "the SDK's log");
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // With no newline, the rest is the last line and the text empties, ending the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Each line starts with its "[<ISO 8601 stamp>] "; the timeline has its own time.
    if (!line.empty() && line.front() == '[') {
      if (auto close = line.find("] "); close != std::string_view::npos)
        line.remove_prefix(close + 2);
    }
    if (worthShowing(line)) {
      // Start notices are tagged "notice" so they read apart from failures.
      const bool notice = line.find("Host app did not start") != std::string_view::npos;
      recorder_.record(TimelineEvent::Kind::sdkError, notice ? "notice" : "", std::string(line));
    }
  }
}

}  // namespace zem::simulator
