/*
 * Checks that RunDirectory::prepare clears only a directory it made itself. The first prepare
 * writes a marker file; a later prepare on the same root removes earlier contents such as the logs
 * directory and keeps the marker. A non-empty directory without the marker makes prepare throw and
 * keeps its files, while an empty directory is accepted.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "RunDirectory.h"
#include "support/TempDir.h"

namespace zem::simulator {
namespace {

TEST(RunDirectoryTest, EmptiesOnlyADirectoryAnEarlierRunMade) {
  test::TempDir temp;
  RunDirectory run(temp.path() / "runs" / "default");
  run.prepare();
  EXPECT_TRUE(std::filesystem::exists(run.root() / RunDirectory::kMarker));
  std::filesystem::create_directories(run.logs());
  std::ofstream(run.logs() / "old.txt") << "old";
  // The second prepare finds its own marker, so it must remove the logs directory left by the
  // earlier run.
  run.prepare();
  EXPECT_FALSE(std::filesystem::exists(run.logs()));
  EXPECT_TRUE(std::filesystem::exists(run.root() / RunDirectory::kMarker));

  // A directory with someone else's files is left alone.
  const auto foreign = temp.path() / "home";
  std::filesystem::create_directories(foreign);
  std::ofstream(foreign / "thesis.tex") << "years of work";
  // This directory has files but no marker, so prepare must throw before deleting anything.
  EXPECT_THROW(RunDirectory(foreign).prepare(), std::runtime_error);
  EXPECT_TRUE(std::filesystem::exists(foreign / "thesis.tex"));
  // An empty one is fine.
  std::filesystem::create_directories(temp.path() / "empty");
  EXPECT_NO_THROW(RunDirectory(temp.path() / "empty").prepare());
}

}  // namespace
}  // namespace zem::simulator
