#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "network/NetworkFixture.h"
#include "platform/sim/SimBluetoothCentral.h"
#include "platform/sim/SimWorld.h"
#include "zem/ZemController.h"
#include "zemSdk/ble/BluetoothCommunicationManager.h"
#include "zemSdk/scanning/BluetoothScannerManager.h"
#include "zemSdk/state/ConnectionStateProvider.h"
#include "zemSdk/store/DatabaseManager.h"
#include "zemSdk/store/EventRepository.h"

namespace zem::test {

// Records the presence states the host would hear, with the virtual time of each.
struct StateRecorder : ZemController::ZemStateListener {
  std::function<double()> now;
  std::vector<ZemPresenceState> states;
  std::vector<double> times;
  std::function<void(ZemPresenceState)> onState;

  void onSdkStateChanged(ZemPresenceState state) override {
    states.push_back(state);
    times.push_back(now());
    if (onState) onState(state);
  }
};

// The signing pipeline in a simulated radio world, against the in-process backend emulator over
// TLS, on virtual time. Beacons are identified by their minor; every device it places is known
// to the backend as the device of the beacon of the same minor (major 7).
class PipelineTest : public NetworkTest {
 protected:
  static constexpr std::uint16_t kMajor = 7;

  explicit PipelineTest(platform::sim::SimWorld::Timing timing = {})
      : world(main(), 20261, timing), database(documents) {
    recorder->now = [this] { return elapsedSeconds(); };
    states = std::make_unique<ConnectionStateProvider>([r = recorder] { return r; }, logger);
    database.setupDatabase();
    bcm = makePipeline();
  }

  ~PipelineTest() override {
    if (bcm) bcm->stop();
    driver.runUntilIdle();
    bcm.reset();
    driver.runUntilIdle();
  }

  std::unique_ptr<BluetoothCommunicationManager> makePipeline() {
    return std::make_unique<BluetoothCommunicationManager>(
        *world.bluetoothCentral(), runtime, registry, *states, *manager, database, logger);
  }

  // The beacon of `minor` as ranging reports it, linked to the peripheral that advertised it
  // where the platform can tell.
  static platform::Beacon rangedBeacon(std::uint16_t minor,
                                       std::optional<platform::Uuid> advertiser = std::nullopt) {
    return platform::Beacon{
        platform::sim::SimWorld::serviceUuid(), kMajor, minor, 1.0, -60, advertiser};
  }
  static BeaconKey keyOf(std::uint16_t minor) { return BeaconKey::of(rangedBeacon(minor)); }

  // Places the device of beacon `minor` in range and registers its key with the backend, for
  // the given events.
  std::size_t addDevice(std::uint16_t minor,
                        std::function<void(platform::sim::SimBeaconProfile&)> adjust = {},
                        std::vector<std::string> events = {"evt-harbour-2027"}) {
    platform::sim::SimBeaconProfile profile;
    profile.uuid = platform::sim::SimWorld::serviceUuid();
    profile.major = kMajor;
    profile.minor = minor;
    profile.inRange = true;
    profile.name = "ZEM-" + std::to_string(minor);
    if (adjust) adjust(profile);
    const auto index = world.addBeacon(profile);
    backend::Seed::Beacon known;
    known.major = kMajor;
    known.minor = minor;
    known.publicKey = world.devicePublicKey(index);
    known.eventIds = std::move(events);
    emulator.addBeacon(known);
    return index;
  }

  // Ranging hears beacon `minor` from now on, as the region monitor enters it: at once, and
  // again before each loop. Without `advertiser` the platform cannot tell which peripheral
  // advertised it.
  void range(std::uint16_t minor, std::optional<platform::Uuid> advertiser = std::nullopt) {
    heard_[minor] = advertiser;
    registry.recordRanged(rangedBeacon(minor, advertiser));
  }
  // Ranging hears beacon `minor` with the link to the device at `device`.
  void rangeLinked(std::uint16_t minor, std::size_t device) {
    range(minor, world.deviceIdentifier(device));
  }
  // Ranging no longer hears beacon `minor`.
  void silence(std::uint16_t minor) { heard_.erase(minor); }
  // A new ranging window opens: the registry forgets this window's failed attempts.
  void newRangingWindow() { registry.beginRangingWindow(); }

