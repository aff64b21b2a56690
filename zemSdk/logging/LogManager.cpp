#include "zemSdk/logging/LogManager.h"

#include <fmt/format.h>

#include "platform/PlatformStores.h"
#include "runtime/SdkClock.h"
#include "zemSdk/logging/LogLineText.h"

namespace zem {
namespace {
using runtime::SdkClock;

std::string dayFileName(const std::tm& local) {
  return fmt::format("{:04}-{:02}-{:02}.txt", local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday);
}

// The local wall time of `local` read as if it were UTC: local dates and times as one count of
// seconds, so that calendar arithmetic is plain arithmetic.
std::chrono::sys_seconds wallTimeAsCount(const std::tm& local) {
  const std::chrono::year_month_day date{
      std::chrono::year(local.tm_year + 1900),
      std::chrono::month(static_cast<unsigned>(local.tm_mon + 1)),
      std::chrono::day(static_cast<unsigned>(local.tm_mday))};
  return std::chrono::sys_days(date) + std::chrono::hours(local.tm_hour) +
         std::chrono::minutes(local.tm_min) + std::chrono::seconds(local.tm_sec);
}

// Returns the instant whose local time is that of `now`, `days` calendar days earlier. The clock
// only converts instants to local time, so the instant is found by correcting a first guess by the
// local time it misses; two corrections settle any change of offset between the two dates.
std::chrono::system_clock::time_point calendarDaysBefore(std::chrono::system_clock::time_point now,
                                                         int days) {
  const auto target = wallTimeAsCount(SdkClock::localTime(now)) - std::chrono::days(days);
  auto instant = now - std::chrono::days(days);
  for (int i = 0; i < 2; ++i)
    instant += target - wallTimeAsCount(SdkClock::localTime(instant));
  return instant;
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
  static LogManager* logger = new LogManager(*platform::currentPlatformStores().files);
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
  const std::tm local = SdkClock::localTime(SdkClock::wallNow());
  const LocalDate date{local.tm_year, local.tm_mon, local.tm_mday};
  if (currentDate_ == date) return;
  currentDate_ = date;
  const auto today = logsDirectory_ / dayFileName(local);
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
  const auto threshold = calendarDaysBefore(SdkClock::wallNow(), kRetentionDays);
  for (const auto& name : *names) {
    const auto path = logsDirectory_ / name;
    // The file in use stays whatever its date says: a clock ahead of the file system's makes a
    // new file look old.
    if (path == currentLogFileURL_) continue;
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
  currentFileHandle_->append(
      fmt::format("[{}] {}\n", isoStamp(SdkClock::wallNow()), logLineText(message)));
}

}  // namespace zem
