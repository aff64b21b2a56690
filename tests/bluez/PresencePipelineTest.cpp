/*
 * Runs the SDK's presence pipeline on the BlueZ services, against a BlueZ double and an in-process
 * backend emulator, in virtual time. The first fixture builds only the communication manager and
 * feeds it a ranged beacon directly, then checks one full nonce, sign and validate exchange: the
 * request sent, the signature over the logged nonce, the stored event and the reported states. The
 * recovery test builds the whole presence stack for each scenario with PresenceOnBluez and
 * disturbs the radio. It then measures how long a proof takes to validate again without any host
 * action.
 */
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bluez/RadioWorlds.h"
#include "network/NetworkFixture.h"
#include "platform/linux/ConsoleNotificationCenter.h"
#include "platform/sim/Ed25519KeyPair.h"
#include "platform/sim/MemorySettingsStore.h"
#include "zem/ZemController.h"
#include "zemSdk/ble/BluetoothCommunicationManager.h"
#include "zemSdk/network/NetworkConnectivityManager.h"
#include "zemSdk/notifications/NotificationManager.h"
#include "zemSdk/permissions/PermissionsManager.h"
#include "zemSdk/scanning/BeaconScannerManager.h"
#include "zemSdk/scanning/BluetoothScannerManager.h"
#include "zemSdk/settings/PrefsManager.h"
#include "zemSdk/signing/Base58.h"
#include "zemSdk/state/ConnectionStateProvider.h"
#include "zemSdk/store/DatabaseManager.h"
#include "zemSdk/store/EventRepository.h"

namespace zem::test {
namespace {

using namespace std::chrono_literals;

// Records every presence state in order. It is shared through a shared_ptr because
// ConnectionStateProvider is given a callable that returns it.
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

  // Members initialise in declaration order, so world, database, registry, stateLog and states
  // exist before the body runs. The database schema is set up before bcm is built on top of it.
  BluezPresencePipelineTest()
      : world(main(), driver), database(documents), states([l = stateLog] { return l; }, logger) {
    database.setupDatabase();
    bcm = std::make_unique<BluetoothCommunicationManager>(world.bluetooth(), runtime, registry,
                                                          states, *manager, database, logger);
  }

  // Stopping finishes through work run by the driver, so the driver runs until idle before bcm is
  // destroyed. It runs again afterwards to drain anything the destruction posted.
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
  // The beacon's UUID is the presence service UUID, so one value identifies both the iBeacon and
  // the GATT service. The 0x5a key seed lets the test derive the same public key the device signs
  // with.
  RadioBeacon beacon;
  beacon.device.address = "C0:FF:EE:00:00:33";
  beacon.device.name = "ZEM-3";
  beacon.device.beaconUuid = PresenceGatt::service();
  beacon.device.major = kMajor;
  beacon.device.minor = kMinor;
  beacon.device.keySeed.fill(0x5a);
  world.addBeacon(beacon, true);
  const platform::sim::Ed25519KeyPair keys(beacon.device.keySeed);

  // Seeding the backend with that public key and event id lets validation succeed and return
  // evt-harbour-2027.
  backend::Seed::Beacon known;
  known.major = kMajor;
  known.minor = kMinor;
  known.publicKey = keys.publicKey();
  known.eventIds = {"evt-harbour-2027"};
  emulator.addBeacon(known);

