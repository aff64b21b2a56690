#include <gtest/gtest.h>

#include "EventsFixture.h"
#include "ProofAssembler.h"

namespace zem::simulator {
namespace {

using namespace std::chrono_literals;
using Kind = TimelineEvent::Kind;
using Outcome = ProofAttempt::Outcome;

std::vector<ProofAttempt> assemble(const test::Events& events, Micros end = 1h) {
  ProofAssembler assembler([](std::string_view key) {
    return key.find("minor: 2") != std::string_view::npos ? std::string("door") : std::string(key);
  });
  for (const auto& e : events.events())
    assembler.feed(e);
  assembler.finish(end);
  return assembler.attempts();
}

TEST(ProofAssemblerTest, AValidatedExchangeHasItsLatencyRadioTimeSignerAndEvents) {
  test::Events events;
  events.exchange(1000, "stage", "stage", 200, "Key58");
  const auto attempts = assemble(events);
  ASSERT_EQ(attempts.size(), 1u);
  const auto& a = attempts[0];
  EXPECT_EQ(a.outcome, Outcome::validated);
  EXPECT_EQ(a.beacon, "stage");
  EXPECT_EQ(a.signer, "stage");
  EXPECT_EQ(a.started, 1000ms);
  EXPECT_EQ(a.latency(), 400ms);
  EXPECT_EQ(a.radio, 100ms + 140ms);  // the scan, then the connection
  EXPECT_EQ(a.eventIds, "evt-1");
  EXPECT_EQ(a.sent, 1310ms);
  EXPECT_EQ(a.publicKey, "Key58");
  EXPECT_EQ(a.status, 200);
  EXPECT_FALSE(a.refused());
}

// What the backend answers the proof decides whether it refused it: a 4xx refuses the proof, a
// 5xx is the backend failing, and a 401 only sends the SDK for a new access token, after which it
// sends the same proof again.
TEST(ProofAssemblerTest, TheBackendsAnswerTellsARefusalFromAFailureAndA401IsNotTheEnd) {
  struct Case {
    int status;
    Outcome outcome;
    bool refused;
  };
  const Case cases[] = {{403, Outcome::rejected, true},
                        {422, Outcome::rejected, true},
                        {503, Outcome::rejected, false},
                        {200, Outcome::validated, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    test::Events events;
    events.exchange(0, "stage", "stage", 401, "Key58");
    events.at(600).add(Kind::requestAnswered, "refresh", {}, 200);
    events.at(700).add(Kind::requestSent, "validate", "Key58", 0, "stage");
    events.at(800).add(Kind::requestAnswered, "validate", {}, c.status, "stage");
    const auto attempts = assemble(events);
    ASSERT_EQ(attempts.size(), 1u);
    EXPECT_EQ(attempts[0].outcome, c.outcome);
    EXPECT_EQ(attempts[0].refused(), c.refused);
    EXPECT_EQ(attempts[0].status, c.status);
    EXPECT_EQ(attempts[0].sent, 700ms) << "the proof as last sent";
    EXPECT_EQ(attempts[0].latency(), 800ms);
  }
}

TEST(ProofAssemblerTest, EachWayAnExchangeEndsGivesItsOutcomeAndReason) {
  test::Events events;
  events.exchange(0, "stage", "door", 403);  // another device signed: the backend refuses
  // A device that takes the nonce and stays silent; the SDK gives up and says why.
  events.at(10'000).add(Kind::scanStarted).at(10'100).add(Kind::scanStopped);
  events.at(10'200).add(Kind::connectStarted, "door").at(10'230).add(Kind::connected, "door");
  events.at(13'500).add(
      Kind::sdkError, {},
      "[12:00:13][ZEM][BCM] Skipping beacon BeaconKey(uuid: X, major: 1, minor: 2) "
      "due to error: notificationTimeout");
  // A connection that fails; then the next exchange begins.
  events.at(20'000).add(Kind::scanStarted).at(20'100).add(Kind::scanStopped);
  events.at(20'200)
      .add(Kind::connectStarted, "door")
      .at(20'400)
      .add(Kind::connectFailed, "door", "refused");
  events.exchange(30'000, "stage", "stage");
  // Stopped in the middle of an exchange; the skip line that follows names the beacon.
  events.at(40'000).add(Kind::scanStarted);
  events.at(40'050).add(Kind::hostCall, "stopPresence");
  events.at(40'050).add(Kind::sdkError, {},
                        "Skipping beacon BeaconKey(uuid: X, major: 1, minor: 2) due to error: "
                        "CancellationError()");
  // The application's process ends during an exchange.
  events.at(50'000).add(Kind::scanStarted);
  events.at(50'500).add(Kind::launchEnded);
  // Still running at the end of the run.
  events.at(60'000).add(Kind::scanStarted);

  const auto attempts = assemble(events, 61s);
  ASSERT_EQ(attempts.size(), 7u);
  EXPECT_EQ(attempts[0].outcome, Outcome::rejected);
  EXPECT_EQ(attempts[0].reason, "HTTP 403");
  EXPECT_EQ(attempts[0].signer, "door");

  EXPECT_EQ(attempts[1].outcome, Outcome::failed);
  EXPECT_EQ(attempts[1].reason, "notificationTimeout");
  EXPECT_EQ(attempts[1].beacon, "door");
  EXPECT_EQ(attempts[1].latency(), 3500ms);
  EXPECT_EQ(attempts[1].radio, 100ms + 3300ms);  // the connection stays open until the failure

  EXPECT_EQ(attempts[2].outcome, Outcome::failed);
  EXPECT_EQ(attempts[2].reason, "connection failed: refused");
  EXPECT_EQ(attempts[2].ended, 30s);

  EXPECT_EQ(attempts[3].outcome, Outcome::validated);
  EXPECT_EQ(attempts[4].outcome, Outcome::cancelled);
  EXPECT_EQ(attempts[4].reason, "stopped by stopPresence");
  EXPECT_EQ(attempts[4].beacon, "door");
  EXPECT_EQ(attempts[5].outcome, Outcome::cancelled);
  EXPECT_EQ(attempts[5].reason, "the application ended");
  EXPECT_EQ(attempts[6].outcome, Outcome::cancelled);
  EXPECT_EQ(attempts[6].ended, 61s);
}

TEST(ProofAssemblerTest, ASkipLineWithoutAnExchangeAndOtherLogLinesMakeNoAttempt) {
  test::Events events;
  events.at(0).add(Kind::sdkError, {},
                   "Skipping beacon BeaconKey(...) due to error: bluetoothUnavailable");
  events.at(5).add(Kind::requestAnswered, "nonce", "timed out", 0);
  EXPECT_TRUE(assemble(events).empty());
}

}  // namespace
}  // namespace zem::simulator
