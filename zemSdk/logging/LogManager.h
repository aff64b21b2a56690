#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "zem/platform/Files.h"

namespace zem {

// The SDK's diagnostic log: one file per local calendar day, "Logs/yyyy-MM-dd.txt" in the
// documents directory, each line "[<UTC ISO 8601 stamp>] <message>\n" with the message's control
// characters escaped and a long message cut (see logLineText), written at once in one
// write to the file of the line's own local date, whatever the clock or the time zone did since
// the last line. At each day switch, files created before the same local time seven calendar days
// earlier are removed, except the day file in use.
//
// Callable from any thread: a mutex keeps the day switch and each line's write whole. Failures
// are silent: a day whose file cannot be opened loses its lines, and the next day tries again.
// A host's sink receives each line too, and may receive the console's diagnostics.
class LogManager {
 public:
  // Opens today's file under `files`' documents directory.
  explicit LogManager(platform::Files& files);
  LogManager(const LogManager&) = delete;
  LogManager& operator=(const LogManager&) = delete;

  // Returns the process-wide logger on the installed platform's files, created on first use.
  static LogManager& shared();

  // Writes `message` as one line of today's file.
  void log(std::string_view message);

  // Writes "[HH:mm:ss][ZEM][<tag>] <text>", with the local wall-clock time.
  void logWithClock(std::string_view tag, std::string_view text);

  // Receives each line as written to the file, without its line feed.
  using Sink = std::function<void(std::string_view line)>;
  // Hands each line to `sink` as well, after the write and outside the lock; empty removes it.
  void setSink(Sink sink);
  // Writes a diagnostic line to standard output, or to the sink when diagnostics go there.
  void console(std::string_view line);
  // Sends the console's lines to the sink (dropped while there is none) instead of standard
  // output.
  void setDiagnosticsToSink(bool enabled) { diagnosticsToSink_ = enabled; }

  const std::filesystem::path& logsDirectory() const { return logsDirectory_; }

  // How many calendar days back a log file is kept.
  static constexpr int kRetentionDays = 7;

 private:
  void openTodayLogFile();
  void deleteOldLogFiles();
  // Returns the line written, without its line feed; empty when no file is open.
  std::string write(std::string_view message);
  std::shared_ptr<const Sink> sink() const;

  const std::string fileName_ = "LogsExport";
  platform::Files& fileManager_;
  std::filesystem::path logsDirectory_;
  std::unique_ptr<platform::WritableFile> currentFileHandle_;
  std::optional<std::filesystem::path> currentLogFileURL_;
  // The local date of the file in use: a line of the same date needs no path built.
  using LocalDate = std::tuple<int, int, int>;
  std::optional<LocalDate> currentDate_;
  std::mutex mutex_;
  mutable std::mutex sinkMutex_;
  std::shared_ptr<const Sink> sink_;
  std::atomic<bool> diagnosticsToSink_ = false;
};

}  // namespace zem