  // Stands in for the region monitor reporting the beacon as ranged, which is what leads the
  // pipeline to look for it.
  registry.recordRanged(
      platform::Beacon{PresenceGatt::service(), kMajor, kMinor, 1.0, -60, std::nullopt});
  bcm->start();
  // The device advertises once the pipeline scans for it, as a beacon in range would.
  bool heard = false;
  // The device is heard once, and only after the log shows the pipeline waiting for discovery, so
  // the advertisement comes while the scan is on. The wait ends when the pipeline stops itself and
  // fails after two virtual minutes.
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
  // The validate request body must be a JSON array holding exactly one proof object with minor,
  // publicKey and signature.
  const auto body = boost::json::parse(sent[0].body);
  ASSERT_TRUE(body.is_array() && body.as_array().size() == 1u);
  const auto& proof = body.as_array()[0].as_object();
  EXPECT_EQ(proof.at("minor").as_int64(), kMinor);
  EXPECT_EQ(proof.at("publicKey").as_string(), base58Encode(keys.publicKey()));
  const auto text = logText();
  // The nonce is read back from the log line that prints it in base64, up to the next newline. The
  // proof's signature is then verified over it with the device's public key.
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
  // A successful validation reports validationInProgress and then a return to scanningInProgress,
  // and no other state.
  EXPECT_EQ(stateLog->states,
            (std::vector<ZemPresenceState>{ZemPresenceState::validationInProgress,
                                           ZemPresenceState::scanningInProgress}));
  EXPECT_FALSE(world.bluez().connected(world.path(0))) << "the device is let go after the exchange";
}

// A network that is always there.
class OnlinePath final : public platform::NetworkPathMonitor {
 public:
  // Reports the path as satisfied on every call, so connectivity never holds presence back.
  platform::NetworkPath currentPath() const override {
    return {platform::NetworkPathStatus::satisfied};
  }
  void setPathUpdateHandler(UpdateHandler handler) override { handler_ = std::move(handler); }
  // The handler is called from the posted task rather than inside start, so a listener learns of
  // the path only after start has returned.
  void start(platform::Post queue) override {
    queue([this] {
      if (handler_) handler_(currentPath());
    });
  }
  void cancel() override {}

 private:
  UpdateHandler handler_;
};

// The SDK's presence machinery (region monitor, registry, pipeline, permissions, notifications)
// on the BlueZ services of one world, against the test's backend.
struct PresenceOnBluez {
  // What it shares with the test.
  struct Needs {
    runtime::Runtime& runtime;
    platform::sim::VirtualTimeDriver& driver;
    LogManager& log;
    NetworkManager& network;
    DatabaseManager& database;
  };

  // Members are built in declaration order, and states copies stateLog into its callable. The
  // scanner's callbacks capture this. They route ranged beacons into the registry and start and
  // stop into the communication manager. They also open each ranging window in the registry with
  // the revalidation interval.
  PresenceOnBluez(Needs needs, BluezRadioWorld& world)
      : needs(needs),
        notificationCenter(postTo(needs.runtime.main()), notificationLines),
        notifications(notificationCenter, prefs),
        connectivity(path, needs.runtime),
        permissions(world.location(), world.bluetooth(), notificationCenter, needs.runtime),
        states([l = stateLog] { return l; }, needs.log),
        bcm(world.bluetooth(), needs.runtime, registry, states, needs.network, needs.database,
            needs.log),
        scanner(BeaconScannerManager::Dependencies{
            needs.runtime.main(), world.location(), connectivity, permissions, notifications,
            states, prefs, needs.log,
            [this](const platform::Beacon& b) { registry.recordRanged(b); },
            [this]() -> boost::asio::awaitable<void> {
              bcm.start();
              co_return;
            },
            [this] { bcm.stop(); },
            [this](std::chrono::seconds revalidation) {
              registry.beginRangingWindow(revalidation);
            }}) {}

  // The scanner is stopped and the driver drained first, so the stop work finishes while bcm and
  // the other members it uses still exist.
  ~PresenceOnBluez() {
    scanner.stop();
    needs.driver.runUntilIdle();
  }

  // Starts presence as the host does; returns what the start answered, once it has.
  ZemConnectionState start() {
    // The result is on the heap and shared with the coroutine, so a start that has not answered
    // within two minutes still writes into live storage; in that case the default state is
    // returned. The coroutine lambda has no captures and takes its arguments as parameters, so
    // they live in the coroutine frame.
    auto result = std::make_shared<std::optional<ZemConnectionState>>();
    auto body = [](BeaconScannerManager& s, std::shared_ptr<std::optional<ZemConnectionState>> out)
        -> boost::asio::awaitable<void> { *out = co_await s.start(); };
    startTask = runtime::Task<>::spawn(needs.runtime.main(), body(scanner, result));
    needs.driver.runUntil([&] { return result->has_value(); }, std::chrono::minutes(2));
    return result->value_or(ZemConnectionState{});
  }

