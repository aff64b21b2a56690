#include <gtest/gtest.h>

#include "DeviceListing.h"
#include "EventsFixture.h"
#include "RunSummary.h"
#include "ScenarioLoader.h"

namespace zem::simulator {
namespace {

using namespace std::chrono_literals;
using Kind = TimelineEvent::Kind;

Scenario scenario(const std::string& expect) {
  return ScenarioLoader::parse(R"({"name": "s", "duration": "2h",
    "users": [{"name": "u", "apiKey": "k", "refreshToken": "t"}],
    "beacons": [{"name": "stage"}], "expect": )" +
                                   expect + "}",
                               "s");
}

// Two hours: inside the region for the first half hour and again for the last, with ranging
// windows of 10 s and one exchange each time.
test::Events day() {
  test::Events e;
  e.at(0).add(Kind::launch);
  e.at(0).add(Kind::presence, {}, "scanningInProgress");
  e.at(60'000).add(Kind::regionEntered, "BeaconRegion");
  e.at(60'000).add(Kind::presence, {}, "insideBeaconRange");
  e.at(60'000).add(Kind::rangingStarted).at(70'000).add(Kind::rangingStopped);
  e.exchange(61'000, "stage", "stage");
  e.at(1'860'000).add(Kind::regionExited, "BeaconRegion");
  e.at(1'860'000).add(Kind::presence, {}, "scanningInProgress");
  e.at(3'600'000).add(Kind::regionInside, "BeaconRegion");
  e.at(3'600'000).add(Kind::rangingStarted).at(3'610'000).add(Kind::rangingStopped);
  e.exchange(3'601'000, "stage", "stage", 403);
  e.at(5'400'000).add(Kind::finalRecords, {}, "evt-1,evt-2", 2);
  return e;
}

TEST(RunSummaryTest, CountsProofsRegionAndRadioBusyTimePerHourInside) {
  const auto s = RunSummary::build(scenario("{}"), day().events(), 1.5);
  EXPECT_EQ(s.validated, 1);
  EXPECT_EQ(s.rejected, 1);
  EXPECT_EQ(s.regionEntries, 2);
  EXPECT_EQ(s.regionExits, 1);
  // Inside 1:00 to 31:00 and from 1 h to the end (2 h): 90 minutes.
  EXPECT_EQ(s.inside.total(), 90min);
  // Each visit: a 10 s window; the exchange's scan (100 ms) and connection (140 ms) overlap it.
  EXPECT_EQ(s.radio.total(), 20s);
  EXPECT_EQ(s.ranging.total(), 20s);
  EXPECT_EQ(s.scans.total(), 200ms);
  EXPECT_EQ(s.connections.total(), 280ms);
  ASSERT_TRUE(s.radioPerHourInside());
  EXPECT_EQ(*s.radioPerHourInside(), Micros(20s) * 60 / 90);
  EXPECT_EQ(s.radioPerProof(), Micros(20s));
  EXPECT_EQ(s.finalPresence, "scanningInProgress");
  EXPECT_EQ(s.recordsStored, 2);
  EXPECT_EQ(s.recordIds, (std::vector<std::string>{"evt-1", "evt-2"}));
  EXPECT_EQ(s.requests.at("validate"), 2);
  EXPECT_EQ(s.requestFailures.at("validate"), 1);
  EXPECT_TRUE(s.expectations.back().passed);  // no secret found
}

TEST(RunSummaryTest, ExpectationsPassOrFailWithWhatWasSeen) {
  const auto s = RunSummary::build(
      scenario(R"({"proofsValidated": {"min": 2}, "proofsFailed": 1, "regionExits": {"max": 1},
                   "recordIds": ["evt-2", "evt-1"], "finalPresenceState": "insideBeaconRange"})"),
      day().events(), 1);
  ASSERT_EQ(s.expectations.size(), 6u);
  EXPECT_EQ(s.expectations[0].what, "proofsValidated");
  EXPECT_FALSE(s.expectations[0].passed);
  EXPECT_EQ(s.expectations[0].expected, "at least 2");
  EXPECT_EQ(s.expectations[0].actual, "1");
  EXPECT_TRUE(s.expectations[1].passed);  // one rejected
  EXPECT_TRUE(s.expectations[2].passed);
  EXPECT_TRUE(s.expectations[3].passed);  // ids in any order
  EXPECT_FALSE(s.expectations[4].passed);
  EXPECT_EQ(s.expectations[4].actual, "scanningInProgress");
  EXPECT_FALSE(s.passed());
}

TEST(RunSummaryTest, TheFinalStateIsTheLastLaunchsAndActivityAfterAStopIsFound) {
  test::Events e;
  e.at(0).add(Kind::launch).add(Kind::presence, {}, "insideBeaconRange");
  e.at(10).add(Kind::hostCall, "stopPresence").at(11).add(Kind::hostResult, "stopPresence", "done");
  e.at(20).add(Kind::scanStarted).at(30).add(Kind::scanStopped);
  e.at(40).add(Kind::hostCall, "startPresence").at(50).add(Kind::rangingStarted);
  e.at(60).add(Kind::launchEnded).at(60).add(Kind::launch, {}, "relaunch", 1);
  auto s = RunSummary::build(scenario(R"({"quietAfterStop": true})"), e.events(), 1);
  EXPECT_EQ(s.finalPresence, "unknown");  // the relaunched application heard no state yet
  ASSERT_EQ(s.activityAfterStop.size(), 1u);
  EXPECT_EQ(s.activityAfterStop[0], "00:00:00.020 GATT scan started");
  EXPECT_FALSE(s.expectations.back().passed);
  // Ranging from 50 ms stops with the process at 60 ms.
  EXPECT_EQ(s.ranging.total(), 10ms);
}

// Two beacons with their own devices; the phone is near "door" for the first hour and near
// "stage" for the second. `expect` is the scenario's expectations.
Scenario venue(const std::string& expect) {
  return ScenarioLoader::parse(R"({"name": "s", "duration": "2h",
    "users": [{"name": "u", "apiKey": "k", "refreshToken": "t"}],
    "beacons": [{"name": "door", "minor": 1, "inRange": true}, {"name": "stage", "minor": 2}],
    "events": [{"at": "1h", "do": "leave", "beacons": ["door"]},
               {"at": "1h", "do": "enter", "beacons": ["stage"]}],
    "expect": )" + expect + "}",
                               "s");
}

// Proofs signed by the wrong device are refused; a proof for a beacon left long before counts as
// out of range, accepted or not.
test::Events walk(const Scenario& venue) {
  const auto key = [&](std::size_t b) {
    return DeviceListing::publicKeyBase58(venue.beacons[b].keySeed);
  };
  test::Events e;
  e.exchange(60'000, "door", "door", 200, key(0));       // in range, accepted
  e.exchange(120'000, "door", "stage", 403, key(1));     // the wrong device: refused
  e.exchange(4'000'000, "door", "door", 200, key(0));    // left an hour before, yet accepted
  e.exchange(4'100'000, "stage", "stage", 200, key(1));  // in range
  e.exchange(4'200'000, "door", "stage", 403, key(1));   // out of range and refused
  return e;
}

TEST(RunSummaryTest, RefusedProofsAndProofsOutOfRangeAreCountedAndExpected) {
  const auto v = venue(R"({"refusedProofs": 0, "proofsOutOfRange": {"max": 1},
                           "gattScanTime": {"max": "150ms", "from": "1h"}})");
  const auto s = RunSummary::build(v, walk(v).events(), 1);
  EXPECT_EQ(s.validated, 3);
  EXPECT_EQ(s.refused, 2);
  EXPECT_EQ(s.outOfRange, 2);
  EXPECT_EQ(s.outOfRangeAccepted, 1);
  EXPECT_EQ(s.attempts[1].keyHolders, std::vector<std::string>{"stage"});
  EXPECT_EQ(s.attempts[1].signer, "stage");

  ASSERT_EQ(s.expectations.size(), 4u);
  EXPECT_EQ(s.expectations[0].what, "refusedProofs");
  EXPECT_EQ(s.expectations[0].actual, "2");
  EXPECT_FALSE(s.expectations[0].passed);
  EXPECT_EQ(s.expectations[1].what, "proofsOutOfRange");
  EXPECT_FALSE(s.expectations[1].passed);
  // Three scans of 100 ms each in the second hour.
  EXPECT_EQ(s.expectations[2].what, "gattScanTime");
  EXPECT_EQ(s.expectations[2].actual, formatSpan(300ms));
  EXPECT_FALSE(s.expectations[2].passed);
}

TEST(RunSummaryTest, EachBeaconsValidatedProofsAreCountedAndExpected) {
  struct Case {
    std::string range;
    bool passed;
    std::string actual;
  };
  const Case cases[] = {{R"({"min": 1})", true, "from 1 (stage) to 2 (door)"},
                        {R"({"min": 2})", false, "1 for stage"},
                        {R"({"max": 1})", false, "2 for door"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    const auto v = venue(R"({"noSecretInOutput": false, "proofsPerBeacon": )" + c.range + "}");
    const auto s = RunSummary::build(v, walk(v).events(), 1);
    EXPECT_EQ(s.validatedByBeacon, (std::map<std::string, int>{{"door", 2}, {"stage", 1}}));
    ASSERT_EQ(s.expectations.size(), 1u);
    EXPECT_EQ(s.expectations[0].passed, c.passed);
    EXPECT_EQ(s.expectations[0].actual, c.actual);
  }
}

TEST(RunSummaryTest, LogBytesArePerValidatedProof) {
  auto s = RunSummary::build(scenario("{}"), day().events(), 1);
  EXPECT_FALSE(s.logBytesPerProof()) << "no log measured";
  s.logBytes = 4000;
  EXPECT_EQ(s.logBytesPerProof(), 4000u);
  s.validated = 0;
  EXPECT_FALSE(s.logBytesPerProof());
}

TEST(RunSummaryTest, AHostCallsExpectationIsListedWithItsPlace) {
  test::Events e;
  TimelineEvent result;
  result.kind = Kind::hostResult;
  result.name = "startPresence";
  result.text = "error(\"Scanner stopped\")";
  result.detail = "success";
  result.ref = "events[2]";
  result.ok = false;
  auto events = e.events();
  events.push_back(result);
  const auto s = RunSummary::build(scenario("{\"noSecretInOutput\": false}"), events, 1);
  ASSERT_EQ(s.expectations.size(), 1u);
  EXPECT_EQ(s.expectations[0].what, "events[2] startPresence");
  EXPECT_FALSE(s.passed());
}

}  // namespace
}  // namespace zem::simulator
