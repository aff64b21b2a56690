#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <memory>
#include <string>
#include <vector>

#include "bluez/RadioWorlds.h"
#include "network/NetworkFixture.h"
#include "platform/sim/Ed25519KeyPair.h"
#include "zem/ZemController.h"
#include "zemSdk/ble/BluetoothCommunicationManager.h"
#include "zemSdk/scanning/BluetoothScannerManager.h"
#include "zemSdk/signing/Base58.h"
#include "zemSdk/state/ConnectionStateProvider.h"
#include "zemSdk/store/DatabaseManager.h"
#include "zemSdk/store/EventRepository.h"

namespace zem::test {
namespace {

using namespace std::chrono_literals;

struct StateLog : ZemController::ZemStateListener {
  std::vector<ZemPresenceState> states;
  void onSdkStateChanged(ZemPresenceState state) override { states.push_back(state); }
};

// The signing pipeline on the BlueZ services, the device being the BlueZ double's, against the
// in-process backend emulator over TLS.
class BluezPresencePipelineTest : public NetworkTest {
 protected:
  static constexpr std::uint16_t kMajor = 7;
  static constexpr std::uint16_t kMinor = 3;

  BluezPresencePipelineTest()
      : world(main(), driver), database(documents), states([l = stateLog] { return l; }, logger) {
    database.setupDatabase();
    bcm = std::make_unique<BluetoothCommunicationManager>(world.bluetooth(), runtime, registry,
                                                          states, *manager, database, logger);
  }

  ~BluezPresencePipelineTest() override {
    bcm->stop();
    driver.runUntilIdle();
    bcm.reset();
    driver.runUntilIdle();
  }

  bool logged(const std::string& text) const { return logText().find(text) != std::string::npos; }

  BluezRadioWorld world;
  DatabaseManager database;
  BluetoothScannerManager registry;
  std::shared_ptr<StateLog> stateLog = std::make_shared<StateLog>();
  ConnectionStateProvider states;
  std::unique_ptr<BluetoothCommunicationManager> bcm;
};

TEST_F(BluezPresencePipelineTest, AProofSignedByTheBluezDeviceIsVerifiedByTheBackendAndStored) {
  RadioBeacon beacon;
  beacon.device.address = "C0:FF:EE:00:00:33";
  beacon.device.name = "ZEM-3";
  beacon.device.beaconUuid = PresenceGatt::service();
  beacon.device.major = kMajor;
  beacon.device.minor = kMinor;
  beacon.device.keySeed.fill(0x5a);
  world.addBeacon(beacon, true);
  const platform::sim::Ed25519KeyPair keys(beacon.device.keySeed);

  backend::Seed::Beacon known;
  known.major = kMajor;
  known.minor = kMinor;
  known.publicKey = keys.publicKey();
  known.eventIds = {"evt-harbour-2027"};
  emulator.addBeacon(known);

  registry.addIfAbsent(
      platform::Beacon{PresenceGatt::service(), kMajor, kMinor, 1.0, -60, std::nullopt});
  bcm->start();
  // The device advertises once the pipeline scans for it, as a beacon in range would.
  bool heard = false;
  ASSERT_TRUE(driver.runUntil(
      [&] {
        if (!heard && logged("Waiting for peripheral discovery...")) {
          world.hear();
          heard = true;
        }
        return !bcm->isRunning();
      },
      2min));
  EXPECT_TRUE(heard);
  EXPECT_TRUE(logged("startScanningAndSignImpl: finished: SUCCESS")) << logText();

  // The backend accepted exactly one proof: the device's key over the nonce it issued.
  const auto sent = requestsTo(backend::EndpointKind::validate);
  ASSERT_EQ(sent.size(), 1u);
  const auto body = boost::json::parse(sent[0].body);
  ASSERT_TRUE(body.is_array() && body.as_array().size() == 1u);
  const auto& proof = body.as_array()[0].as_object();
  EXPECT_EQ(proof.at("minor").as_int64(), kMinor);
  EXPECT_EQ(proof.at("publicKey").as_string(), base58Encode(keys.publicKey()));
  const auto text = logText();
  const auto at = text.find("Nonce (base64): ");
  ASSERT_NE(at, std::string::npos);
  const auto start = at + std::string("Nonce (base64): ").size();
  const auto nonce = backend::base64Decode(text.substr(start, text.find('\n', start) - start));
  const auto signature = backend::base58Decode(proof.at("signature").as_string());
  ASSERT_TRUE(nonce && signature);
  EXPECT_TRUE(backend::ed25519Verify(keys.publicKey(), *nonce, *signature));
  EXPECT_EQ(requestsTo(backend::EndpointKind::nonce).size(), 1u);
  EXPECT_TRUE(logged("signNonce: signature validation with result uuid=evt-harbour-2027"));

  const auto stored = database.read([](Database& db) { return EventRepository::fetchAll(db); });
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].event.id, "evt-harbour-2027");
  auto entry = registry.entry(BeaconKey::of(
      platform::Beacon{PresenceGatt::service(), kMajor, kMinor, 1.0, -60, std::nullopt}));
  ASSERT_TRUE(entry);
  EXPECT_TRUE(entry->lastValidationAt);
  EXPECT_EQ(stateLog->states,
            (std::vector<ZemPresenceState>{ZemPresenceState::validationInProgress,
                                           ZemPresenceState::scanningInProgress}));
  EXPECT_FALSE(world.bluez().connected(world.path(0))) << "the device is let go after the exchange";
}

}  // namespace
}  // namespace zem::test
