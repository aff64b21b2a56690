/*
 * Checks how ScenarioLoader turns scenario JSON into a Scenario. It covers defaults for omitted
 * beacon fields and key seeds read from hex or derived. It also covers events stably ordered by
 * time that keep their place in the file, expectations parsed into ranges, numbered beacons from a
 * count, and the run split into launches at each relaunch. A table of broken files checks that
 * each ScenarioError's path names the offending place and its rule text holds a given phrase.
 * Comment fields and unreadable files are checked separately.
 */
#include <gtest/gtest.h>

#include "KeySeeds.h"
#include "ScenarioError.h"
#include "ScenarioLoader.h"

namespace zem::simulator {
namespace {

using namespace std::chrono_literals;

// A valid scenario; cases below change one part of it.
constexpr const char* kValid = R"({
  "name": "story",
  "duration": "1h",
  "users": [{"name": "alice", "apiKey": "k", "refreshToken": "t"},
            {"name": "bob", "apiKey": "k2", "refreshToken": "t2"}],
  "beacons": [{"name": "stage", "major": 1, "minor": 1},
              {"name": "door", "minor": 2, "keySeed": "0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20",
               "latencies": {"connection": "80ms", "advertisingJitter": "1s"},
               "faults": {"neverNotifies": true}, "serviceOnSeparatePeripheral": true,
               "dropouts": {"every": "2m", "length": "10s"}}],
  "events": [
    {"at": "10m", "do": "leave", "beacons": "all"},
    {"at": "0s", "do": "initSession", "user": "bob", "expect": true},
    {"at": "5m", "do": "enter", "beacons": ["stage"]},
    {"at": "0s", "do": "startPresence", "expect": "error:Scanner stopped"},
    {"at": "30m", "do": "relaunch", "bootstrapOnLaunch": false},
    {"at": "40m", "do": "locationAnswer", "answer": null}
  ],
  "expect": {"proofsValidated": {"min": 1}, "regionExits": 0, "finalPresenceState": "scanningNotStarted",
             "refusedProofs": 0, "proofsOutOfRange": {"max": 2},
             "gattScanTime": {"max": "2m", "from": "10m", "to": "40m"}}
})";

// The second argument is the name a scenario gets when its JSON has none, as the count test
// checks.
Scenario parse(const std::string& json) {
  return ScenarioLoader::parse(json, "fallback");
}

