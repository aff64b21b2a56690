// The pipeline at a venue of many beacons, each with a device of its own: which device signs
// which beacon, which beacons are attempted at all, and how failures are not repeated.

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/json/parse.hpp>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ble/PipelineFixture.h"
#include "platform/sim/Ed25519KeyPair.h"
#include "zemSdk/signing/Base58.h"

namespace zem::test {
namespace {

using namespace std::chrono_literals;
using platform::sim::SimBeaconProfile;

class VenuePipelineTest : public PipelineTest {
 protected:
  // Places the device of beacon `minor`, discovered `advertising` after a scan starts (later
  // beacons' devices first, unless told otherwise), registered with the backend for its beacon.
  std::size_t addVenueDevice(std::uint16_t minor, std::chrono::milliseconds advertising,
                             std::function<void(SimBeaconProfile&)> adjust = {}) {
    return addDevice(minor, [&](SimBeaconProfile& p) {
      p.latencies.advertising = advertising;
      if (adjust) adjust(p);
    });
  }

  // The public keys of the proofs sent so far, in order, with the minor each proof was for.
  std::vector<std::pair<std::int64_t, std::string>> proofsSent() const {
    std::vector<std::pair<std::int64_t, std::string>> out;
    for (const auto& request : requestsTo(backend::EndpointKind::validate)) {
      const auto body = boost::json::parse(request.body);
      const auto& proof = body.as_array()[0].as_object();
      out.emplace_back(proof.at("minor").as_int64(),
                       std::string(proof.at("publicKey").as_string()));
    }
    return out;
  }

  std::uint64_t refused() const {
    const auto c = emulator.counters();
    return c.validateRequests - c.acceptedProofs;
  }

  std::string keyOfDevice(std::size_t device) const {
    return base58Encode(world.devicePublicKey(device));
  }

  std::size_t connectionsTo(std::size_t device) {
    return world.storyLinesWith("ble: connect " + deviceLabel(device)).size();
  }

