#include <gtest/gtest.h>

#include "RangeModel.h"
#include "ScenarioLoader.h"
#include "WorldSnapshot.h"

namespace zem::simulator {
namespace {

using namespace std::chrono_literals;

// Beacon "a" drops out for 10 s every minute (the first of two beacons: its gaps begin a third
// into each period, at 0:20, 1:20, ...); the phone is near it from 0 to 5 min, and near "b" from
// 2 min on.
const char* kScenario = R"({"duration": "10m",
  "users": [{"name": "u", "apiKey": "k", "refreshToken": "t"}],
  "beacons": [{"name": "a", "inRange": true, "dropouts": {"every": "1m", "length": "10s"}},
              {"name": "b", "minor": 2}],
  "events": [{"at": "2m", "do": "enter", "beacons": ["b"]},
             {"at": "3m", "do": "network", "up": false},
             {"at": "4m", "do": "relaunch"},
             {"at": "5m", "do": "leave", "beacons": ["a"]},
             {"at": "6m", "do": "faults", "beacons": ["b"], "faults": {"failsWrite": true}}]})";

TEST(RangeModelTest, DropoutsCutTheTimeInRangeAndNeverPutThePhoneInRange) {
  const Scenario s = ScenarioLoader::parse(kScenario, "r");
  const auto schedule = RangeModel::schedule(s);
  ASSERT_EQ(schedule.size(), 2u);
  // a: 0:00-0:20, 0:30-1:20, ..., 4:30-5:00.
  const auto& a = schedule[0].intervals();
  ASSERT_EQ(a.size(), 6u);
  EXPECT_EQ(a.front(), IntervalSet::Interval(0s, 20s));
  EXPECT_EQ(a[1], IntervalSet::Interval(30s, 80s));
  EXPECT_EQ(a.back(), IntervalSet::Interval(270s, 300s));
  EXPECT_EQ(schedule[0].total(), 300s - 5 * 10s);
  // b has no dropouts: 2:00 to the end.
  EXPECT_EQ(schedule[1].total(), 8min);
}

TEST(RangeModelTest, AToggleOrAMoveReportsOnlyRealChanges) {
  const Scenario s = ScenarioLoader::parse(kScenario, "r");
  RangeModel model(s);
  EXPECT_TRUE(model.inRange(0));
  EXPECT_EQ(model.apply(Move{true, {0}}), std::vector<RangeModel::Change>{});
  const auto& first = model.toggles().front();
  EXPECT_EQ(first.at, 20s);
  EXPECT_EQ(model.apply(first), (std::vector<RangeModel::Change>{{0, false}}));
  // Leaving during a dropout changes nothing the radio hears...
  EXPECT_EQ(model.apply(Move{false, {0}}), std::vector<RangeModel::Change>{});
  // ...and the dropout's end does not bring the beacon back.
  EXPECT_EQ(model.apply(RangeModel::Toggle{30s, 0, false}), std::vector<RangeModel::Change>{});
  EXPECT_FALSE(model.inRange(0));
}

TEST(RangeModelTest, ARelaunchFindsTheWorldTheEarlierLaunchesLeft) {
  const Scenario s = ScenarioLoader::parse(kScenario, "r");
  const auto launches = s.launches();
  ASSERT_EQ(launches.size(), 2u);
  const auto w = WorldSnapshot::before(s, launches[1]);
  EXPECT_FALSE(w.phone.network);
  EXPECT_TRUE(w.range.inRange(1));
  EXPECT_TRUE(w.range.inRange(0));       // 4:00 lies between the gaps at 3:20 and 4:20
  EXPECT_FALSE(w.faults[1].failsWrite);  // set after the relaunch
  EXPECT_EQ(w.range.toggles()[w.nextToggle].at, 260s);

  const auto first = WorldSnapshot::before(s, launches[0]);
  EXPECT_TRUE(first.phone.network);
  EXPECT_FALSE(first.range.inRange(1));
  EXPECT_EQ(first.nextToggle, 0u);
}

}  // namespace
}  // namespace zem::simulator