TEST(ScenarioLoaderTest, ReadsAValidScenarioWithDefaultsAndEventsInTimeOrder) {
  const Scenario s = parse(kValid);
  EXPECT_EQ(s.name, "story");
  EXPECT_EQ(s.duration, 1h);
  ASSERT_EQ(s.beacons.size(), 2u);
  EXPECT_EQ(s.beacons[0].uuid, "2C1CB000-FD03-4B10-A8F9-325096B39F47");
  // "stage" omits latencies, so it gets the 30 ms connection and 100 ms jitter defaults; "door"
  // replaces both with its own 80 ms and 1 s.
  EXPECT_EQ(s.beacons[0].latencies.connection, 30ms);
  EXPECT_EQ(s.beacons[1].latencies.connection, 80ms);
  EXPECT_EQ(s.beacons[0].latencies.advertisingJitter, 100ms);
  EXPECT_EQ(s.beacons[1].latencies.advertisingJitter, 1s);
  EXPECT_FALSE(s.beacons[0].serviceOnSeparatePeripheral);
  EXPECT_TRUE(s.beacons[1].serviceOnSeparatePeripheral);
  EXPECT_TRUE(s.beacons[1].faults.neverNotifies);
  // The 64-digit hex seed becomes 32 bytes in order: its first pair gives byte 0 and its last pair
  // gives byte 31.
  EXPECT_EQ(s.beacons[1].keySeed[0], 0x01);
  EXPECT_EQ(s.beacons[1].keySeed[31], 0x20);
  // A beacon without "keySeed" gets the seed that deriveKeySeed makes, so the same scenario always
  // yields the same keys.
  EXPECT_EQ(s.beacons[0].keySeed, deriveKeySeed(1, "stage"));
  EXPECT_EQ(s.beacons[0].events, std::vector<std::string>{"evt-harbour-2027"});

  // Equal times keep the file's order.
  std::vector<std::string> order;
  for (const auto& e : s.events)
    order.push_back(e.name);
  // File order is leave(10m), initSession(0s), enter(5m), startPresence(0s), relaunch(30m),
  // locationAnswer(40m). Sorting by time while keeping ties in file order puts initSession before
  // startPresence at 0 s.
  EXPECT_EQ(order, (std::vector<std::string>{"initSession", "startPresence", "enter", "leave",
                                             "relaunch", "locationAnswer"}));
  // "bob" resolves to user index 1, and the path keeps the event's position in the file, not in
  // the sorted list.
  EXPECT_EQ(std::get<InitSession>(s.events[0].action).user, 1u);
  EXPECT_EQ(s.events[0].path, "events[1]");
  const auto& start = std::get<StartPresence>(s.events[1].action);
  ASSERT_TRUE(start.expect);
  EXPECT_EQ(start.expect->kind, StartExpectation::Kind::error);
  EXPECT_EQ(start.expect->detail, "Scanner stopped");
  // "all" expands to every beacon index in declaration order.
  EXPECT_EQ(std::get<Move>(s.events[3].action).beacons, (std::vector<std::size_t>{0, 1}));
  // A JSON null answer becomes an empty optional.
  EXPECT_FALSE(std::get<SetLocationAnswer>(s.events[5].action).answer);

  ASSERT_TRUE(s.expect.proofsValidated);
  EXPECT_TRUE(s.expect.proofsValidated->contains(1));
  EXPECT_FALSE(s.expect.proofsValidated->contains(0));
  // A bare number such as 0 means exactly that count, so 1 falls outside the range.
  EXPECT_TRUE(s.expect.regionExits->contains(0));
  EXPECT_FALSE(s.expect.regionExits->contains(1));
  EXPECT_EQ(s.expect.finalPresenceState, ZemPresenceState::scanningNotStarted);
  EXPECT_TRUE(s.expect.noSecretInOutput);
  EXPECT_TRUE(s.expect.refusedProofs->contains(0));
  EXPECT_FALSE(s.expect.refusedProofs->contains(1));
  EXPECT_TRUE(s.expect.proofsOutOfRange->contains(2));
  ASSERT_TRUE(s.expect.gattScanTime);
  EXPECT_EQ(s.expect.gattScanTime->max, 2min);
  EXPECT_EQ(s.expect.gattScanTime->from, 10min);
  EXPECT_EQ(s.expect.gattScanTime->to, 40min);
  // One microsecond over the 2 min maximum already fails the range.
  EXPECT_FALSE(s.expect.gattScanTime->contains(2min + 1us));
}

// The relaunch at 30 min, event 4 once sorted, closes the first launch. The ranges show event 4
// itself in neither launch: the first spans events 0 to 3 and the second starts at 5, with 6 being
// the event count. Only the relaunched launch carries the event's bootstrapOnLaunch false; the
// first launch defaults to true.
TEST(ScenarioLoaderTest, SplitsTheRunIntoLaunchesAtEachRelaunch) {
  const Scenario s = parse(kValid);
  const auto launches = s.launches();
  ASSERT_EQ(launches.size(), 2u);
  EXPECT_EQ(launches[0].start, 0us);
  EXPECT_EQ(launches[0].end, 30min);
  EXPECT_EQ(launches[0].firstEvent, 0u);
  EXPECT_EQ(launches[0].endEvent, 4u);
  EXPECT_TRUE(launches[0].bootstrapOnLaunch);
  EXPECT_EQ(launches[1].start, 30min);
  EXPECT_EQ(launches[1].end, 1h);
  EXPECT_EQ(launches[1].firstEvent, 5u);
  EXPECT_EQ(launches[1].endEvent, 6u);
  EXPECT_FALSE(launches[1].bootstrapOnLaunch);
}

// A count of 3 with minor 7 yields three beacons with minors 7, 8 and 9, the third named "hall3".
// Each gets its own seed, and a plain number is accepted as the duration.
TEST(ScenarioLoaderTest, CountMakesNumberedBeaconsWithRisingMinors) {
  const Scenario s =
      parse(R"({"duration": 60, "users": [{"name": "u", "apiKey": "k", "refreshToken": "t"}],
    "beacons": [{"name": "hall", "minor": 7, "count": 3}]})");
  ASSERT_EQ(s.beacons.size(), 3u);
  EXPECT_EQ(s.beacons[2].name, "hall3");
  EXPECT_EQ(s.beacons[2].minor, 9);
  EXPECT_NE(s.beacons[0].keySeed, s.beacons[1].keySeed);
  EXPECT_EQ(s.name, "fallback");
}

