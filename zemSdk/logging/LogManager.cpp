#include "zemSdk/logging/LogManager.h"

#include <fmt/format.h>

#include "runtime/SdkClock.h"
#include "zem/platform/Platform.h"

namespace zem {
namespace {
using runtime::SdkClock;

std::string dayFileName(const std::tm& local) {
  return fmt::format("{:04}-{:02}-{:02}.txt", local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday);
}

std::string isoStamp(std::chrono::system_clock::time_point now) {
  const auto secs = std::chrono::floor<std::chrono::seconds>(now);
  const auto days = std::chrono::floor<std::chrono::days>(secs);
  const std::chrono::year_month_day ymd(days);
  const std::chrono::hh_mm_ss hms(secs - days);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}
}  // namespace

LogManager::LogManager(platform::Files& files)
    : fileManager_(files), logsDirectory_(files.documentsDirectory() / "Logs") {
  if (!fileManager_.exists(logsDirectory_)) fileManager_.createDirectories(logsDirectory_);
  std::lock_guard lock(mutex_);
  openTodayLogFile();
}

LogManager& LogManager::shared() {
  // Never destroyed: components log until the very end of the process.
  static LogManager* logger = new LogManager(*platform::currentPlatform().files);
  return *logger;
}

void LogManager::log(std::string_view message) {
  std::lock_guard lock(mutex_);
  openTodayLogFile();
  write(message);
}

void LogManager::logWithClock(std::string_view tag, std::string_view text) {
  const std::tm local = SdkClock::localTime(SdkClock::wallNow());
  log(fmt::format("[{:02}:{:02}:{:02}][ZEM][{}] {}", local.tm_hour, local.tm_min, local.tm_sec, tag,
                  text));
}

// REQUIRES: mutex_ held.
void LogManager::openTodayLogFile() {
  const auto now = SdkClock::wallNow();
  if (now >= dayStart_ && now < dayEnd_) return;
  const std::tm local = SdkClock::localTime(now);
  const auto sinceMidnight =
      std::chrono::hours(local.tm_hour) + std::chrono::minutes(local.tm_min) +
      std::chrono::seconds(local.tm_sec) + (now - std::chrono::floor<std::chrono::seconds>(now));
  dayStart_ = now - sinceMidnight;
  // Any local day, daylight-saving days included, lasts at least 23 hours; past that the
  // local date is computed for every line until the name changes.
  dayEnd_ = dayStart_ + std::chrono::hours(23);
  const auto today = logsDirectory_ / dayFileName(local);
  if (currentLogFileURL_ == today) return;
  currentFileHandle_.reset();
  if (!fileManager_.exists(today)) fileManager_.createFile(today);
  // Set before the retention pass, whose own lines then go to the new file.
  currentLogFileURL_ = today;
  currentFileHandle_ = fileManager_.openForAppend(today);
  deleteOldLogFiles();
}

// REQUIRES: mutex_ held.
void LogManager::deleteOldLogFiles() {
  auto names = fileManager_.listDirectory(logsDirectory_);
  if (!names) return;
  const auto threshold = SdkClock::wallNow() - kRetention;
  for (const auto& name : *names) {
    const auto path = logsDirectory_ / name;
    auto attributes = fileManager_.attributes(path);
    if (!attributes) continue;
    // Where the file system keeps no creation date, the last modification stands in for it.
    const auto created = attributes->creationDate.value_or(attributes->modificationDate);
    if (created < threshold) {
      fileManager_.remove(path);
      write("Deleted old log file: " + name);
    }
  }
}

// REQUIRES: mutex_ held.
void LogManager::write(std::string_view message) {
  if (!currentFileHandle_) return;
  const auto now = SdkClock::wallNow();
  const auto second = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch());
  if (second != stampSecond_) {
    stampSecond_ = second;
    stamp_ = isoStamp(now);
  }
  line_.clear();
  line_ += '[';
  line_ += stamp_;
  line_ += "] ";
  line_ += message;
  line_ += '\n';
  currentFileHandle_->append(line_);
}

}  // namespace zem
