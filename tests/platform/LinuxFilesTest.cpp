#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "platform/linux/LinuxFiles.h"
#include "support/TempDir.h"

namespace zem {
namespace {

namespace fs = std::filesystem;

// Returns `text` with every character a regular expression treats specially escaped.
std::string escaped(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

// Where the traced case below writes; set by the test that traces it.
constexpr const char* kTracedDirectory = "ZEM_TRACED_DIRECTORY";

// Run only under the trace of the next test: one atomic write into the directory it is given.
TEST(LinuxFilesTest, DISABLED_OneAtomicWrite) {
  const char* directory = std::getenv(kTracedDirectory);
  ASSERT_TRUE(directory);
  platform::LinuxFiles files(directory);
  EXPECT_TRUE(
      files.writeFileAtomically(fs::path(directory) / "settings.json", "{}", fs::perms(0600)));
}

// A power loss after an atomic write must not bring the old file back: the directory that holds
// the renamed file is flushed after the rename. Only the system calls can tell, so this program
// runs the write above again under strace.
TEST(LinuxFilesTest, AnAtomicWriteFlushesItsDirectoryAfterTheRename) {
  if (std::system("strace -V > /dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  test::TempDir dir;
  const fs::path trace = dir.path() / "trace";
  const fs::path self = fs::read_symlink("/proc/self/exe");
  // LeakSanitizer cannot run under a tracer; the traced write needs no leak check.
  const std::string command = std::string(kTracedDirectory) + "=" + dir.path().string() +
                              " ASAN_OPTIONS=detect_leaks=0 strace -f -qq -e "
                              "trace=rename,renameat,renameat2,openat,fsync -o " +
                              trace.string() + " " + self.string() +
                              " --gtest_filter=LinuxFilesTest.DISABLED_OneAtomicWrite"
                              " --gtest_also_run_disabled_tests > /dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(trace);
  std::stringstream text;
  text << in.rdbuf();
  const std::string calls = text.str();

  const std::string file = (dir.path() / "settings.json").string();
  const auto renamed = calls.find("\"" + file + "\") = 0");
  ASSERT_NE(renamed, std::string::npos) << calls;
  std::smatch opened;
  const std::string afterRename = calls.substr(renamed);
  const std::regex openDirectory("openat\\(AT_FDCWD, \"" + escaped(dir.path().string()) +
                                 "\", [^)]*O_DIRECTORY[^)]*\\) = ([0-9]+)");
  ASSERT_TRUE(std::regex_search(afterRename, opened, openDirectory)) << calls;
  const std::regex flushDirectory("fsync\\(" + opened[1].str() + "\\) *= 0");
  EXPECT_TRUE(std::regex_search(afterRename.substr(static_cast<std::size_t>(opened.position(0))),
                                flushDirectory))
      << calls;
}

}  // namespace
}  // namespace zem