// Each bad file names the place and the rule.
TEST(ScenarioLoaderTest, BadFilesNameThePlaceAndTheRule) {
  struct Case {
    std::string json;
    std::string path;
    // The expected path must match exactly, but the rule only has to contain this text.
    std::string rule;  // a part of the rule's text
  };
  const std::string users = R"("users": [{"name": "u", "apiKey": "k", "refreshToken": "t"}])";
  const std::string beacon = R"("beacons": [{"name": "stage"}])";
  // Builds a valid base file and appends `rest`, which must begin with its own comma, so each case
  // breaks one field only.
  auto with = [&](const std::string& rest) {
    return "{\"duration\": \"1h\", " + users + ", " + beacon + rest + "}";
  };
  // Syntax errors are placed by line and column, and other errors by dotted paths with indexes.
  // The two nameless-identity beacons "a" and "b" share default identity fields, which is why the
  // second is rejected.
  const Case cases[] = {
      {"{\"duration\": \"1h\",\n \"users\": [}", "line 2, column 12", "not valid JSON"},
      {"[]", "(top level)", "must be an object"},
      {"{" + users + "}", "duration", "is required"},
      {"{\"duration\": \"soon\", " + users + "}", "duration", "must be a duration"},
      {"{\"duration\": \"0s\", " + users + "}", "duration", "longer than 0"},
      {"{\"duration\": \"1h\"}", "users", "at least one user"},
      {with(", \"durration\": 5"), "durration", "not a known field here (known: name,"},
      {with(", \"events\": [{\"at\": \"2h\", \"do\": \"logout\"}]"), "events[0].at",
       "after the scenario's end"},
      {with(", \"events\": [{\"at\": \"1m\", \"do\": \"dance\"}]"), "events[0].do",
       "must be one of: initSession"},
      {with(", \"events\": [{\"at\": \"1m\", \"do\": \"enter\", \"beacons\": [\"door\"]}]"),
       "events[0].beacons[0]", "names no beacon"},
      {with(", \"events\": [{\"at\": \"1m\", \"do\": \"enter\"}]"), "events[0].beacons",
       "is required"},
      {with(", \"events\": [{\"at\": \"1m\", \"do\": \"initSession\", \"user\": \"eve\"}]"),
       "events[0].user", "names no user"},
      {with(", \"events\": [{\"at\": \"1m\", \"do\": \"startPresence\", \"expect\": \"fine\"}]"),
       "events[0].expect", "must be \"success\""},
      {with(", \"events\": [{\"at\": \"0s\", \"do\": \"relaunch\"}]"), "events[0].at",
       "later than 0"},
      {with(", \"events\": [{\"at\": \"1m\", \"do\": \"network\", \"up\": \"yes\"}]"),
       "events[0].up", "true or false"},
      {with(", \"events\": [{\"at\": \"1m\", \"do\": \"locationAuthorization\", \"status\": "
            "\"maybe\"}]"),
       "events[0].status", "authorizedAlways"},
      {with(", \"expect\": {\"proofsValidated\": {\"min\": 3, \"max\": 1}}"),
       "expect.proofsValidated", "\"min\" above \"max\""},
      {with(", \"expect\": {\"recordsStored\": -1}"), "expect.recordsStored", "a count"},
      {with(", \"expect\": {\"refusedProofs\": \"none\"}"), "expect.refusedProofs", "a count"},
      {with(", \"expect\": {\"proofsOutOfRange\": {\"most\": 0}}"), "expect.proofsOutOfRange.most",
       "not a known field"},
      {with(", \"expect\": {\"gattScanTime\": \"5m\"}"), "expect.gattScanTime",
       "must be {\"min\": span"},
      {with(", \"expect\": {\"gattScanTime\": {\"from\": \"5m\"}}"), "expect.gattScanTime",
       "\"min\", \"max\" or both"},
      {with(", \"expect\": {\"gattScanTime\": {\"max\": \"soon\"}}"), "expect.gattScanTime.max",
       "must be a duration"},
      {with(", \"expect\": {\"gattScanTime\": {\"max\": \"1m\", \"from\": \"20m\", "
            "\"to\": \"10m\"}}"),
       "expect.gattScanTime.to", "after \"from\""},
      {with(", \"expect\": {\"gattScanTime\": {\"max\": \"1m\", \"to\": \"2h\"}}"),
       "expect.gattScanTime", "within the scenario's duration"},
      {"{\"duration\": \"1h\", " + users +
           ", \"beacons\": [{\"name\": \"a\", \"serviceOnSeparatePeripheral\": 1}]}",
       "beacons[0].serviceOnSeparatePeripheral", "true or false"},
      {"{\"duration\": \"1h\", " + users +
           ", \"beacons\": [{\"name\": \"a\", \"latencies\": {\"advertisingJitter\": "
           "true}}]}",
       "beacons[0].latencies.advertisingJitter", "must be a duration"},
      {with(", \"phone\": {\"network\": 1}"), "phone.network", "true or false"},
      {"{\"duration\": \"1h\", " + users + ", \"beacons\": [{\"name\": \"a\", \"major\": 70000}]}",
       "beacons[0].major", "from 0 to 65535"},
      {"{\"duration\": \"1h\", " + users +
           ", \"beacons\": [{\"name\": \"a\", \"uuid\": \"nope\"}]}",
       "beacons[0].uuid", "must be a UUID"},
      {"{\"duration\": \"1h\", " + users +
           ", \"beacons\": [{\"name\": \"a\", \"keySeed\": \"12\"}]}",
       "beacons[0].keySeed", "64 hexadecimal digits"},
      {"{\"duration\": \"1h\", " + users +
           ", \"beacons\": [{\"name\": \"a\"}, {\"name\": \"a\", \"minor\": 2}]}",
       "beacons[1].name", "repeats the beacon name"},
      {"{\"duration\": \"1h\", " + users + ", \"beacons\": [{\"name\": \"a\"}, {\"name\": \"b\"}]}",
       "beacons[1]", "has the identity of beacon \"a\""},
      {"{\"duration\": \"1h\", " + users +
           ", \"beacons\": [{\"name\": \"a\", \"dropouts\": {\"every\": \"10s\", \"length\": "
           "\"10s\"}}]}",
       "beacons[0].dropouts.length", "shorter than \"every\""},
      {"{\"duration\": \"1h\", " + users +
           ", \"beacons\": [{\"name\": \"a\", \"faults\": {\"silent\": true}}]}",
       "beacons[0].faults.silent", "not a known field"},
      {"{\"name\": \"../x\", \"duration\": \"1h\", " + users + "}", "name", "letters, digits"},
      {"{\"start\": \"2026-02-30T08:00:00Z\", \"duration\": \"1h\", " + users + "}", "start",
       "not a valid date"},
      {"{\"utcOffset\": \"1:00\", \"duration\": \"1h\", " + users + "}", "utcOffset",
       "offset from UTC"},
  };
  // Each case must throw ScenarioError. An accepted file is recorded as a failure and the loop
  // goes on to the next case.
  for (const auto& c : cases) {
    try {
      parse(c.json);
      ADD_FAILURE() << "accepted: " << c.json;
    } catch (const ScenarioError& e) {
      EXPECT_EQ(e.path(), c.path) << c.json;
      EXPECT_NE(e.rule().find(c.rule), std::string::npos) << e.what();
    }
  }
}

// "comment" is accepted in any object, including inside a user, but only when its value is a
// string.
TEST(ScenarioLoaderTest, ACommentIsAllowedAnywhereButOnlyAsText) {
  EXPECT_NO_THROW(parse(R"({"comment": "x", "duration": 1,
    "users": [{"comment": "y", "name": "u", "apiKey": "k", "refreshToken": "t"}]})"));
  EXPECT_THROW(parse(R"({"comment": 5, "duration": 1,
    "users": [{"name": "u", "apiKey": "k", "refreshToken": "t"}]})"),
               ScenarioError);
}

// A file that cannot be read is reported with its own file path as the path and exactly "cannot be
// read" as the rule.
TEST(ScenarioLoaderTest, AFileThatCannotBeReadIsNamed) {
  try {
    ScenarioLoader::load("/nonexistent/scenario.json");
    FAIL();
  } catch (const ScenarioError& e) {
    EXPECT_EQ(e.path(), "/nonexistent/scenario.json");
    EXPECT_EQ(e.rule(), "cannot be read");
  }
}

}  // namespace
}  // namespace zem::simulator
