/*
 * Plays a visitor's whole day on virtual time and checks the SDK's rhythm and its cost. Two hours
 * away from any beacon must produce no proof. Six hours inside the region follow: the number of
 * proofs and the gaps between them, and the ranging windows read back from the world's story. The
 * stored records and the listener's last list must hold one event matching the seed. After the
 * exit and the stop, no proof, ranging or monitoring may happen for the rest of the 24 hours.
 * Processor time is read at the start and the end and reported as test properties.
 */
#include <gtest/gtest.h>

#include <time.h>

#include <boost/json/parse.hpp>
#include <cstdio>

#include "integration/Phone.h"
#include "platform/sim/SimLocationManager.h"
#include "platform/sim/SimNotificationCenter.h"

namespace zem::test {
namespace {

using namespace std::chrono_literals;
using State = ZemPresenceState;

double cpuSeconds(clockid_t which) {
  timespec t{};
  ::clock_gettime(which, &t);
  // Seconds plus nanoseconds as one number: 2 s and 500000000 ns give 2.5.
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A visitor's day: the host sets the SDK up and starts presence in the morning, the phone spends
// the middle of the day at a venue, leaves, and the host stops presence in the evening.
TEST_F(PhoneTest, ADayAtAVenueIsValidatedWhileInsideAndEndsWithTheScanningStopped) {
  const double processCpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  // The thread clock measures the calling thread, the one that drives the manual runtime.
  const double sdkCpu = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
  const double dayStart = seconds();

  const auto beacon = phone().addBeacon(41, "evt-harbour-2027");

  zem().setDebugMode(true).setBootAutoScan(false).initNotificationData(
      "Presence on", "Looking for venues", "Welcome", "You are at a venue");
  ASSERT_TRUE(zem().initSession(kAlice.apiKey, kAlice.refreshToken));

  const auto started = startPresence();
  const auto* success = std::get_if<ZemConnectionStateSuccess>(&started);
  ASSERT_TRUE(success) << "start failed: index " << started.index();
  EXPECT_EQ(success->state, State::scanningInProgress);
  EXPECT_EQ(listener->states.back(), State::scanningInProgress);
  ASSERT_TRUE(shown("beacon.scanning"));
  EXPECT_EQ(world().notificationCenter()->delivered().at("beacon.scanning").content.title,
            "Presence on");
  EXPECT_TRUE(monitoring());

  // The morning away from any venue: nothing to prove.
  driver().advance(2h);
  EXPECT_EQ(validations(), 0u);

  world().simulatePhoneEntersRange(beacon);
  // The world's story counts its own time: from the entry on.
  const double entered = std::stod(world().story().back().substr(1));
  ASSERT_TRUE(runUntil([&] { return listener->heard(State::insideBeaconRange); }, 2min));
  ASSERT_TRUE(shown("beacon.proximity"));
  EXPECT_EQ(world().notificationCenter()->delivered().at("beacon.proximity").content.title,
            "Welcome");
  ASSERT_TRUE(runUntil([&] { return !listener->recordLists.empty(); }, 2min))
      << "no record reached the host's listener";

  // Six hours at the venue: a proof in each ranging window, never two within 240 s.
  std::vector<double> proofTimes;
  std::uint64_t seen = validations();
  proofTimes.push_back(seconds());
  // Each driver step is compared with the last count, so two proofs within one step are caught.
  live(6h, [&] {
    const auto now = validations();
    if (now != seen) {
      EXPECT_EQ(now, seen + 1) << "two proofs at once";
      seen = now;
      proofTimes.push_back(seconds());
    }
  });
  // Six hours hold about 21600 / 310, near 69 windows, so at least 60 proofs leaves room for the
  // first and last windows.
  ASSERT_GE(proofTimes.size(), 60u) << "a proof every ranging window of six hours";
  for (std::size_t i = 1; i < proofTimes.size(); ++i) {
    const double gap = proofTimes[i] - proofTimes[i - 1];
    EXPECT_GE(gap, 240.0) << "proof " << i;
    // No two proofs are closer than the 240 s revalidation, and none are further apart than a 310
    // s cycle plus a 10 s window, 320 s.
    EXPECT_LE(gap, 320.0) << "proof " << i << ": a ranging window without a proof";
  }

  // The ranging windows while inside: 10 s each, one every 310 s.
  std::vector<double> windowStarts, windowLengths;
  for (const auto& line : world().story()) {
    const double at = std::stod(line.substr(1));
    if (at < entered) continue;
    if (line.find("location: startRangingBeacons") != std::string::npos) {
      windowStarts.push_back(at);
    } else if (line.find("location: stopRangingBeacons") != std::string::npos &&
               windowLengths.size() < windowStarts.size()) {
      windowLengths.push_back(at - windowStarts.back());
    }
  }
  ASSERT_GE(windowStarts.size(), 60u);
  // The last start may have no recorded stop, so lengths and spacings are checked up to the one
  // before it.
  for (std::size_t i = 0; i + 1 < windowStarts.size(); ++i) {
    EXPECT_NEAR(windowLengths[i], 10.0, 0.01) << "window " << i;
    EXPECT_NEAR(windowStarts[i + 1] - windowStarts[i], 310.0, 0.01) << "window " << i;
  }

  const auto stored = records();
  // However many proofs were sent, the stored records hold a single entry for the event.
  ASSERT_EQ(stored.size(), 1u) << "one event, however often it was proven";
  const auto seed =
      boost::json::parse(backend::BackendEmulator::defaultSeed().events.at("evt-harbour-2027"))
          .as_object();
  EXPECT_EQ(stored[0].id(), "evt-harbour-2027");
  EXPECT_EQ(stored[0].name(), seed.at("name").as_string().c_str());
  const auto locations = stored[0].locations();
  ASSERT_TRUE(locations);
  ASSERT_EQ(locations->size(), seed.at("locations").as_array().size());
  EXPECT_EQ(locations->at(0).id(),
            seed.at("locations").as_array()[0].as_object().at("id").as_string().c_str());
  ASSERT_FALSE(listener->recordLists.empty());
  EXPECT_EQ(listener->recordLists.back().size(), 1u);
  EXPECT_EQ(listener->recordLists.back()[0].id(), "evt-harbour-2027");

  // Leaving: the exit ends ranging and the proofs.
  world().simulatePhoneLeavesRange(beacon);
  // Leaving the region brings the state back to scanning, within five minutes.
  ASSERT_TRUE(runUntil([&] { return listener->states.back() == State::scanningInProgress; }, 5min));
  driver().advance(1min);
  EXPECT_FALSE(ranging());
  const auto afterExit = validations();
  driver().advance(2h);
  EXPECT_EQ(validations(), afterExit);
  EXPECT_FALSE(ranging()) << "no ranging window outside the region";

  stopPresence();
  EXPECT_EQ(listener->states.back(), State::scanningNotStarted);
  EXPECT_FALSE(shown("beacon.scanning"));
  EXPECT_FALSE(monitoring());

  // The rest of the day, presence stopped.
  driver().advance(std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(24 * 3600.0 - (seconds() - dayStart))));
  EXPECT_EQ(validations(), afterExit);
  EXPECT_EQ(records().size(), 1u);
  const double dayProcess = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processCpu;
  const double daySdk = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - sdkCpu;
  std::printf(
      "A day on virtual time: %zu proofs, %.3f s CPU on the SDK's thread, %.3f s CPU in "
      "the process (with the backend emulator)\n",
      proofTimes.size(), daySdk, dayProcess);
  // The CPU figures are stored as test properties in gtest's output.
  RecordProperty("sdk_cpu_seconds", std::to_string(daySdk));
  RecordProperty("process_cpu_seconds", std::to_string(dayProcess));
}

}  // namespace
}  // namespace zem::test