  std::string deviceLabel(std::size_t device) {
    const auto& p = world.beacon(device);
    return "beacon#" + std::to_string(device) + "(" + std::to_string(p.major) + "/" +
           std::to_string(p.minor) + ")";
  }
};

// Five beacons, each with a device of its own, the last placed advertising first: the first
// device found is another beacon's for four of them, yet each is signed by its own device.
TEST_F(VenuePipelineTest, EachLinkedBeaconIsSignedByItsOwnDevice) {
  std::vector<std::size_t> devices;
  for (std::uint16_t minor = 1; minor <= 5; ++minor)
    devices.push_back(addVenueDevice(minor, std::chrono::milliseconds(600 - 100 * minor)));
  for (std::uint16_t minor = 1; minor <= 5; ++minor)
    rangeLinked(minor, devices[minor - 1]);

  ASSERT_TRUE(runLoop());

  const auto sent = proofsSent();
  ASSERT_EQ(sent.size(), 5u);
  for (const auto& [minor, publicKey] : sent)
    EXPECT_EQ(publicKey, keyOfDevice(devices[minor - 1])) << "minor " << minor;
  EXPECT_EQ(refused(), 0u);
  for (std::uint16_t minor = 1; minor <= 5; ++minor)
    EXPECT_TRUE(stamped(minor)) << "minor " << minor;
}

// One key shared by every device: any of them would make a valid proof, so only hearing decides.
// A beacon ranging no longer hears is not attempted, however due, and no device signs for it.
TEST_F(VenuePipelineTest, WithASharedKeyOnlyBeaconsHeardNowAreProven) {
  const auto sharedSeed = platform::sim::Ed25519KeyPair::Seed{7, 7, 7};
  std::vector<std::size_t> devices;
  for (std::uint16_t minor = 1; minor <= 3; ++minor) {
    devices.push_back(
        addVenueDevice(minor, 100ms, [&](SimBeaconProfile& p) { p.keySeed = sharedSeed; }));
    rangeLinked(minor, devices.back());
  }
  driver.advance(5s);
  silence(2);
  world.simulatePhoneLeavesRange(devices[1]);
  driver.advance(BeaconInfo::kHeardWithin);

  ASSERT_TRUE(runLoop());

  EXPECT_TRUE(stamped(1));
  EXPECT_FALSE(stamped(2));
  EXPECT_TRUE(stamped(3));
  EXPECT_EQ(linesWith("start: Not heard now to start signing for " + keyOf(2).description()).size(),
            1u);
  for (const auto& [minor, publicKey] : proofsSent())
    EXPECT_NE(minor, 2) << "a proof for a beacon the phone has left";
  EXPECT_EQ(connectionsTo(devices[1]), 0u);
}

// A beacon heard once is kept in the registry only while it could matter: once neither heard nor
// validated for the revalidation interval, the next window drops it.
TEST_F(VenuePipelineTest, TheRegistryForgetsBeaconsLongGone) {
  for (std::uint16_t minor = 1; minor <= 40; ++minor)
    range(minor);
  for (std::uint16_t minor = 1; minor <= 40; ++minor)
    silence(minor);
  driver.advance(BeaconInfo::kRevalidationInterval);
  newRangingWindow();
  EXPECT_TRUE(registry.snapshot().empty());
}

// No link: the first device found signs, as long as no other beacon heard now names it. A device
// refused for a beacon is not tried for it again in the same window, and a beacon has at most two
// failed attempts per window; the next window tries again.
TEST_F(VenuePipelineTest, ARefusedDeviceIsNotTriedAgainInTheSameWindow) {
  struct Row {
    const char* name;
    int wrongDevices;     // found first, with keys the backend does not know for the beacon
    bool rightDevice;     // found last, with the registered key
    int refusedInWindow;  // validate requests refused in the first window
    bool validated;       // by the end of the first window
  };
  const std::vector<Row> rows = {
      {"one wrong device, then the right one", 1, true, 1, true},
      {"two wrong devices, then the right one", 2, true, 2, false},
      {"three wrong devices", 3, false, 2, false},
  };
  std::uint16_t minor = 100;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ++minor;
    const auto refusedBefore = refused();
    std::vector<std::size_t> wrong;
    for (int i = 0; i < row.wrongDevices; ++i) {
      wrong.push_back(addVenueDevice(static_cast<std::uint16_t>(minor + 100 + i),
                                     std::chrono::milliseconds(50 + 10 * i)));
    }
    std::size_t right = 0;
    if (row.rightDevice) {
      right = addVenueDevice(static_cast<std::uint16_t>(minor + 200), 400ms);
      knowBeacon(minor, right);
    }
    range(minor);
    for (int pass = 0; pass < 4; ++pass)
      ASSERT_TRUE(runLoop());

    EXPECT_EQ(refused() - refusedBefore, static_cast<std::uint64_t>(row.refusedInWindow));
    EXPECT_EQ(stamped(minor), row.validated);
    for (auto device : wrong)
      EXPECT_LE(connectionsTo(device), 1u) << deviceLabel(device);
    if (!row.validated) {
      EXPECT_FALSE(linesWith("start: No attempt left in this ranging window to start signing for " +
                             keyOf(minor).description())
                       .empty());
      ASSERT_TRUE(runLoopInNewWindow());
      EXPECT_EQ(refused() - refusedBefore, static_cast<std::uint64_t>(row.refusedInWindow + 1))
          << "a new window tries again";
    }
    // Out of the way of the next row.
    silence(minor);
    for (auto device : wrong)
      world.simulatePhoneLeavesRange(device);
    if (row.rightDevice) world.simulatePhoneLeavesRange(right);
    driver.advance(BeaconInfo::kRevalidationInterval);
    newRangingWindow();
  }
}

// The beacon's own device does not show (busy with another phone). After the scan wait, the
// first device found that no other heard beacon names stands in; another beacon's own device
// never does, so a venue of linked devices makes no proof with the wrong device.
TEST_F(VenuePipelineTest, AMissingOwnDeviceIsReplacedOnlyByAnUnclaimedOne) {
  const auto venueKey = platform::sim::Ed25519KeyPair::Seed{1, 2, 3};
  const auto own = addVenueDevice(1, 100ms, [&](SimBeaconProfile& p) { p.keySeed = venueKey; });
  world.simulateDeviceStopsAdvertising(own);
  const auto neighbour = addVenueDevice(2, 50ms);
  rangeLinked(1, own);
  rangeLinked(2, neighbour);
  registry.markValidated(keyOf(2));

  const double started = elapsedSeconds();
  ASSERT_TRUE(runLoop());
  EXPECT_NEAR(elapsedSeconds() - started, BluetoothCommunicationManager::kScanTimeout.count(), 0.5);
  EXPECT_EQ(linesWith(skipLine(1, "scanningStopped")).size(), 1u);
  EXPECT_EQ(connectionsTo(neighbour), 0u) << "another beacon's own device signed";
  EXPECT_EQ(refused(), 0u);

  // A device of the venue's that no ranged beacon names, holding the beacon's key.
  const auto spare = addVenueDevice(3, 200ms, [&](SimBeaconProfile& p) { p.keySeed = venueKey; });
  ASSERT_TRUE(runLoop());
  EXPECT_TRUE(stamped(1));
  EXPECT_EQ(proofsSent().back().second, keyOfDevice(spare));
  EXPECT_FALSE(
      linesWith("the beacon's own peripheral was not discovered within 10 s, using the first one")
          .empty());
  EXPECT_EQ(connectionsTo(neighbour), 0u);
  EXPECT_EQ(refused(), 0u);
}

// A stop while the backend is validating ends the exchange as a cancellation: no failed
// validation is logged, the beacon counts no failure, and no state follows the stop.
TEST_F(VenuePipelineTest, AStopDuringValidationIsLoggedAsACancellation) {
  const auto device = addVenueDevice(1, 100ms);
  rangeLinked(1, device);
  backend::Fault slow;
  slow.delay = 300ms;
  emulator.setFault(backend::EndpointKind::validate, slow);
  // The stop comes while the request is on the wire: once the backend has it, and before its
  // delayed answer.
  std::thread stopper([&] {
    const auto giveUp = std::chrono::steady_clock::now() + 10s;
    while (emulator.counters().validateRequests == 0 && std::chrono::steady_clock::now() < giveUp)
      std::this_thread::yield();
    boost::asio::post(main(), [&] {
      recorder->states.clear();
      bcm->stop();
    });
  });
  bcm->start();
  const bool ended = driver.runUntil([&] { return !bcm->isRunning(); }, 1min);
  stopper.join();
  driver.runUntilIdle();
  ASSERT_TRUE(ended);
  ASSERT_EQ(emulator.counters().validateRequests, 1u);

  EXPECT_TRUE(linesWith("signature validation failed").empty());
  EXPECT_EQ(linesWith("startScanningAndSignImpl: cancelled").size(), 1u);
  EXPECT_EQ(linesWith(skipLine(1, "CancellationError()")).size(), 1u);
  EXPECT_TRUE(recorder->states.empty());
  EXPECT_EQ(registry.entry(keyOf(1))->failuresInWindow, 0);
}

}  // namespace
}  // namespace zem::test