  // Looks the beacon up by the presence service UUID with the given major and minor. It counts as
  // validated once the registry holds a validation time for it.
  bool validated(std::uint16_t major, std::uint16_t minor) const {
    auto entry = registry.entry(BeaconKey::of(
        platform::Beacon{PresenceGatt::service(), major, minor, -1, 0, std::nullopt}));
    return entry && entry->lastValidationAt;
  }

  Needs needs;
  std::ostringstream notificationLines;
  platform::sim::MemorySettingsStore settings;
  PrefsManager prefs{settings};
  platform::ConsoleNotificationCenter notificationCenter;
  NotificationManager notifications;
  OnlinePath path;
  NetworkConnectivityManager connectivity;
  PermissionsManager permissions;
  std::shared_ptr<StateLog> stateLog = std::make_shared<StateLog>();
  ConnectionStateProvider states;
  BluetoothScannerManager registry;
  BluetoothCommunicationManager bcm;
  BeaconScannerManager scanner;
  runtime::Task<> startTask;
};

class BluezPresenceRecoveryTest : public NetworkTest {
 protected:
  BluezPresenceRecoveryTest() : database(documents) { database.setupDatabase(); }

  // Has the devices in range advertise about once a second of virtual time until `done()`, for
  // at most `limit`; returns whether `done()` held.
  bool hearUntil(BluezRadioWorld& world, const std::function<bool()>& done,
                 std::chrono::seconds limit) {
    // The limit counts from the current virtual time. Starting at 20 s with a 15 s limit,
    // advertising and one-second steps go on until done() holds or 35 s is reached. done() is
    // checked again at the end so a success on the last step counts.
    const auto end = elapsedSeconds() + static_cast<double>(limit.count());
    while (!done() && elapsedSeconds() < end) {
      world.hear();
      driver.advance(std::chrono::seconds(1));
    }
    return done();
  }

