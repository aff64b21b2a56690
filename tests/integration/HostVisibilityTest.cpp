// What a host sees through the facade: why a proof failed, the region and ranging as they
// happen, the current state at any moment, its ranging cycle, and the SDK's log lines.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "integration/Phone.h"

namespace zem::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using State = ZemPresenceState;

// Hears everything the listener offers.
struct VisibilityListener : HostListener {
  std::vector<ProofOutcome> outcomes;
  std::vector<std::vector<RangedBeacon>> reports;
  std::vector<std::string> regionEvents;
  // The accessors' answers, read inside each state callback.
  std::function<void()> onEveryCall;

  void onSdkStateChanged(ZemPresenceState state) override {
    HostListener::onSdkStateChanged(state);
    if (onEveryCall) onEveryCall();
  }
  void onRegionEntered() override { regionEvents.push_back("entered"); }
  void onRegionExited() override { regionEvents.push_back("exited"); }
  void onBeaconsRanged(const std::vector<RangedBeacon>& beacons) override {
    reports.push_back(beacons);
  }
  void onProofOutcome(const ProofOutcome& outcome) override { outcomes.push_back(outcome); }
};

class HostVisibilityTest : public PhoneTest {
 protected:
  void SetUp() override {
    PhoneTest::SetUp();
    zem().setStateListener(visibility);
    ASSERT_TRUE(zem().setRangingCycle(RangingCycle{}));
  }
  void TearDown() override {
    zem().setLogSink({});
    zem().setDiagnosticsToLogSink(false);
    zem().setRangingCycle(RangingCycle{});
    PhoneTest::TearDown();
  }

  // A beacon of this test's own, so that no earlier test's validation holds it back.
  std::size_t freshBeacon() {
    static std::uint16_t minor = 600;
    return phone().addBeacon(++minor, "evt-harbour-2027");
  }

  std::shared_ptr<VisibilityListener> visibility = std::make_shared<VisibilityListener>();
};

// For each way a proof can fail, the outcome callback says which, at the moment it happens.
TEST_F(HostVisibilityTest, TheOutcomeNamesTheCauseOfEachFailure) {
  // Each row names a case, an optional step that sets the fault up once presence has started on
  // the row's fresh beacon, and the result and cause the first outcome must carry.
  struct Row {
    const char* name;
    std::function<void(std::size_t beacon)> arrange;
    ProofResult result;
    ProofFailureCause cause;
  };
  // Credentials of the lengths the backend expects (24 and 64 characters) but not in its seed, so
  // the session is made and the backend then turns them down.
  const User stranger{std::string(24, 'x'), std::string(64, 'y')};
  const std::vector<Row> rows = {
      {"accepted", {}, ProofResult::accepted, ProofFailureCause::none},
      {"credentials the backend does not know",
       [&](std::size_t) { ASSERT_TRUE(zem().initSession(stranger.apiKey, stranger.refreshToken)); },
       ProofResult::failed, ProofFailureCause::unauthorized},
      {"backend refuses the proof",
       [&](std::size_t) {
         backend::Fault refuse;
         refuse.status = 403;
         phone().emulator().setFault(backend::EndpointKind::validate, refuse);
       },
       ProofResult::refused, ProofFailureCause::refused},
      {"Bluetooth off", [&](std::size_t) { world().simulateBluetoothPower(false); },
       ProofResult::failed, ProofFailureCause::bluetoothOff},
      {"device never signs",
       [&](std::size_t beacon) { world().beacon(beacon).faults.neverNotifies = true; },
       ProofResult::failed, ProofFailureCause::signatureTimeout},
      {"device does not advertise",
       [&](std::size_t beacon) { world().simulateDeviceStopsAdvertising(beacon); },
       ProofResult::failed, ProofFailureCause::deviceNotFound},
      {"backend unreachable",
       [&](std::size_t) {
         backend::Fault cut;
         cut.closeConnection = true;
         phone().emulator().setFault(backend::EndpointKind::nonce, cut);
       },
       ProofResult::failed, ProofFailureCause::network},
  };
  // Each row runs as a case of its own: set up, start, arrange the fault, enter range, read the
  // first outcome, undo, tear down.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // SetUp registers whatever `visibility` points at, so the new listener must be made first;
    // otherwise an earlier row's outcomes would satisfy the wait at once.
    visibility = std::make_shared<VisibilityListener>();
    SetUp();
    ASSERT_TRUE(zem().initSession(kAlice.apiKey, kAlice.refreshToken));
    const auto beacon = freshBeacon();
    ASSERT_TRUE(std::holds_alternative<ZemConnectionStateSuccess>(startPresence()));
    // The fault comes after presence has started and before the phone nears the beacon, so the
    // start itself succeeds and only the proof meets the fault.
    if (row.arrange) row.arrange(beacon);
    world().simulatePhoneEntersRange(beacon);
    // Waits for the first outcome only, for up to five minutes of virtual time.
    ASSERT_TRUE(runUntil([&] { return !visibility->outcomes.empty(); }, 5min));
    const auto& outcome = visibility->outcomes.front();
    EXPECT_EQ(outcome.minor, world().beacon(beacon).minor);
    EXPECT_EQ(outcome.uuid, "2C1CB000-FD03-4B10-A8F9-325096B39F47");
    EXPECT_EQ(outcome.result, row.result) << toString(outcome.result);
    EXPECT_EQ(outcome.cause, row.cause) << toString(outcome.cause) << ": " << outcome.message;
    // A message comes with every failure and is empty only on acceptance.
    EXPECT_EQ(outcome.message.empty(), row.result == ProofResult::accepted);
    // The world is shared by the whole process, so the beacon's faults and advertising are put
    // back before the next row.
    world().beacon(beacon).faults = {};
    world().simulateDeviceStartsAdvertising(beacon);
    TearDown();
  }
}

