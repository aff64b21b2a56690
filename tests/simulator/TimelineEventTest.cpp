/*
 * Checks that TimelineEvent's JSON line form brings back every field for every kind, leaves out
 * fields at their defaults, and makes fromJsonLine refuse malformed or mistyped lines.
 */
#include <gtest/gtest.h>

#include "TimelineEvent.h"

namespace zem::simulator {
namespace {

TEST(TimelineEventTest, EveryKindSurvivesTheEventFile) {
  // Walks the Kind values from 0 up to finalRecords, so any kind placed after finalRecords would
  // go untested.
  for (int k = 0; k <= static_cast<int>(TimelineEvent::Kind::finalRecords); ++k) {
    TimelineEvent e;
    e.at = Micros(86'400'000'123);
    e.kind = static_cast<TimelineEvent::Kind>(k);
    // The quote, newline and non-ASCII character must be escaped so that the event stays on one
    // line, as checked below.
    e.name = "na\"me";
    e.text = "line\nwith \u00e9";
    e.detail = "d";
    e.ref = "events[3]";
    e.number = -7;
    e.ok = false;
    const std::string line = e.toJsonLine();
    EXPECT_EQ(line.find('\n'), std::string::npos);
    auto back = TimelineEvent::fromJsonLine(line);
    ASSERT_TRUE(back) << line;
    EXPECT_EQ(back->at, e.at);
    EXPECT_EQ(back->kind, e.kind);
    EXPECT_EQ(back->name, e.name);
    EXPECT_EQ(back->text, e.text);
    EXPECT_EQ(back->detail, e.detail);
    EXPECT_EQ(back->ref, e.ref);
    EXPECT_EQ(back->number, -7);
    EXPECT_FALSE(back->ok);
  }
}

TEST(TimelineEventTest, DefaultsAreLeftOutAndBrokenLinesRefused) {
  TimelineEvent e;
  e.kind = TimelineEvent::Kind::rangingStarted;
  EXPECT_EQ(e.toJsonLine(), R"({"t":0,"k":"rangingStarted"})");
  // Each line is empty, not a whole object, lacks the kind, names an unknown kind, or gives a
  // field the wrong JSON type.
  for (const char* bad : {"", "{", "[]", R"({"t":1})", R"({"t":"1","k":"world"})",
                          R"({"t":1,"k":"dance"})", R"({"t":1,"k":"world","n":"2"})",
                          R"({"t":1,"k":"world","ok":1})", R"({"t":1,"k":"world","text":3})"}) {
    EXPECT_FALSE(TimelineEvent::fromJsonLine(bad)) << bad;
  }
}

}  // namespace
}  // namespace zem::simulator
