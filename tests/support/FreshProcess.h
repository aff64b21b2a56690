#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

namespace zem::test {

// Runs `body` in a child process of its own and expects it to end without a failure: for cases
// that install process-wide objects (a runtime, a platform) or need the SDK's own threads.
inline void inFreshProcess(void (*body)()) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        body();
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace zem::test
