/*
 * Checks that parseDuration turns text into an optional Micros, accepting units, fractions,
 * combinations and bare seconds while rejecting malformed text. It also checks that formatClock
 * prints hours that go past a day, and that formatSpan picks readable units.
 */
#include <gtest/gtest.h>

#include "Duration.h"

namespace zem::simulator {
namespace {

using namespace std::chrono_literals;

TEST(DurationTest, ParsesUnitsAndCombinationsAndRejectsTheRest) {
  struct Case {
    const char* text;
    std::optional<Micros> expected;
  };
  // A bare number counts as seconds; empty text, a lone unit, a sign, spaces, an unknown unit, a
  // trailing number and a doubled point all give nullopt.
  const Case cases[] = {
      {"250ms", 250ms},
      {"10s", 10s},
      {"5m", 5min},
      {"1h30m", 90min},
      {"1m30s", 90s},
      {"1.5s", 1500ms},
      {"2d", 48h},
      {"90", 90s},
      {"0.25", 250ms},
      {"10us", 10us},
      {"1h0m5s250ms", 1h + 5s + 250ms},
      {"", std::nullopt},
      {"s", std::nullopt},
      {"-5s", std::nullopt},
      {"5 s", std::nullopt},
      {"5x", std::nullopt},
      {"5s3", std::nullopt},
      {"1..5s", std::nullopt},
  };
  for (const auto& c : cases) {
    // The text labels whichever case fails.
    EXPECT_EQ(parseDuration(c.text), c.expected) << c.text;
  }
}

TEST(DurationTest, FormatsClockTimesPastOneDayAndSpansForPeople) {
  EXPECT_EQ(formatClock(0us), "00:00:00.000");
  // Time below a millisecond is dropped, not rounded, so 456 ms plus 999 µs shows .456.
  EXPECT_EQ(formatClock(1h + 2min + 3s + 456ms + 999us), "01:02:03.456");
  // Hours do not wrap at 24.
  EXPECT_EQ(formatClock(25h), "25:00:00.000");
  EXPECT_EQ(formatSpan(412ms), "412 ms");
  // Below a millisecond one decimal is kept, and above an hour the seconds are dropped while
  // minutes keep two digits.
  EXPECT_EQ(formatSpan(420us), "0.4 ms");
  EXPECT_EQ(formatSpan(3400ms), "3.4 s");
  EXPECT_EQ(formatSpan(5min + 10s), "5 min 10 s");
  EXPECT_EQ(formatSpan(2h + 3min + 20s), "2 h 03 min");
}

}  // namespace
}  // namespace zem::simulator