  DatabaseManager database;
};

// What the machine does to its radio, and how presence comes back: after each row's recovery a
// proof is validated within the row's bound of virtual time, without the host doing anything.
TEST_F(BluezPresenceRecoveryTest, PresenceComesBackByItselfAfterWhatMachinesDoToTheirRadio) {
  constexpr std::uint16_t kMajor = 9;
  using Step = std::function<void(BluezRadioWorld&, const RadioBeacon&)>;
  // A scenario. start chooses what BlueZ exists before presence starts, and the three steps run
  // before the start, while presence runs and for recovery. bound caps the virtual seconds allowed
  // until the proof, and faults and adapter configure the device. failureLogged, when set, must
  // appear in the log.
  struct Case {
    const char* story;
    BluezRadioWorld::Start start;
    Step before;   // before presence starts
    Step disrupt;  // while it runs
    Step recover;  // the machine puts things right
    std::chrono::seconds bound;
    DoubleFaults faults{};
    std::string adapter = "hci0";
    // A line the row's failure leaves in the log.
    std::string failureLogged{};
  };
  const Step nothing = [](auto&, auto&) {};
  // One connection that never resolves its services, so the first exchange fails and a later one
  // succeeds.
  DoubleFaults unresolvedOnce;
  unresolvedOnce.unresolvedConnections = 1;
  const Step addBeacon = [](auto& w, auto& b) { w.addBeacon(b, true); };
  const Case cases[] = {
      {"Bluetooth switched off, then on", BluezRadioWorld::Start::withAdapter, addBeacon,
       [](auto& w, auto&) { w.bluez().setAdapterPowered(false); },
       [](auto& w, auto&) { w.bluez().setAdapterPowered(true); }, std::chrono::seconds(15)},
      {"bluetoothd leaves and returns", BluezRadioWorld::Start::withAdapter, addBeacon,
       [](auto& w, auto&) { w.bluez().stopBluez(); }, [](auto& w, auto&) { w.restoreBluez(); },
       std::chrono::seconds(15)},
      {"StartDiscovery fails once", BluezRadioWorld::Start::withAdapter,
       [&](auto& w, auto& b) {
         w.bluez().failStartDiscovery(1);
         addBeacon(w, b);
       },
       nothing, nothing, std::chrono::seconds(15)},
      {"BlueZ appears after the start", BluezRadioWorld::Start::withoutBluez, nothing, nothing,
       [&](auto& w, auto& b) {
         w.bluez().startBluez();
         w.bluez().addAdapter();
         addBeacon(w, b);
       },
       std::chrono::seconds(15)},
      {"hci0 off, hci1 on", BluezRadioWorld::Start::withAdapter,
       [&](auto& w, auto& b) {
         w.bluez().addAdapter("hci1");
         w.bluez().setAdapterPowered(false, "hci0");
         addBeacon(w, b);
       },
       nothing, nothing, std::chrono::seconds(15), DoubleFaults{}, "hci1"},
      // The first exchange fails within the connection's bound; the next ranging window validates.
      {"ServicesResolved never comes", BluezRadioWorld::Start::withAdapter, addBeacon, nothing,
       nothing, std::chrono::seconds(340), unresolvedOnce, "hci0",
       "signNonce: exchange failed, disconnecting peripheral id="},
  };
  // Each case gets its own minor, starting at 11 because of the pre-increment. That minor sets the
  // address suffix, the key seed and the backend record, so no two cases share a beacon in the
  // emulator.
  std::uint16_t minor = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.story);
    RadioBeacon b;
    b.device.address = "C0:FF:EE:00:01:" + std::to_string(++minor);
    b.device.beaconUuid = PresenceGatt::service();
    b.device.major = kMajor;
    b.device.minor = minor;
    b.device.adapter = c.adapter;
    b.device.faults = c.faults;
    b.device.keySeed.fill(static_cast<std::uint8_t>(minor));
    backend::Seed::Beacon known;
    known.major = kMajor;
    known.minor = minor;
    known.publicKey = platform::sim::Ed25519KeyPair(b.device.keySeed).publicKey();
    known.eventIds = {"evt-harbour-2027"};
    emulator.addBeacon(known);

    // Each case gets a fresh world. The presence stack is built after before() runs, so a case can
    // shape the radio ahead of the start.
    BluezRadioWorld world(main(), driver, c.start);
    c.before(world, b);
    PresenceOnBluez presence({runtime, driver, logger, *manager, database}, world);
    // The start must answer with success even when BlueZ is absent or the adapter is off.
    const auto started = presence.start();
    ASSERT_TRUE(std::holds_alternative<ZemConnectionStateSuccess>(started))
        << "a radio that is not ready is no reason to refuse a start";
    c.disrupt(world, b);
    // Five virtual seconds pass with the disruption in place before recovery.
    driver.advance(std::chrono::seconds(5));
    c.recover(world, b);
    // Time to proof is measured from recovery, in both virtual and wall-clock seconds, and
    // recorded as a test property.
    const auto recovered = elapsedSeconds();
    const auto realStart = std::chrono::steady_clock::now();
    EXPECT_TRUE(hearUntil(
        world, [&] { return presence.validated(kMajor, minor); }, c.bound));
    RecordProperty(std::string(c.story) + ": seconds to proof",
                   std::to_string(elapsedSeconds() - recovered) + " virtual, " +
                       std::to_string(std::chrono::duration<double>(
                                          std::chrono::steady_clock::now() - realStart)
                                          .count()) +
                       " real");
    // After recovery the scanner must still be scanning.
    EXPECT_TRUE(presence.scanner.isScanning());
    if (!c.failureLogged.empty()) {
      EXPECT_NE(logText().find(c.failureLogged), std::string::npos);
    }
    // No radio condition may surface as a permission error in the state log.
    const auto& heard = presence.stateLog->states;
    EXPECT_EQ(std::count(heard.begin(), heard.end(), ZemPresenceState::permissionError), 0)
        << "the radio's state is never a permission";
  }
}

}  // namespace
}  // namespace zem::test