  // Reports the beacons ranging hears, starts the loop and runs until it has finished. Returns
  // whether it did within `limit`.
  bool runLoop(std::chrono::nanoseconds limit = std::chrono::minutes(2)) {
    for (const auto& [minor, advertiser] : heard_)
      registry.recordRanged(rangedBeacon(minor, advertiser));
    bcm->start();
    return driver.runUntil([&] { return !bcm->isRunning(); }, limit);
  }
  // Opens a new ranging window, then runs the loop.
  bool runLoopInNewWindow() {
    newRangingWindow();
    return runLoop();
  }

  // The messages logged so far, without their time stamps, in order.
  std::vector<std::string> logLines() const {
    std::vector<std::string> out;
    std::istringstream in(logText());
    for (std::string line; std::getline(in, line);) {
      const auto end = line.find("] ");
      out.push_back(end == std::string::npos ? line : line.substr(end + 2));
    }
    return out;
  }

  // The logged messages that contain `text`, from the message at `from` on.
  std::vector<std::string> linesWith(const std::string& text, std::size_t from = 0) const {
    std::vector<std::string> out;
    const auto lines = logLines();
    for (std::size_t i = from; i < lines.size(); ++i) {
      if (lines[i].find(text) != std::string::npos) out.push_back(lines[i]);
    }
    return out;
  }

  // The position of the first logged message that contains `text`, or -1.
  int positionOf(const std::string& text) const {
    const auto lines = logLines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].find(text) != std::string::npos) return static_cast<int>(i);
    }
    return -1;
  }

  // Registers, for beacon `minor`, the key of the device at `device`.
  void knowBeacon(std::uint16_t minor, std::size_t device,
                  std::vector<std::string> events = {"evt-harbour-2027"}) {
    backend::Seed::Beacon known;
    known.major = kMajor;
    known.minor = minor;
    known.publicKey = world.devicePublicKey(device);
    known.eventIds = std::move(events);
    emulator.addBeacon(known);
  }

  // Expects the logged messages to contain each of `expected`, in this order.
  void expectInOrder(const std::vector<std::string>& expected, std::size_t from = 0) const {
    const auto lines = logLines();
    std::size_t at = from;
    for (const auto& e : expected) {
      while (at < lines.size() && lines[at].find(e) == std::string::npos)
        ++at;
      ASSERT_LT(at, lines.size()) << "missing, or out of order: " << e;
      ++at;
    }
  }

  std::string skipLine(std::uint16_t minor, const std::string& error) const {
    return "Skipping beacon " + keyOf(minor).description() + " due to error: " + error;
  }

  bool stamped(std::uint16_t minor) const {
    auto entry = registry.entry(keyOf(minor));
    return entry && entry->lastValidationAt;
  }

  // Ends the exchange, and the test, with nothing left behind.
  void expectNothingLeft(std::size_t device) {
    driver.runUntilIdle();
    EXPECT_EQ(bcm->central().parkedCount(), 0u);
    EXPECT_EQ(world.connectionCount(device), 0);
    EXPECT_FALSE(bcm->isRunning());
  }

  std::vector<EventWithLocationsAndAreas> storedEvents() {
    return database.read([](Database& db) { return EventRepository::fetchAll(db); });
  }

  platform::sim::SimWorld world;
  DatabaseManager database;
  BluetoothScannerManager registry;
  std::shared_ptr<StateRecorder> recorder = std::make_shared<StateRecorder>();
  std::unique_ptr<ConnectionStateProvider> states;
  std::unique_ptr<BluetoothCommunicationManager> bcm;

 private:
  std::map<std::uint16_t, std::optional<platform::Uuid>> heard_;
};

}  // namespace zem::test