// A walk in and out: the region's entry and exit once each, a report per ranging second naming
// the beacon with its proximity, and the accessors agreeing with the listener throughout.
TEST_F(HostVisibilityTest, RegionAndRangingFollowAWalkAndTheAccessorsAgree) {
  ASSERT_TRUE(zem().initSession(kAlice.apiKey, kAlice.refreshToken));
  EXPECT_TRUE(zem().hasSession());
  const auto beacon = freshBeacon();
  int disagreements = 0;
  // Runs after the base listener has recorded the state, so `states.back()` is the state just
  // heard; the scanning check waits until a scanning state has been heard at all.
  visibility->onEveryCall = [&] {
    if (zem().presenceState() != visibility->states.back()) ++disagreements;
    if (!visibility->scanningStates.empty() &&
        zem().scanningState() != visibility->scanningStates.back())
      ++disagreements;
  };
  ASSERT_TRUE(std::holds_alternative<ZemConnectionStateSuccess>(startPresence()));
  EXPECT_TRUE(zem().isPresenceStartedByHost());
  EXPECT_EQ(zem().presenceState(), State::scanningInProgress);

  world().simulatePhoneEntersRange(beacon);
  ASSERT_TRUE(runUntil([&] { return !visibility->outcomes.empty(); }, 2min));
  // Only the entry has happened by the first outcome, and only once.
  EXPECT_EQ(visibility->regionEvents, std::vector<std::string>{"entered"});
  ASSERT_FALSE(visibility->reports.empty());
  bool named = false;
  for (const auto& report : visibility->reports) {
    for (const auto& b : report) {
      if (b.minor == world().beacon(beacon).minor) {
        named = true;
        // Proximity must be derived from the reported accuracy by `proximityOf`, and never be
        // unknown for a beacon that was ranged.
        EXPECT_EQ(b.proximity, RangedBeacon::proximityOf(b.accuracy));
        EXPECT_NE(b.proximity, BeaconProximity::unknown);
      }
    }
  }
  EXPECT_TRUE(named);
  ASSERT_TRUE(zem().lastAcceptedProofAt());

  world().simulatePhoneLeavesRange(beacon);
  // Exit may take up to five minutes of virtual time to be reported.
  ASSERT_TRUE(runUntil([&] { return visibility->regionEvents.size() == 2; }, 5min));
  EXPECT_EQ(visibility->regionEvents.back(), "exited");
  // Twenty quiet minutes after the exit, with nothing observed; a further entry or exit event
  // would fail the count below.
  live(20min, [] {});
  EXPECT_EQ(visibility->regionEvents.size(), 2u) << "no flapping";

  stopPresence();
  EXPECT_FALSE(zem().isPresenceStartedByHost());
  EXPECT_EQ(zem().presenceState(), State::scanningNotStarted);
  EXPECT_EQ(zem().scanningState(), ZemScanningState::scanningNotStarted);
  EXPECT_EQ(disagreements, 0);
  auto out = zem().logout();
  ASSERT_TRUE(settle(out));
  EXPECT_FALSE(zem().hasSession());
}

