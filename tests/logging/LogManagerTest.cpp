#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/linux/LinuxFiles.h"
#include "support/TempDir.h"
#include "support/VirtualTime.h"
#include "zemSdk/logging/LogManager.h"

namespace zem {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

// Files whose creation dates a test can set, as a phone's file system would report them.
class DatedFiles final : public platform::FilesWrapper {
 public:
  using FilesWrapper::FilesWrapper;
  std::optional<Attributes> attributes(const Path& p) override {
    auto a = FilesWrapper::attributes(p);
    if (!a) return a;
    auto it = created.find(p.filename().string());
    a->creationDate = it == created.end() ? std::nullopt : std::optional<Date>(it->second);
    return a;
  }
  std::map<std::string, Date> created;
};

class LogManagerTest : public test::VirtualTimeTest {
 protected:
  LogManagerTest() {
    clock.setWallTime(sys_days(year(2026) / March / 2) + hours(23) + minutes(59) + seconds(58));
  }

  fs::path logs() const { return dir.path() / "Documents" / "Logs"; }

  std::string read(const std::string& name) const {
    std::ifstream in(logs() / name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  test::TempDir dir;
  platform::LinuxFiles disk{dir.path() / "Documents"};
};

TEST_F(LogManagerTest, FirstMessageCreatesTheDirectoryAndTheDayFileWithOneLine) {
  LogManager log(disk);
  log.log("hello");
  EXPECT_EQ(read("2026-03-02.txt"), "[2026-03-02T23:59:58Z] hello\n");
}

TEST_F(LogManagerTest, MidnightSwitchesToANewFileNamedByTheLocalDate) {
  clock.setUtcOffset(hours(2));  // local midnight is at 22:00 UTC
  clock.setWallTime(sys_days(year(2026) / March / 2) + hours(21) + minutes(59) + seconds(59));
  LogManager log(disk);
  log.log("before");
  clock.advanceBy(seconds(2));
  log.log("after");
  EXPECT_EQ(read("2026-03-02.txt"), "[2026-03-02T21:59:59Z] before\n");
  EXPECT_EQ(read("2026-03-03.txt"), "[2026-03-02T22:00:01Z] after\n");
}

TEST_F(LogManagerTest, ASecondStartOnTheSameDayAppends) {
  {
    LogManager log(disk);
    log.log("first run");
  }
  LogManager log(disk);
  log.log("second run");
  EXPECT_EQ(read("2026-03-02.txt"),
            "[2026-03-02T23:59:58Z] first run\n[2026-03-02T23:59:58Z] second run\n");
}

TEST_F(LogManagerTest, ComponentLinesCarryTheLocalClockAndTheTag) {
  clock.setUtcOffset(hours(-5));
  LogManager log(disk);
  log.logWithClock("BSM", "Region entered");
  EXPECT_EQ(read("2026-03-02.txt"), "[2026-03-02T23:59:58Z] [18:59:58][ZEM][BSM] Region entered\n");
}

TEST_F(LogManagerTest, RetentionRemovesWhatWasCreatedBeforeSevenDaysAndKeepsTheRest) {
  DatedFiles files(disk);
  fs::create_directories(logs());
  const auto now = clock.wallNow();
  const std::map<std::string, platform::Files::Date> created = {
      {"old.txt", now - days(7) - seconds(1)},  // one second past the threshold
      {"notes.bin", now - days(30)},            // any name is subject to retention
      {"edge.txt", now - days(7)},              // exactly at the threshold
      {"recent.txt", now - days(6)},
      {".hidden", now - days(30)},  // hidden files are never touched
      {"undated.txt", now},         // no creation date: falls back to mtime
      {"stale-undated.txt", now - days(10)},
  };
  for (const auto& [name, date] : created) {
    std::ofstream(logs() / name) << "x";
    if (name.find("undated") == std::string::npos) {
      files.created[name] = date;
    } else {
      fs::last_write_time(logs() / name, fs::file_time_type::clock::from_sys(date));
    }
  }
  LogManager log(files);
  for (auto gone : {"old.txt", "notes.bin", "stale-undated.txt"})
    EXPECT_FALSE(fs::exists(logs() / gone)) << gone;
  for (auto kept : {"edge.txt", "recent.txt", ".hidden", "undated.txt"}) {
    EXPECT_TRUE(fs::exists(logs() / kept)) << kept;
  }
  const std::string today = read("2026-03-02.txt");
  EXPECT_NE(today.find("] Deleted old log file: old.txt\n"), std::string::npos) << today;
  EXPECT_NE(today.find("] Deleted old log file: notes.bin\n"), std::string::npos) << today;
}

TEST_F(LogManagerTest, UnwritableDirectoryDropsLinesSilentlyAndTheNextDayTriesAgain) {
  // A plain file where the day file should be makes opening it fail for the day.
  fs::create_directories(logs() / "2026-03-02.txt");
  LogManager log(disk);
  log.log("lost");
  clock.advanceBy(seconds(3));
  log.log("kept");
  EXPECT_EQ(read("2026-03-03.txt"), "[2026-03-03T00:00:01Z] kept\n");
}

TEST_F(LogManagerTest, ConcurrentCallersWriteWholeLinesInTheirOwnOrder) {
  LogManager log(disk);
  constexpr int kThreads = 4, kLines = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < kLines; ++i)
        log.log("t" + std::to_string(t) + " line " + std::to_string(i));
    });
  }
  for (auto& th : threads)
    th.join();
  std::istringstream in(read("2026-03-02.txt"));
  std::vector<int> next(kThreads, 0);
  const std::regex shape(R"(\[2026-03-02T23:59:58Z\] t(\d) line (\d+))");
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
    const int t = std::stoi(m[1]);
    EXPECT_EQ(std::stoi(m[2]), next[t]++);
    ++count;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
}  // namespace zem
