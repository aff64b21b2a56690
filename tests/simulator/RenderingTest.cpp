/*
 * Checks that three renderings of one run agree with the same events and summary: the text
 * timeline, the summary table with its JSON form, and the SVG picture. The fixture builds a
 * scenario with one beacon whose name holds XML-special characters. It then records a launch, a
 * ranging window with two reports, one proof exchange, a notification and a failed request. It
 * builds the RunSummary once, so every fixture test reads the same attempts. A separate
 * table-driven test feeds hand-built ProofAttempt values to TimelinePrinter::describe to check
 * each wording of a proof's line.
 */
#include <gtest/gtest.h>

#include "DeviceListing.h"
#include "EventsFixture.h"
#include "RunSummary.h"
#include "ScenarioLoader.h"
#include "SummaryJson.h"
#include "SummaryTable.h"
#include "SvgTimeline.h"
#include "TimelinePrinter.h"

#include <boost/json/parse.hpp>

namespace zem::simulator {
namespace {

using Kind = TimelineEvent::Kind;

// Each search resumes one character after the previous match, so overlapping matches count too;
// for example, "aa" in "aaa" gives 2.
std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

class RenderingTest : public ::testing::Test {
 protected:
  // The name "a<&>b" makes escaping visible in every output. The expectation of 2 validated proofs
  // is one more than the single exchange below can yield, so the summary's result must be FAIL.
  RenderingTest()
      : scenario(ScenarioLoader::parse(R"({"name": "r", "duration": "10m",
          "users": [{"name": "u", "apiKey": "k", "refreshToken": "t"}],
          "beacons": [{"name": "a<&>b", "inRange": true}],
          "expect": {"proofsValidated": 2}})",
                                       "r")) {
    // Event times are in milliseconds; ranging starts at 5 ms and stops at 10'005 ms, a 10 s
    // window that the JSON reports as 10'000 ms.
    events.at(0).add(Kind::launch).add(Kind::hostCall, "startPresence");
    events.at(5).add(Kind::presence, {}, "scanningInProgress");
    events.at(5).add(Kind::rangingStarted);
    // Two reports fall inside the window: one that hears the beacon and one empty, giving "2
    // report(s), heard a<&>b".
    events.at(1005).add(Kind::rangingReport, {}, "a<&>b", 1);
    events.at(2005).add(Kind::rangingReport, {}, "", 0);
    // The exchange starts at 1.1 s with status 200 and the beacon's own public key. Its proof line
    // therefore reads "validated in 400 ms" at 1.5 s and is signed with a<&>b's key.
    events.exchange(1100, "a<&>b", "a<&>b", 200,
                    DeviceListing::publicKeyBase58(scenario.beacons[0].keySeed));
    events.at(10'005).add(Kind::rangingStopped);
    events.at(20'000).add(Kind::notificationShown, "beacon.proximity", "\"Near\" - \"a beacon\"");
    events.at(30'000).add(Kind::requestAnswered, "nonce", "connection refused", 0);
    summary = RunSummary::build(scenario, events.events(), 0.25);
  }

  Scenario scenario;
  test::Events events;
  RunSummary summary;
};

TEST_F(RenderingTest, TheTimelineSumsUpEachRangingWindowAndPlacesProofsInTime) {
  const std::string text = TimelinePrinter::render(events.events(), summary.attempts, {});
  EXPECT_NE(text.find("00:00:10.005  ranging  window 00:00:00.005 to 00:00:10.005 (10.0 s): 2 "
                      "report(s), heard a<&>b\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("00:00:01.500  proof    a<&>b validated in 400 ms, in range (signed with "
                      "a<&>b's key, by a<&>b's device, radio 240 ms) -> evt-1\n"),
            std::string::npos)
      << text;
  // A window's summing-up line is printed at the window's end (10.005 s), so a proof made at 1.5 s
  // inside it comes earlier in the text.
  EXPECT_LT(text.find("validated in"), text.find("window 00:00:00.005"));
  EXPECT_NE(text.find("error    nonce request failed: connection refused"), std::string::npos);
  // Scans and connections only when asked for.
  EXPECT_EQ(text.find("GATT scan started"), std::string::npos);
  // Passing {true} as the options turns on verbose output, which adds the GATT scan and connection
  // lines that the default leaves out.
  const std::string verbose = TimelinePrinter::render(events.events(), summary.attempts, {true});
  EXPECT_NE(verbose.find("00:00:01.100  ble      GATT scan started"), std::string::npos);
}

// A proof's line tells its beacon and outcome, whether the phone was in range, whose key signed
// it and which device the phone connected to.
TEST(ProofLineTest, TellsTheTruthAboutEachProof) {
  struct Case {
    ProofAttempt::Outcome outcome;
    int status;
    std::optional<bool> inRange;
    std::vector<std::string> holders;
    bool sent;
    std::string expected;
  };
  using O = ProofAttempt::Outcome;
  // The cases cover validated, rejected and failed outcomes, 403 ("REFUSED") against 503
  // ("REJECTED"), and in or out of range. They also cover two, four and zero key holders; two
  // holders are listed as "bar, door" and four are counted instead of named. The last case is a
  // failed attempt never sent, which names the connected device instead of a signer.
  const Case cases[] = {
      {O::validated,
       200,
       true,
       {"door"},
       true,
       "door validated in 400 ms, in range (signed with door's key, by stage's device"},
      {O::rejected,
       403,
       false,
       {"stage"},
       true,
       "door REFUSED after 400 ms: HTTP 403, OUT OF RANGE (signed with stage's key, by stage's"},
      {O::rejected, 503, true, {"door"}, true, "door REJECTED after 400 ms: HTTP 503, in range"},
      {O::validated,
       200,
       true,
       {"door", "bar"},
       true,
       "(signed with the key that bar, door share,"},
      {O::validated,
       200,
       false,
       {"a", "b", "c", "d"},
       true,
       "OUT OF RANGE (signed with the key 4 devices share, by stage's device"},
      {O::validated, 200, true, {}, true, "(signed with a key no device of the scenario holds,"},
      {O::failed,
       0,
       std::nullopt,
       {},
       false,
       "door FAILED after 400 ms: timed out (connected to stage's device, radio 0.0 ms)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    ProofAttempt a;
    a.beacon = "door";
    a.signer = "stage";
    a.ended = std::chrono::milliseconds(400);
    a.outcome = c.outcome;
    a.status = c.status;
    // Failures carry "timed out" and the others carry "HTTP <status>", the text the expected lines
    // look for after the outcome word.
    a.reason = c.outcome == O::failed ? "timed out" : "HTTP " + std::to_string(c.status);
    a.inRange = c.inRange;
    a.keyHolders = c.holders;
    // Only attempts that were sent get a send time; the failed case leaves it empty.
    if (c.sent) a.sent = std::chrono::milliseconds(300);
    EXPECT_NE(TimelinePrinter::describe(a).find(c.expected), std::string::npos)
        << TimelinePrinter::describe(a);
  }
}

// The scenario names one expectation, yet two are listed: the table reports 1 of 2 unmet and the
// JSON array holds 2. The JSON must also agree with the table on counts, latency and ranging time.
TEST_F(RenderingTest, TheTableAndTheJsonTellTheSameRun) {
  const std::string table = SummaryTable::render(summary);
  EXPECT_NE(table.find("proofs validated      1\n"), std::string::npos) << table;
  EXPECT_NE(table.find("FAIL  proofsValidated: expected exactly 2, got 1"), std::string::npos);
  EXPECT_NE(table.find("Result: FAIL (1 of 2 expectations not met)"), std::string::npos);

  const auto json = boost::json::parse(SummaryJson::render(summary)).as_object();
  EXPECT_FALSE(json.at("passed").as_bool());
  EXPECT_EQ(json.at("proofs").at("validated").as_int64(), 1);
  // With a single attempt, the median latency is that attempt's 400 ms.
  EXPECT_DOUBLE_EQ(json.at("proofs").at("latencyMedianMs").as_double(), 400.0);
  EXPECT_DOUBLE_EQ(json.at("radio").at("rangingMs").as_double(), 10'000.0);
  EXPECT_EQ(json.at("proofs").at("refused").as_int64(), 0);
  EXPECT_EQ(json.at("proofs").at("outOfRange").as_int64(), 0);
  const auto& attempts = json.at("proofs").at("attempts").as_array();
  ASSERT_EQ(attempts.size(), 1u);
  EXPECT_TRUE(attempts[0].at("inRange").as_bool());
  EXPECT_EQ(attempts[0].at("status").as_int64(), 200);
  EXPECT_EQ(attempts[0].at("keyHolders").as_array(), boost::json::array{"a<&>b"});
  EXPECT_NE(table.find("proofs out of range   0 sent"), std::string::npos) << table;
  EXPECT_EQ(json.at("expectations").as_array().size(), 2u);
}

TEST_F(RenderingTest, ThePictureHasEveryLaneEscapesNamesAndMarksEachProof) {
  const std::string svg = SvgTimeline::render(scenario, events.events(), summary);
  // The document must start with the SVG root element (rfind at position 0 tests a prefix) and end
  // with the closing tag plus newline, seven characters.
  EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u);
  EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
  for (const char* lane :
       {"in range: a&lt;&amp;&gt;b", "region (as reported)", "presence state", "ranging windows",
        "GATT scans, connections", "proofs", "host calls, notifications"})
    EXPECT_NE(svg.find(lane), std::string::npos) << lane;
  // The raw beacon name must never reach the markup; only its escaped form in the lane label may
  // appear.
  EXPECT_EQ(svg.find("a<&>b"), std::string::npos);
  // Every "<line x1" element is either a grid line or a proof mark, so subtracting the grid lines
  // must leave one mark per attempt.
  EXPECT_EQ(count(svg, "<line x1"), summary.attempts.size() + count(svg, "class=\"grid\""));
  EXPECT_EQ(count(svg, "<circle"), 3u);  // the launch, the start call, the notification
  EXPECT_EQ(count(svg, "<svg"), 1u);
  // Equal counts of opening and closing title tags show that no tooltip is left unclosed.
  EXPECT_EQ(count(svg, "<title>"), count(svg, "</title>"));
}

}  // namespace
}  // namespace zem::simulator
