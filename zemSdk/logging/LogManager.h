#pragma once

#include <chrono>
#include <filesystem>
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

  const std::filesystem::path& logsDirectory() const { return logsDirectory_; }

  // How many calendar days back a log file is kept.
  static constexpr int kRetentionDays = 7;

 private:
  void openTodayLogFile();
  void deleteOldLogFiles();
  void write(std::string_view message);

  const std::string fileName_ = "LogsExport";
  platform::Files& fileManager_;
  std::filesystem::path logsDirectory_;
  std::unique_ptr<platform::WritableFile> currentFileHandle_;
  std::optional<std::filesystem::path> currentLogFileURL_;
  // The local date of the file in use: a line of the same date needs no path built.
  using LocalDate = std::tuple<int, int, int>;
  std::optional<LocalDate> currentDate_;
  std::mutex mutex_;
};

}  // namespace zem