// Setting a cycle returns whether it was taken, and a refused cycle leaves the previous one in
// place; a taken one is used from the next ranging window.
TEST_F(HostVisibilityTest, TheRangingCycleIsRefusedOutsideItsBoundsAndUsedFromTheNextWindow) {
  using S = std::chrono::seconds;
  struct Row {
    const char* name;
    RangingCycle cycle;
    bool accepted;
  };
  // The bounds the rows probe, taken as window, pause, revalidation: a window of 1 to 60 s, a
  // pause from the window's length up to 3600 s, and a revalidation of 240 to 86400 s.
  const std::vector<Row> rows = {
      {"window of zero", {S(0), S(300), S(240)}, false},
      {"window over a minute", {S(61), S(300), S(240)}, false},
      {"pause shorter than the window", {S(20), S(10), S(240)}, false},
      {"pause over an hour", {S(10), S(3601), S(240)}, false},
      {"revalidation under 240 s", {S(10), S(300), S(239)}, false},
      {"revalidation over a day", {S(10), S(300), S(86401)}, false},
      {"shortest", {S(1), S(1), S(240)}, true},
      {"longest", {S(60), S(3600), S(86400)}, true},
  };
  const RangingCycle kept{S(5), S(60), S(600)};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Every row starts from `kept`, so a refusal shows as `kept` still being read back.
    ASSERT_TRUE(zem().setRangingCycle(kept));
    EXPECT_EQ(zem().setRangingCycle(row.cycle), row.accepted);
    EXPECT_EQ(zem().rangingCycle(), row.accepted ? row.cycle : kept);
  }

  ASSERT_TRUE(zem().setRangingCycle(kept));
  ASSERT_TRUE(zem().initSession(kAlice.apiKey, kAlice.refreshToken));
  world().simulatePhoneEntersRange(freshBeacon());
  ASSERT_TRUE(std::holds_alternative<ZemConnectionStateSuccess>(startPresence()));
  // Measures from the first window's close, so the first full pause and the window after it are
  // timed with `kept`: 60 s of pause, then 5 s of window, each within half a second.
  ASSERT_TRUE(runUntil([&] { return !ranging(); }, 1min));
  const double firstClosed = seconds();
  ASSERT_TRUE(runUntil([&] { return ranging(); }, 5min));
  EXPECT_NEAR(seconds() - firstClosed, 60.0, 0.5) << "the host's pause";
  const double opened = seconds();
  ASSERT_TRUE(runUntil([&] { return !ranging(); }, 1min));
  EXPECT_NEAR(seconds() - opened, 5.0, 0.5) << "the host's window";
}

// The sink hears exactly the lines of the log file, and, when asked, the diagnostics that would
// otherwise go to standard output.
TEST_F(HostVisibilityTest, TheLogSinkReceivesTheFilesLinesAndTheDiagnostics) {
  // The lock guards `lines` in case the sink is called from more than one thread.
  std::mutex mutex;
  std::vector<std::string> lines;
  zem().setLogSink([&](std::string_view line) {
    std::lock_guard lock(mutex);
    lines.emplace_back(line);
  });
  // The log files are read before and after, so only the lines added during this case are compared
  // with what the sink heard.
  const auto before = phone().logText();
  ::testing::internal::CaptureStdout();
  zem().setDiagnosticsToLogSink(true);
  ASSERT_TRUE(zem().initSession(kAlice.apiKey, kAlice.refreshToken));
  const auto beacon = freshBeacon();
  ASSERT_TRUE(std::holds_alternative<ZemConnectionStateSuccess>(startPresence()));
  world().simulatePhoneEntersRange(beacon);
  ASSERT_TRUE(runUntil([&] { return !visibility->outcomes.empty(); }, 2min));
  zem().printInsideRegionDebugLog();
  const auto printed = ::testing::internal::GetCapturedStdout();
  // The sink is cleared before the assertions, so no later line reaches `lines`, which is captured
  // by reference.
  zem().setLogSink({});

  EXPECT_EQ(printed, "") << "diagnostics went to the sink";
  const auto after = phone().logText();
  // The earlier text must be an exact prefix of the later, so the tail holds only this case's
  // lines.
  ASSERT_EQ(after.compare(0, before.size(), before), 0);
  std::vector<std::string> fileLines;
  std::istringstream added(after.substr(before.size()));
  for (std::string line; std::getline(added, line);)
    fileLines.push_back(line);
  std::vector<std::string> logged, diagnostics;
  for (const auto& line : lines)
    (line.rfind("[20", 0) == 0 ? logged : diagnostics).push_back(line);
  EXPECT_EQ(logged, fileLines);
  EXPECT_THAT(diagnostics, ::testing::Contains(HasSubstr("[DEBUG] API Key: <set>")));
  EXPECT_THAT(diagnostics, ::testing::Contains(HasSubstr("[ZEM][ZC] Last date inside region: ")));
}

}  // namespace
}  // namespace zem::test
