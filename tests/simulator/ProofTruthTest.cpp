#include <gtest/gtest.h>

#include "DeviceListing.h"
#include "ProofTruth.h"
#include "ScenarioLoader.h"

namespace zem::simulator {
namespace {

using namespace std::chrono_literals;

// Three devices: "door" and "bar" share one key, "stage" has its own. The phone is near the
// door until 10 min, near the stage from 10 to 20 min (missing it 10 s of every minute), and
// never near the bar.
const char* kVenue = R"({"duration": "30m",
  "users": [{"name": "u", "apiKey": "k", "refreshToken": "t"}],
  "beacons": [
    {"name": "door", "minor": 1, "inRange": true,
     "keySeed": "0101010101010101010101010101010101010101010101010101010101010101"},
    {"name": "stage", "minor": 2, "dropouts": {"every": "1m", "length": "10s"}},
    {"name": "bar", "minor": 3,
     "keySeed": "0101010101010101010101010101010101010101010101010101010101010101"}],
  "events": [{"at": "10m", "do": "leave", "beacons": ["door"]},
             {"at": "10m", "do": "enter", "beacons": ["stage"]},
             {"at": "20m", "do": "leave", "beacons": ["stage"]}]})";

class ProofTruthTest : public ::testing::Test {
 protected:
  ProofTruthTest() : scenario(ScenarioLoader::parse(kVenue, "venue")), truth(scenario) {}

  std::string keyOf(const std::string& beacon) const {
    return DeviceListing::publicKeyBase58(scenario.beacons[*scenario.beaconNamed(beacon)].keySeed);
  }

  Scenario scenario;
  ProofTruth truth;
};

TEST_F(ProofTruthTest, AKeyNamesTheDevicesThatHoldIt) {
  EXPECT_EQ(truth.holdersOf(keyOf("stage")), std::vector<std::string>{"stage"});
  EXPECT_EQ(truth.holdersOf(keyOf("door")), (std::vector<std::string>{"door", "bar"}));
  EXPECT_TRUE(truth.holdersOf("5HueCGU8rMjxEXxiPuD5BDku4MkFqeZyd4dZ1jvhTVqvbTLvyTJ").empty());
  EXPECT_TRUE(truth.holdersOf("").empty());
}

// A proof is in range when the phone was near its beacon at some instant from the exchange's
// start to the proof's sending.
TEST_F(ProofTruthTest, AProofIsInRangeWhenThePhoneWasNearItsBeaconDuringTheExchange) {
  struct Case {
    const char* story;
    std::string beacon;
    Micros started, sent;
    bool inRange;
  };
  // The stage's gaps begin half-way into each minute (the second of three beacons): 10:30 to
  // 10:40, 11:30 to 11:40, ...
  const Case cases[] = {
      {"near the door", "door", 5min, 5min + 300ms, true},
      {"the door left a minute before", "door", 11min, 11min + 300ms, false},
      {"the door left during the exchange", "door", 10min - 100ms, 10min + 200ms, true},
      {"sent at the instant the door was left", "door", 10min, 10min, false},
      {"near the stage", "stage", 12min, 12min + 300ms, true},
      {"the stage unheard for a moment", "stage", 12min + 32s, 12min + 33s, false},
      {"never near the bar", "bar", 5min, 5min + 300ms, false},
      {"after the stage was left", "stage", 25min, 25min + 300ms, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.story);
    ProofAttempt a;
    a.beacon = c.beacon;
    a.started = c.started;
    a.sent = c.sent;
    a.publicKey = keyOf(c.beacon);
    truth.judge(a);
    ASSERT_TRUE(a.inRange);
    EXPECT_EQ(*a.inRange, c.inRange);
    EXPECT_EQ(a.keyHolders, truth.holdersOf(keyOf(c.beacon)));
  }
}

TEST_F(ProofTruthTest, AProofNeverSentOrForABeaconTheScenarioDoesNotKnowIsNotJudged) {
  ProofAttempt unsent;
  unsent.beacon = "door";
  truth.judge(unsent);
  EXPECT_FALSE(unsent.inRange);
  EXPECT_TRUE(unsent.keyHolders.empty());

  ProofAttempt stranger;
  stranger.beacon = "2C1CB000-FD03-4B10-A8F9-325096B39F47/9/9";
  stranger.sent = 1s;
  stranger.publicKey = keyOf("stage");
  truth.judge(stranger);
  EXPECT_FALSE(stranger.inRange);
  EXPECT_EQ(stranger.keyHolders, std::vector<std::string>{"stage"});
}

}  // namespace
}  // namespace zem::simulator
