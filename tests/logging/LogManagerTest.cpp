#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/linux/LinuxFiles.h"
#include "runtime/SdkClock.h"
#include "support/TempDir.h"
#include "support/VirtualTime.h"
#include "zemSdk/logging/LogLineText.h"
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

// The virtual clock's time in a zone with daylight saving time, as central Europe keeps it in
// 2026: UTC+2 from 29 March 01:00 UTC to 25 October 01:00 UTC, UTC+1 otherwise.
class DaylightSavingClock final : public zem::Clock {
 public:
  explicit DaylightSavingClock(zem::Clock& base) : base_(base) {}
  SteadyPoint steadyNow() const override { return base_.steadyNow(); }
  WallPoint wallNow() const override { return base_.wallNow(); }
  std::tm localTime(WallPoint when) const override {
    const bool summer = when >= sys_days(year(2026) / March / 29) + hours(1) &&
                        when < sys_days(year(2026) / October / 25) + hours(1);
    const std::time_t local = system_clock::to_time_t(when + hours(summer ? 2 : 1));
    std::tm out{};
    ::gmtime_r(&local, &out);
    return out;
  }

 private:
  zem::Clock& base_;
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
  platform::LinuxFiles disk{dir.path()};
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

// A cached notion of "today" would misfile lines when the zone changes or the clock is set back;
// each line goes to the file of its own local date.
TEST_F(LogManagerTest, EveryLineGoesToTheFileOfItsLocalDateWhateverTheClockOrZoneDoes) {
  const auto march2 = sys_days(year(2026) / March / 2);
  struct Step {
    const char* message;
    sys_seconds wallTime;
    hours utcOffset;
    const char* file;
  };
  const Step steps[] = {
      {"evening in London", march2 + hours(23), hours(0), "2026-03-02.txt"},
      {"flew east", march2 + hours(23), hours(2), "2026-03-03.txt"},
      {"flew west", march2 + hours(23) + minutes(1), hours(-5), "2026-03-02.txt"},
      {"clock set back", march2 - days(1) + hours(12), hours(-5), "2026-03-01.txt"},
      {"clock set forward", march2 + days(9) + hours(12), hours(-5), "2026-03-11.txt"},
      {"back home", march2 + days(9) + hours(12), hours(0), "2026-03-11.txt"},
  };
  clock.setWallTime(steps[0].wallTime);
  LogManager log(disk);
  std::map<std::string, std::string> expected;
  for (const Step& step : steps) {
    clock.setWallTime(step.wallTime);
    clock.setUtcOffset(step.utcOffset);
    log.log(step.message);
    expected[step.file] += "] " + std::string(step.message) + "\n";
  }
  for (const auto& [file, lines] : expected) {
    std::string content = read(file);
    // Compare without the stamps, which the table does not restate.
    content = std::regex_replace(content, std::regex(R"(^\[[^\]]*)", std::regex::multiline), "");
    EXPECT_EQ(content, lines) << file;
  }
}

// A clock ahead of the file system's dates (as a virtual clock is) makes a new day file look old;
// it is kept all the same, while an old file of an earlier day goes.
TEST_F(LogManagerTest, RetentionNeverRemovesTheDayFileInUse) {
  DatedFiles files(disk);
  const auto now = clock.wallNow();
  files.created["2026-03-02.txt"] = now - days(30);
  files.created["2026-03-03.txt"] = now - days(30);
  files.created["2026-02-01.txt"] = now - days(30);
  fs::create_directories(logs());
  std::ofstream(logs() / "2026-02-01.txt") << "old\n";
  LogManager log(files);
  log.log("today");
  EXPECT_NE(read("2026-03-02.txt").find("] today\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(logs() / "2026-02-01.txt"));
  clock.advanceBy(seconds(3));
  log.log("tomorrow");
  const std::string tomorrow = read("2026-03-03.txt");
  EXPECT_NE(tomorrow.find("] tomorrow\n"), std::string::npos) << tomorrow;
  EXPECT_NE(tomorrow.find("] Deleted old log file: 2026-03-02.txt\n"), std::string::npos)
      << "yesterday's file is no longer in use: " << tomorrow;
  EXPECT_EQ(tomorrow.find("Deleted old log file: 2026-03-03.txt"), std::string::npos) << tomorrow;
}

// Across a daylight-saving change seven calendar days are 167 or 169 hours: the threshold is the
// same local wall time seven days earlier.
TEST_F(LogManagerTest, RetentionCountsSevenCalendarDaysInTheDevicesTimeZone) {
  DaylightSavingClock zone(clock);
  runtime::SdkClock::install(&zone);
  struct Restore {
    zem::Clock& clock;
    ~Restore() { runtime::SdkClock::install(&clock); }
  } restore{clock};
  struct Case {
    const char* what;
    sys_seconds now;
    std::map<std::string, sys_seconds> created;
    std::vector<std::string> removed;
  };
  // 30 March 12:00 local is 10:00 UTC; 23 March 12:00 local was 11:00 UTC.
  const auto spring = sys_days(year(2026) / March / 23);
  // 26 October 12:00 local is 11:00 UTC; 19 October 12:00 local was 10:00 UTC.
  const auto autumn = sys_days(year(2026) / October / 19);
  const Case cases[] = {
      {"after the spring change",
       sys_days(year(2026) / March / 30) + hours(10),
       {{"before.txt", spring + hours(9) + minutes(59) + seconds(59)},
        {"within-the-lost-hour.txt", spring + hours(10) + minutes(30)},
        {"at.txt", spring + hours(11)}},
       {"before.txt", "within-the-lost-hour.txt"}},
      {"after the autumn change",
       sys_days(year(2026) / October / 26) + hours(11),
       {{"before.txt", autumn + hours(9) + minutes(59) + seconds(59)},
        {"within-the-extra-hour.txt", autumn + hours(10) + minutes(30)},
        {"at.txt", autumn + hours(10)}},
       {"before.txt"}},
  };
  for (const Case& c : cases) {
    test::TempDir caseDir;
    platform::LinuxFiles caseDisk(caseDir.path());
    DatedFiles files(caseDisk);
    const auto caseLogs = caseDir.path() / "Documents" / "Logs";
    fs::create_directories(caseLogs);
    for (const auto& [name, date] : c.created) {
      std::ofstream(caseLogs / name) << "x";
      files.created[name] = date;
    }
    clock.setWallTime(c.now);
    LogManager log(files);
    for (const auto& [name, date] : c.created) {
      const bool removed = std::find(c.removed.begin(), c.removed.end(), name) != c.removed.end();
      EXPECT_NE(fs::exists(caseLogs / name), removed) << c.what << ": " << name;
    }
  }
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

// Text from outside (a nonce, a server's error, a file name) can never forge a line of its own or
// reach a terminal's control sequences, and a huge one costs one bounded line.
TEST_F(LogManagerTest, OutsideTextStaysOnOneLineEscapedAndCut) {
  struct Case {
    const char* name;
    std::string message;
    std::string written;
  };
  const std::string stamp = "[2026-03-02T23:59:58Z] ";
  const std::string huge(15 * 1024 * 1024, 'n');
  const std::vector<Case> cases = {
      {"a forged line", "[ZEM][ZC] nonce: x\n" + stamp + "[ZEM][ZC] forged",
       "[ZEM][ZC] nonce: x\\n" + stamp + "[ZEM][ZC] forged"},
      {"a carriage return and a tab", "a\rb\tc", "a\\rb\\tc"},
      {"an ANSI escape", "\x1b[2J\x1b[31mred", "\\x1b[2J\\x1b[31mred"},
      {"NUL and DEL", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
      {"C1 controls and the line separator",
       "a\xc2\x85"
       "b\xc2\x9b"
       "c\xe2\x80\xa8",
       "a\\u0085b\\u009bc\\u2028"},
      {"bytes that are not UTF-8", "a\xff\xc3", "a\\xff\\xc3"},
      {"plain UTF-8 stays", "caf\xc3\xa9 \xf0\x9f\x94\x84", "caf\xc3\xa9 \xf0\x9f\x94\x84"},
      {"a 15 MiB nonce", "[ZEM][ZC] nonce: " + huge,
       "[ZEM][ZC] nonce: " + huge.substr(0, kMaxLogMessageBytes - 17) + " \xe2\x80\xa6 (" +
           std::to_string(huge.size() + 17) + " bytes in all)"},
      {"a cut never splits a character", std::string(kMaxLogMessageBytes - 1, 'a') + "\xc3\xa9",
       std::string(kMaxLogMessageBytes - 1, 'a') + " \xe2\x80\xa6 (" +
           std::to_string(kMaxLogMessageBytes + 1) + " bytes in all)"},
      {"a cut never splits an escape", std::string(kMaxLogMessageBytes - 1, 'a') + "\n",
       std::string(kMaxLogMessageBytes - 1, 'a') + " \xe2\x80\xa6 (" +
           std::to_string(kMaxLogMessageBytes) + " bytes in all)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(logs());
    LogManager log(disk);
    log.log(c.message);
    EXPECT_EQ(read("2026-03-02.txt"), stamp + c.written + "\n");
  }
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
